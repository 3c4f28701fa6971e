#include "base/rescuemerge.h"

#include "base/prefkeys.h"
#include "base/prefstore.h"

using namespace Qt::Literals::StringLiterals;

namespace {

bool isLog(QStringView key)
{
    return key == Keys::ActivityLog.name;
}

// Whether the store holds what it held when the value was kept.
bool storeUnchanged(const RescueMerge::Stored& stored, const RescuedValue::Base& base)
{
    if (std::holds_alternative<RescuedValue::None>(base))
        return !stored;
    if (!stored)
        return false;
    if (const auto* fingerprint = std::get_if<TextFingerprint>(&base)) {
        const auto* text = std::get_if<QString>(&*stored);
        return text && text->size() == fingerprint->length && TextFingerprint::of(*text) == *fingerprint;
    }
    if (const auto* integer = std::get_if<qint64>(&base)) {
        const auto* now = std::get_if<qint64>(&*stored);
        return now && *now == *integer;
    }
    return false; // unknown
}

// `tail` goes after `log`: on a line of its own when the log's last line is not ended.
QString joined(const QString& log, const QString& tail)
{
    if (!log.isEmpty() && !log.endsWith(u'\n') && !tail.startsWith(u'\n'))
        return u'\n' + tail;
    return tail;
}

RescueMerge::Step decideLog(const RescueMerge::Stored& stored, const QString& rescued,
                            const RescuedValue::Base& base)
{
    using Outcome = RescueMerge::Outcome;
    const QString* text = stored ? std::get_if<QString>(&*stored) : nullptr;
    if (stored && !text)
        return {Outcome::Conflict, {}};
    const QString log = text ? *text : QString();
    if (log == rescued)
        return {Outcome::AlreadyHeld, {}};
    if (rescued.startsWith(log))
        return {Outcome::Appended, rescued.mid(log.size())};
    if (log.startsWith(rescued))
        return {Outcome::AlreadyHeld, {}};
    if (storeUnchanged(stored, base))
        return {Outcome::Restored, {}};
    // The store changed since the value was kept. What the rescued log added to its base is new;
    // a log kept when the store could not be read at all is new as a whole.
    QString added;
    if (std::holds_alternative<RescuedValue::Unknown>(base) ||
        std::holds_alternative<RescuedValue::None>(base)) {
        added = rescued;
    } else if (const auto* from = std::get_if<TextFingerprint>(&base);
               from && from->length <= rescued.size() &&
               TextFingerprint::of(QStringView(rescued).first(from->length)) == *from) {
        added = rescued.mid(from->length);
    } else {
        return {Outcome::Conflict, {}};
    }
    if (added.isEmpty() || log.contains(added))
        return {Outcome::AlreadyHeld, {}};
    return {Outcome::Appended, joined(log, added)};
}

} // namespace

RescueMerge::Step RescueMerge::decide(const Stored& stored, const RescuedValue& rescued)
{
    if (const auto* text = std::get_if<QString>(&rescued.value); text && isLog(rescued.key))
        return decideLog(stored, *text, rescued.base);
    if (stored && *stored == rescued.value)
        return {Outcome::AlreadyHeld, {}};
    if (storeUnchanged(stored, rescued.base))
        return {Outcome::Restored, {}};
    // Kept while the store could not be read: it may take the place only of nothing.
    if (std::holds_alternative<RescuedValue::Unknown>(rescued.base) && !stored)
        return {Outcome::Restored, {}};
    return {Outcome::Conflict, {}};
}

RescueMerge::Result RescueMerge::apply(PrefStore& store, const RescueFile& file)
{
    Result result;
    for (const RescuedValue& v : file.values) {
        Stored stored;
        if (const std::optional<QString> text = store.storedText(v.key))
            stored = *text;
        else if (const std::optional<qint64> integer = store.storedInteger(v.key))
            stored = *integer;
        const Step step = decide(stored, v);
        const TextKey textKey{v.key, u""};
        switch (step.outcome) {
        case Outcome::AlreadyHeld:
            break;
        case Outcome::Conflict:
            result.conflicts.append(v.key);
            break;
        case Outcome::Appended:
            store.appendText(textKey, step.appended);
            result.broughtBack.append(v.key);
            break;
        case Outcome::Restored:
            if (const auto* text = std::get_if<QString>(&v.value))
                store.setText(textKey, *text);
            else
                store.setInteger(IntKey{v.key, 0}, std::get<qint64>(v.value));
            result.broughtBack.append(v.key);
            break;
        }
    }
    return result;
}
