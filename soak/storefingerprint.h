#pragma once

#include "base/prefkeys.h"
#include "base/prefstore.h"

#include <QCryptographicHash>
#include <QObject>
#include <QStringList>

#include <array>

// The store's values in one short line, so that a run can announce every state it may write and
// the next run can say which one it found. One field per key, in the order of Keys::diaryTexts then
// Keys::diaryIntegers: "-" for a key that holds nothing, "<length>:<digest>" for a text (its UTF-16 code
// units, exactly as kept), the number for an integer.
class StoreFingerprint : public QObject
{
public:
    // Follows `store`: a text is digested again only after it changed, so an announcement costs
    // one digest of the texts that changed since the last one, never one per keystroke.
    explicit StoreFingerprint(const PrefStore& store, QObject* parent = nullptr)
        : QObject(parent)
        , m_store(store)
    {
        connect(&store, &PrefStore::textEdited, this, [this](const QString& key) {
            for (size_t i = 0; i < Keys::diaryTexts.size(); ++i) {
                if (Keys::diaryTexts[i].name == key)
                    m_fresh[i] = false;
            }
        });
    }

    QString current()
    {
        QStringList fields;
        for (size_t i = 0; i < Keys::diaryTexts.size(); ++i) {
            if (!m_fresh[i]) {
                m_text[i] = textField(m_store, Keys::diaryTexts[i]);
                m_fresh[i] = true;
            }
            fields << m_text[i];
        }
        fields << intFields(m_store);
        return fields.join(u',');
    }

    static QString of(const PrefStore& store)
    {
        QStringList fields;
        for (const TextKey& key : Keys::diaryTexts)
            fields << textField(store, key);
        fields << intFields(store);
        return fields.join(u',');
    }

    // The keys whose fields differ between two fingerprints, e.g. "StringKeyST90 (51:… / 49:…)".
    static QString difference(const QString& a, const QString& b)
    {
        using namespace Qt::Literals::StringLiterals;
        QStringList names;
        for (const TextKey& key : Keys::diaryTexts)
            names << key.name.toString();
        for (const IntKey& key : Keys::diaryIntegers)
            names << key.name.toString();
        const QStringList fa = a.split(u',');
        const QStringList fb = b.split(u',');
        QStringList out;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString x = fa.value(i);
            const QString y = fb.value(i);
            if (x != y)
                out << names[i] + u" ("_s + x + u" / "_s + y + u')';
        }
        return out.isEmpty() ? QStringLiteral("none") : out.join(u"; "_s);
    }

private:
    static QString textField(const PrefStore& store, const TextKey& key)
    {
        const std::optional<QString> text = store.storedText(key.name);
        if (!text)
            return QStringLiteral("-");
        const QByteArrayView units(reinterpret_cast<const char*>(text->utf16()), text->size() * 2);
        return QString::number(text->size()) + u':' +
               QString::fromLatin1(QCryptographicHash::hash(units, QCryptographicHash::Md5).toHex().left(16));
    }

    static QStringList intFields(const PrefStore& store)
    {
        QStringList fields;
        for (const IntKey& key : Keys::diaryIntegers) {
            const std::optional<qint64> value = store.storedInteger(key.name);
            fields << (value ? QString::number(*value) : QStringLiteral("-"));
        }
        return fields;
    }

    const PrefStore& m_store;
    std::array<QString, Keys::diaryTexts.size()> m_text;
    std::array<bool, Keys::diaryTexts.size()> m_fresh{};
};
