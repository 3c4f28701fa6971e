#pragma once

// The writes that the crash tests' child makes, step by step. Step i depends only on i and on
// the texts as the steps before it left them, so the test can compute what any number of steps
// leaves in the store and compare it with what a killed child left on disk.

#include "base/prefkeys.h"

#include <QHash>
#include <QString>

namespace CrashScript {

using namespace Qt::Literals::StringLiterals;

// The step counter itself is stored, in the same batch as everything the steps changed.
inline constexpr IntKey StepsDone = Keys::Toggle3;

inline quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A diary of some thousand lines: large enough to span many chunks.
inline QString initialLog()
{
    QString log;
    for (int line = 0; line < 6000; ++line)
        log += QString::asprintf("%05d ", line) +
               u"出席しました。 2024年03月05日 09時00分00秒 読書を予定しました。\n";
    return log;
}

// Applies step `i` to `store`: anything with PrefStore's text and integer writes.
template <class Store>
void step(Store& store, qint64 i)
{
    const quint64 r = mix(quint64(i));
    if (i == 0) {
        store.setText(Keys::ActivityLog, initialLog());
        store.setText(Keys::ReadingText, QString(40000, u'読'));
    }
    // The log mostly grows; every fourth step edits it somewhere, growing or shrinking it.
    const QString log = store.text(Keys::ActivityLog);
    if (i % 4 == 3) {
        const qsizetype pos = qsizetype(r % quint64(log.size() + 1));
        const qsizetype removed = std::min<qsizetype>(qsizetype((r >> 20) % 64), log.size() - pos);
        store.editText(Keys::ActivityLog, pos, removed,
                       QString(u"［編集%1］"_s.arg(i)).repeated(int(r >> 40) % 4));
    } else {
        store.appendText(Keys::ActivityLog, QString(u"entry %1 退席しました。\n"_s.arg(i)));
    }
    // The reading text keeps its length; a stamp moves about in it.
    const QString stamp = QString::number(i).rightJustified(12, u'0');
    store.editText(Keys::ReadingText, qsizetype((r >> 8) % 39988), 12, stamp);
    // The notes are now and then replaced whole, by texts of very different sizes.
    if (i % 10 == 0)
        store.setText(Keys::NotesText, QString(u"メモ%1\n"_s.arg(i)).repeated(int((r >> 16) % 4000)));
    store.setText(Keys::Bookmark, i % 7 == 0 ? QString() : QString::number(i));
    store.setInteger(Keys::Toggle4, qint64(r % 2));
    store.setInteger(Keys::Toggle5, qint64(r >> 1));
    store.setInteger(StepsDone, i + 1);
}

// The notes of the child's huge batches: write N replaces the whole text by this one.
inline QString hugeNotes(qint64 n)
{
    const QString stamp = QString::number(n);
    return stamp + QString(30'000'000, QChar(char16_t(u'あ' + n % 80))) + stamp;
}

// What the steps leave, kept in plain strings.
class Model
{
public:
    QString text(const TextKey& key) const { return m_texts.value(key.name.toString()); }
    bool holds(const TextKey& key) const { return m_texts.contains(key.name.toString()); }
    qint64 integer(const IntKey& key) const { return m_ints.value(key.name.toString()); }
    void setText(const TextKey& key, const QString& value) { m_texts.insert(key.name.toString(), value); }
    void appendText(const TextKey& key, QStringView piece) { m_texts[key.name.toString()].append(piece); }
    void editText(const TextKey& key, qsizetype pos, qsizetype removed, QStringView added)
    {
        m_texts[key.name.toString()].replace(pos, removed, added.toString());
    }
    void setInteger(const IntKey& key, qint64 value) { m_ints.insert(key.name.toString(), value); }

    qint64 steps() const { return m_steps; }
    void advanceTo(qint64 steps)
    {
        for (; m_steps < steps; ++m_steps)
            step(*this, m_steps);
    }

private:
    QHash<QString, QString> m_texts;
    QHash<QString, qint64> m_ints;
    qint64 m_steps = 0;
};

} // namespace CrashScript
