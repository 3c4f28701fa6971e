// How a rescued value comes back at the next start: nothing twice, nothing older over newer.
// "Older" and "newer" are told by comparing what the store holds now with what it held when the
// value was kept (the value's base).
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/rescuemerge.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Stored = RescueMerge::Stored;
// Stored is a text, an integer or, when default-constructed, nothing. These declarations let the
// three types travel through the data table.
Q_DECLARE_METATYPE(Stored)
Q_DECLARE_METATYPE(RescuedValue)
Q_DECLARE_METATYPE(RescueMerge::Outcome)

namespace {

// Ends with a line end, as Typed below does. The expected tails rely on this: text appended after
// Diary needs no extra break.
const QString Diary = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
const QString Typed =
    u"離席しました。2024年03月05日 12時00分00秒\n着席しました。2024年03月05日 13時00分00秒\n"_s;

// The key makes the difference between this and notesOf: the log is merged by appending lines,
// while any other text is either restored whole or left in conflict.
RescuedValue logOf(const QString& text, RescuedValue::Base base)
{
    return {u"StringKeyST90"_s, text, std::move(base)};
}

RescuedValue notesOf(const QString& text, RescuedValue::Base base)
{
    return {u"StringKeyST7"_s, text, std::move(base)};
}

RescuedValue settingOf(qint64 value, RescuedValue::Base base)
{
    return {u"IntKeyToggle2"_s, value, std::move(base)};
}

// The base of a text is kept as a fingerprint and not as the text itself, so a decision can test
// for equality with the base but cannot show what it said.
TextFingerprint print(const QString& text)
{
    return TextFingerprint::of(text);
}

} // namespace

// Tests the decision for one value first, as a table without a store, and then the application of
// a whole file to a real store.
class RescueMergeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data()
    {
        using O = RescueMerge::Outcome;
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<RescuedValue>("rescued");
        QTest::addColumn<RescueMerge::Outcome>("outcome");
        QTest::addColumn<QString>("appended");
        const Stored nothing;

        // The log.
        QTest::newRow("log: the store holds the kept log already")
            << Stored(Diary + Typed) << logOf(Diary + Typed, print(Diary)) << O::AlreadyHeld << QString();
        QTest::newRow("log: the store is as it was (older): the typed lines go after it")
            << Stored(Diary) << logOf(Diary + Typed, print(Diary)) << O::Appended << Typed;
        // The store matches neither the base nor the kept log, but the kept log begins with its
        // ten characters. Everything from offset 10 on is therefore missing and gets appended, not
        // just Typed.
        QTest::newRow("log: the store holds an older log than the base")
            << Stored(Diary.left(10)) << logOf(Diary + Typed, print(Diary)) << O::Appended
            << QString(Diary + Typed).mid(10);
        QTest::newRow("log: the store is newer and begins with the kept log")
            << Stored(Diary + Typed + u"退席しました。\n"_s) << logOf(Diary + Typed, print(Diary))
            << O::AlreadyHeld << QString();
        // The store no longer matches the base, but the kept log still begins with it. What
        // follows the base there is what was typed, and that alone goes after the changed text.
        QTest::newRow("log: the store changed since; the typed lines are not in it")
            << Stored(u"手で直した記録\n"_s) << logOf(Diary + Typed, print(Diary)) << O::Appended << Typed;
        QTest::newRow("log: the store changed since and holds the typed lines")
            << Stored(u"手で直した記録\n"_s + Typed + u"退席しました。\n"_s)
            << logOf(Diary + Typed, print(Diary)) << O::AlreadyHeld << QString();
        // The store's text does not end with a line end, so one is put in front. Without it the
        // first typed line would run on from the last stored one.
        QTest::newRow("log: the store changed since; its last line is not ended")
            << Stored(u"手で直した記録"_s) << logOf(Diary + Typed, print(Diary)) << O::Appended
            << u'\n' + Typed;
        // The kept log does not begin with its base, so the change is no mere addition and cannot
        // be appended. As the store still equals the base, the kept text can replace it whole. In
        // the next row the store has changed as well, so it stays as it is.
        QTest::newRow("log: edited within, the store as it was")
            << Stored(Diary + Diary) << logOf(u"書き直した行\n"_s + Diary, print(Diary + Diary))
            << O::Restored << QString();
        QTest::newRow("log: edited within, and the store changed too")
            << Stored(Diary + u"別の行\n"_s) << logOf(u"書き直した行\n"_s + Diary, print(Diary + Diary))
            << O::Conflict << QString();
        // Without a known base the kept text counts as typed lines in full, so all of it is
        // appended unless the store already contains it.
        QTest::newRow("log: kept while the store could not be read")
            << Stored(Diary) << logOf(Typed, RescuedValue::Unknown{}) << O::Appended << Typed;
        QTest::newRow("log: kept while the store could not be read, and in it since")
            << Stored(Diary + Typed) << logOf(Typed, RescuedValue::Unknown{}) << O::AlreadyHeld << QString();
        QTest::newRow("log: the store held none then, holds one now")
            << Stored(Diary) << logOf(Typed, RescuedValue::None{}) << O::Appended << Typed;
        QTest::newRow("log: the store holds none")
            << nothing << logOf(Typed, print(Diary)) << O::Appended << Typed;

        // Any other text.
        QTest::newRow("notes: the store holds it already")
            << Stored(u"メモ"_s) << notesOf(u"メモ"_s, print(u"前のメモ"_s)) << O::AlreadyHeld << QString();
        QTest::newRow("notes: the store is as it was (older)")
            << Stored(u"前のメモ"_s) << notesOf(u"新しいメモ"_s, print(u"前のメモ"_s)) << O::Restored
            << QString();
        QTest::newRow("notes: the store changed since (newer)")
            << Stored(u"その後のメモ"_s) << notesOf(u"新しいメモ"_s, print(u"前のメモ"_s)) << O::Conflict
            << QString();
        QTest::newRow("notes: the store held none and holds none")
            << nothing << notesOf(u"新しいメモ"_s, RescuedValue::None{}) << O::Restored << QString();
        QTest::newRow("notes: the store held none and holds one now")
            << Stored(u"その後のメモ"_s) << notesOf(u"新しいメモ"_s, RescuedValue::None{}) << O::Conflict
            << QString();
        QTest::newRow("notes: kept while the store could not be read; it holds none")
            << nothing << notesOf(u"新しいメモ"_s, RescuedValue::Unknown{}) << O::Restored << QString();
        // Unlike the log, a plain text cannot be joined to another. With the base unknown there is
        // no telling which is newer, so the stored text wins and the result is a conflict.
        QTest::newRow("notes: kept while the store could not be read; it holds one")
            << Stored(u"前のメモ"_s) << notesOf(u"新しいメモ"_s, RescuedValue::Unknown{}) << O::Conflict
            << QString();
        // Both texts have four characters and differ in the last one, so a comparison by length
        // alone would wrongly restore over a changed text.
        QTest::newRow("notes: the same length, another text")
            << Stored(u"前のメエ"_s) << notesOf(u"新しいメモ"_s, print(u"前のメモ"_s)) << O::Conflict
            << QString();

        // A setting.
        QTest::newRow("setting: the store holds it already")
            << Stored(qint64(1)) << settingOf(1, qint64(0)) << O::AlreadyHeld << QString();
        QTest::newRow("setting: the store is as it was")
            << Stored(qint64(0)) << settingOf(1, qint64(0)) << O::Restored << QString();
        QTest::newRow("setting: the store changed since")
            << Stored(qint64(2)) << settingOf(1, qint64(0)) << O::Conflict << QString();
        // The text 0 is not the integer 0. A changed type counts as a change since the base, so
        // the setting is not restored.
        QTest::newRow("setting: the store holds a text under its key now")
            << Stored(u"0"_s) << settingOf(1, qint64(0)) << O::Conflict << QString();
    }
    // The appended text is compared in every row, so an outcome other than Appended must leave it
    // empty.
    void decide()
    {
        QFETCH(Stored, stored);
        QFETCH(RescuedValue, rescued);
        QFETCH(RescueMerge::Outcome, outcome);
        QFETCH(QString, appended);
        const RescueMerge::Step step = RescueMerge::decide(stored, rescued);
        QCOMPARE(step.outcome, outcome);
        QCOMPARE(step.appended, appended);
    }

    // Applied to the store, a rescue is a set of edits the windows see: the log's lines arrive as an
    // insertion at its end, which every editor on the log applies as a delta; a conflict leaves the
    // store's value; applying the same file again changes nothing.
    void applyEditsTheStoreAsTheWindowsSeeIt()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, Diary);
        store.setText(Keys::NotesText, u"その後のメモ"_s);
        store.setInteger(Keys::Toggle2, 0);
        // Clears the unsaved state left by the setup, so that hasUnsavedChanges below can be true
        // only because of apply.
        store.takeBatch();
        RescueFile file;
        file.written = QDateTime::currentDateTime();
        // One value for each path: log lines to append, notes in conflict, a setting to restore
        // and a bookmark the store never held. The order matters, as broughtBack lists the keys in
        // the order of the file.
        file.values = {logOf(Diary + Typed, print(Diary)),
                       notesOf(u"新しいメモ"_s, print(u"前のメモ"_s)),
                       settingOf(1, qint64(0)),
                       {u"SioriField"_s, u"12ページ"_s, RescuedValue::None{}}};
        QSignalSpy edits(&store, &PrefStore::textEdited);

        const RescueMerge::Result result = RescueMerge::apply(store, file);
        QCOMPARE(result.broughtBack, (QStringList{u"StringKeyST90"_s, u"IntKeyToggle2"_s, u"SioriField"_s}));
        QCOMPARE(result.conflicts, QStringList{u"StringKeyST7"_s});
        QCOMPARE(store.text(Keys::ActivityLog), Diary + Typed);
        QCOMPARE(store.text(Keys::NotesText), u"その後のメモ"_s);
        QCOMPARE(store.integer(Keys::Toggle2), 1);
        QCOMPARE(store.text(Keys::Bookmark), u"12ページ"_s);
        QVERIFY(store.hasUnsavedChanges());
        // The log and the bookmark make one text edit each. The setting is no text and the
        // conflict touches nothing, so neither adds to the count.
        QCOMPARE(edits.size(), 2);
        QCOMPARE(edits[0][0].toString(), u"StringKeyST90"_s);
        QCOMPARE(edits[0][1].value<qsizetype>(), Diary.size()); // at the end
        QCOMPARE(edits[0][2].value<qsizetype>(), qsizetype(0)); // nothing removed
        QCOMPARE(edits[0][3].value<qsizetype>(), Typed.size());

        // The log, the setting and the bookmark are now found in the store as kept, so none is
        // brought back. This matters when the same file is read again at a later start.
        const RescueMerge::Result again = RescueMerge::apply(store, file);
        QVERIFY(again.broughtBack.isEmpty());
        QCOMPARE(store.text(Keys::ActivityLog), Diary + Typed);
    }
};

// The tests run without an application object, as the signals reach the spy directly and no event
// loop is needed.
QTEST_APPLESS_MAIN(RescueMergeTest)

#include "rescuemerge_test.moc"
