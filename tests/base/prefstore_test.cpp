/*
 * Drives a PrefStore through its calls and checks the results against a plain model: a QString
 * edited the same way, or a ChunkModel that applies the store's batches as a disk would. Values go
 * in through load, loadPreview or replaceAll, change through setText, editText, appendText and
 * setInteger, and leave through takeBatch, after which the store counts as saved. Spies and
 * lambdas on the store's signals record what listeners hear, so they are connected after any setup
 * whose signals must not count. Each test builds its own store, so the tests share no state and
 * can run in any order.
 */
#include "base/myapp.h"
#include "base/prefstore.h"

#include "support/chunkmodel.h"
#include "support/previewstore.h"
#include "support/scripteddialogs.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {
using Texts = QHash<QString, QString>;
using Integers = QHash<QString, qint64>;
using StoreAction = std::function<void(PrefStore&)>;

// Builds what load and replaceAll take from two plain tables. Each text becomes a single chunk
// with sequence number 1, whatever its length, so the tests that use this are about values and not
// about how a text is split.
StoredValues valuesOf(const Texts& texts, const Integers& integers)
{
    StoredValues values;
    values.integers = integers;
    for (auto it = texts.begin(); it != texts.end(); ++it)
        values.texts.insert(it.key(), {{1, it.value()}});
    return values;
}
} // namespace

// Lets QVariant carry the std::function, which addColumn and QFETCH need to pass an action from a
// data row to the test.
Q_DECLARE_METATYPE(StoreAction)

class PrefStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // While the log holds only its end, a read of the part does not wait for the rest; a read of
    // the whole text or any edit does, and an edit lands where it was aimed in the part. The
    // beginning is told as inserted before the part, once.
    void aPartialTextIsCompletedBeforeItIsReadWholeOrEdited_data()
    {
        // Each action runs on a store that holds only the last three lines of the log. The
        // completions column is how often the rest must be asked for: 0 for a read of the part, 1
        // for the others.
        QTest::addColumn<StoreAction>("action");
        QTest::addColumn<int>("completions");
        QTest::addColumn<QString>("expected"); // "[whole]" stands for the whole log
        // Offsets count from the start of the part while nothing is completed, so characters 0 to
        // 2 are the first three of the part and not of the log. The length must likewise be that
        // of the held text.
        QTest::newRow("a part read") << StoreAction([](PrefStore& s) {
            QCOMPARE(s.textMid(Keys::ActivityLog, 0, 3), u"退席し"_s);
            QCOMPARE(s.textLength(Keys::ActivityLog), s.textAsHeld(Keys::ActivityLog.name)->size());
        }) << 0 << u"[whole]"_s;
        QTest::newRow("a whole read") << StoreAction([](PrefStore& s) {
            QVERIFY(s.text(Keys::ActivityLog).startsWith(u"出席しました。"_s));
        }) << 1 << u"[whole]"_s;
        QTest::newRow("an append") << StoreAction([](PrefStore& s) {
            s.appendText(Keys::ActivityLog, u"着席\n"_s);
        }) << 1 << u"[whole]着席\n"_s;
        // Offset 0 was aimed at the part's first character, but completion puts the head before
        // it. The edit must therefore move to head.size() and replace the part's first two
        // characters there, leaving the head untouched.
        QTest::newRow("an edit aimed into the part")
            << StoreAction([](PrefStore& s) { s.editText(Keys::ActivityLog, 0, 2, u"入"_s); }) << 1
            << u"[head]入[part after 2]"_s;
        // Even a replacement that discards the old text completes it first, so listeners hear the
        // head inserted before they hear of the new text.
        QTest::newRow("the whole text replaced")
            << StoreAction([](PrefStore& s) { s.setText(Keys::ActivityLog, u"新しい記録\n"_s); }) << 1
            << u"新しい記録\n"_s;
    }
    void aPartialTextIsCompletedBeforeItIsReadWholeOrEdited()
    {
        QFETCH(StoreAction, action);
        QFETCH(int, completions);
        QFETCH(QString, expected);
        const QString head = u"出席しました。 2024年03月05日 09時00分00秒\r\n"_s.repeated(1000);
        const QString part = u"退席しました。 2024年03月05日 18時00分00秒\r\n"_s.repeated(3);
        PrefStore store;
        // The last argument is the offset where the part begins in the full text. The returned
        // counter is shared with the loader and goes up when the store asks for the rest.
        const std::shared_ptr<int> completed = loadLogPreview(store, head + part, head.size());
        store.setInteger(Keys::Toggle2, 1); // a value the preview holds whole: no waiting
        QVERIFY(store.isPartial(Keys::ActivityLog.name));
        QCOMPARE(store.lineCount(Keys::ActivityLog), 1 + countBreaks(part));
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), 3);
        // Connected after the preview is loaded, so the first signal recorded is the one that
        // completion sends.
        QSignalSpy told(&store, &PrefStore::textEdited);

        action(store);
        QCOMPARE(*completed, completions);
        QCOMPARE(store.isPartial(Keys::ActivityLog.name), completions == 0);
        // A read that completes nothing leaves no merged text to check, and calling text() below
        // would itself force the completion. The expected column is not used for such a row.
        if (completions == 0)
            return;
        // The placeholders are filled in here because head and part exist only in this function.
        // For the aimed edit the result is the head, then 入, then the part without its first two
        // characters.
        expected.replace(u"[whole]"_s, head + part)
            .replace(u"[head]"_s, head)
            .replace(u"[part after 2]"_s, part.sliced(2));
        QCOMPARE(store.text(Keys::ActivityLog), expected);
        QCOMPARE(store.lineCount(Keys::ActivityLog), 1 + countBreaks(expected));
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), countCrlfPairs(expected));
        QVERIFY(!told.isEmpty());
        // The first four arguments are key, position, characters removed and characters added. The
        // fifth is cut off by mid. Completion must come before the action's own edit, so it has to
        // be at the front.
        QCOMPARE(told.front().mid(0, 4), (QVariantList{u"StringKeyST90"_s, 0, 0, head.size()}));
        // A value changed meanwhile stays, and nothing completes twice.
        QCOMPARE(store.integer(Keys::Toggle2), 1);
        // The text is whole by now, so a further edit must leave the counter at 1.
        store.appendText(Keys::ActivityLog, u"x"_s);
        QCOMPARE(*completed, 1);
    }

    // The whole text read since does not end with what was shown (the file turned out damaged and
    // another took its place): every value is replaced, and the log told as replaced whole.
    void aWholeTextThatIsNotThePartsReplacesEverything()
    {
        PrefStore store;
        StoredValues part;
        part.joinedTexts.insert(u"StringKeyST90"_s, JoinedText{u"退席\n"_s, {}, 1, 0});
        part.integers.insert(u"IntKeyToggle2"_s, 1);
        // The callback does nothing, so the preview stays partial until the test itself calls
        // completeTexts with the text of its choice.
        store.loadPreview(std::move(part), {u"StringKeyST90"_s}, [] {});
        QSignalSpy told(&store, &PrefStore::textEdited);
        // This set has no integers. Toggle2, which was 1 in the preview, must therefore fall back
        // to 0, which shows that the integers are replaced along with the text.
        StoredValues salvaged;
        salvaged.joinedTexts.insert(u"StringKeyST90"_s, JoinedText{u"出席\n"_s, {{1, 3}}, 1, 0});
        store.completeTexts(std::move(salvaged));
        QVERIFY(!store.isPartial(Keys::ActivityLog.name));
        QCOMPARE(store.text(Keys::ActivityLog), u"出席\n"_s);
        QCOMPARE(store.integer(Keys::Toggle2), 0);
        QCOMPARE(told.size(), 1);
        // The three characters of 退席 and its line end go and the three of 出席 and its line end
        // come, all at position 0. Had the store taken the new text for a longer form of the part,
        // it would have reported an insertion with nothing removed.
        QCOMPARE(told.front().mid(0, 4), (QVariantList{u"StringKeyST90"_s, 0, 3, 3}));

        // The same when the store is replaced straight away: the preview ends, nothing waits.
        int waited = 0;
        StoredValues again;
        again.joinedTexts.insert(u"StringKeyST90"_s, JoinedText{u"退席\n"_s, {}, 1, 0});
        // This callback counts requests for the rest. replaceAll brings a full set of values, so
        // it must drop the partial state without making such a request.
        store.loadPreview(std::move(again), {u"StringKeyST90"_s}, [&waited] { ++waited; });
        StoredValues other;
        other.joinedTexts.insert(u"StringKeyST90"_s, JoinedText{u"着席\n"_s, {{1, 3}}, 1, 0});
        store.replaceAll(std::move(other));
        QCOMPARE(waited, 0);
        QVERIFY(!store.isPartial(Keys::ActivityLog.name));
        QCOMPARE(store.text(Keys::ActivityLog), u"着席\n"_s);
    }

    void keysHoldNothingUntilFirstWritten()
    {
        PrefStore store;
        QCOMPARE(store.text(Keys::ActivityLog), u""_s);
        // An unwritten text key reads as its own fallback, which for the bookmark is not empty.
        // The checks below make sure that reading a fallback does not store it or mark anything as
        // unsaved.
        QCOMPARE(store.text(Keys::Bookmark), u"===しおり==="_s);
        QCOMPARE(store.integer(Keys::AppendOnLoad), 0);
        QVERIFY(!store.storedText(Keys::NotesText.name));
        QVERIFY(!store.storedInteger(Keys::Toggle2.name));
        QVERIFY(!store.hasUnsavedChanges());
        QVERIFY(store.takeBatch().isEmpty());
    }

    void emptyTextIsStoredAsText()
    {
        PrefStore store;
        // A null QString must count as a written empty text. If it were treated as no value, the
        // field would show the fallback ===しおり=== again and a text the user had cleared would come
        // back.
        store.setText(Keys::Bookmark, QString());
        QCOMPARE(store.storedText(u"SioriField"), std::optional<QString>(u""_s));
        QCOMPARE(store.text(Keys::Bookmark), u""_s);
        const StoreBatch batch = store.takeBatch();
        QCOMPARE(batch.texts.size(), 1);
        QCOMPARE(batch.texts[0].key, u"SioriField"_s);
    }

    void switchTurnedOffStoresZero()
    {
        PrefStore store;
        store.setInteger(Keys::AppendOnLoad, 1);
        store.setInteger(Keys::AppendOnLoad, 0);
        QCOMPARE(store.storedInteger(u"IntKeyToggle0"), std::optional<qint64>(0));
        // The default of -1 tells a missing key from a stored zero. Both writes fall into one
        // batch, which must carry the last value, 0, and not drop the key because it equals the
        // fallback.
        QCOMPARE(store.takeBatch().integers.value(u"IntKeyToggle0"_s, -1), 0);
    }

    void valueOfTheOtherTypeReadsAsDefault()
    {
        PrefStore store;
        StoredValues values;
        // Each key gets a value of the wrong type. The text 1 must not be converted to the integer
        // 1, so the switch reads 0, and the two text fields ignore their integers and show their
        // fallbacks.
        values.texts.insert(u"IntKeyToggle0"_s, {{1, u"1"_s}});
        values.integers.insert(u"StringKeyST90"_s, 7);
        values.integers.insert(u"SioriField"_s, 3);
        store.load(values);
        QCOMPARE(store.integer(Keys::AppendOnLoad), 0);
        QCOMPARE(store.text(Keys::ActivityLog), u""_s);
        QCOMPARE(store.text(Keys::Bookmark), u"===しおり==="_s);
        // Writing through the field gives the key the field's type.
        store.setInteger(Keys::AppendOnLoad, 2);
        QCOMPARE(store.integer(Keys::AppendOnLoad), 2);
        // The append starts from the empty fallback and not from the integer 7 under the same key,
        // so the result is a and not 7a.
        store.appendText(Keys::ActivityLog, u"a");
        QCOMPARE(store.text(Keys::ActivityLog), u"a"_s);
    }

    void everyViewOfAKeySeesAChange()
    {
        PrefStore store;
        ScriptedDialogs dialogs;
        myApp state(store, dialogs);
        QSignalSpy edits(&store, &PrefStore::textEdited);
        store.appendText(Keys::ActivityLog, u"出席しました。 2024年03月05日 09時00分00秒\n");
        // This append goes through myApp while the one before went straight to the store. Both
        // must end up in the same text and send the same signal, so neither side may keep a log of
        // its own.
        state.appendToLog(u"読書の予定 10進めた。\n");
        QCOMPARE(state.uString90(), store.text(Keys::ActivityLog));
        QCOMPARE(state.uString90(), u"出席しました。 2024年03月05日 09時00分00秒\n読書の予定 10進めた。\n"_s);
        QCOMPARE(edits.size(), 2);
        // The first line is 30 characters with its line end, so the second edit starts at 30,
        // removes nothing and adds the 13 characters of the second line.
        QCOMPARE(edits[1][1].value<qsizetype>(), 30); // appended where the first line ended
        QCOMPARE(edits[1][2].value<qsizetype>(), 0);
        QCOMPARE(edits[1][3].value<qsizetype>(), 13);
    }

    void stateReadsTwoValuesAtCreation_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<qint64>("expectedSp0");
        QTest::newRow("nothing stored") << false << qint64(0);
        QTest::newRow("switch on") << true << qint64(1);
    }
    void stateReadsTwoValuesAtCreation()
    {
        QFETCH(bool, stored);
        QFETCH(qint64, expectedSp0);
        PrefStore store;
        if (stored) {
            StoredValues values;
            values.integers.insert(u"IntKeyToggle0"_s, 1);
            values.texts.insert(u"SioriField"_s, {{1, u"p.42"_s}});
            store.load(values);
        }
        ScriptedDialogs dialogs;
        myApp state(store, dialogs);
        // The switch under IntKeyToggle0 and the bookmark under SioriField are the two values
        // taken from the store. The rest must have their starting values in both rows.
        QCOMPARE(state.sp0(), expectedSp0);
        QCOMPARE(state.siorifield(), stored ? u"p.42"_s : u"===しおり==="_s);
        QCOMPARE(state.costs(), 0);
        QCOMPARE(state.showCosts(), false);
        QCOMPARE(state.fontSize(), 14.0);
        QVERIFY(!state.pdfURL());
        // Creating the state only reads. If it wrote its defaults back, a mere start would leave
        // something to save.
        QVERIFY(!store.hasUnsavedChanges());
    }

    // Another store's values in place of the present ones (a restored backup): each field whose
    // value changes hears it once, a text as a whole-text replacement from what it showed to what
    // it shows now; and nothing is taken for a change to write.
    void replacingEveryValueTellsWhatChanged_data()
    {
        QTest::addColumn<Texts>("texts");
        QTest::addColumn<Integers>("integers");
        QTest::addColumn<Texts>("newTexts");
        QTest::addColumn<Integers>("newIntegers");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("a text replaced")
            << Texts{{u"StringKeyST90"_s, u"abc"_s}} << Integers() << Texts{{u"StringKeyST90"_s, u"wxyz"_s}}
            << Integers() << QStringList{u"StringKeyST90 0 3 4"_s};
        // The four characters of p.10 give way to the nine of the fallback ===しおり===, so the field
        // hears 0 4 9 and not 0 4 0.
        QTest::newRow("a text gone: its field shows the fallback")
            << Texts{{u"SioriField"_s, u"p.10"_s}} << Integers() << Texts() << Integers()
            << QStringList{u"SioriField 0 4 9"_s};
        QTest::newRow("a text come") << Texts() << Integers() << Texts{{u"StringKeyST7"_s, u"メモ"_s}}
                                     << Integers() << QStringList{u"StringKeyST7 0 0 2"_s};
        QTest::newRow("an integer changed")
            << Texts() << Integers{{u"IntKeyToggle2"_s, 1}} << Texts() << Integers{{u"IntKeyToggle2"_s, 0}}
            << QStringList{u"IntKeyToggle2 0"_s};
        QTest::newRow("an integer gone back to its fallback")
            << Texts() << Integers{{u"IntKeyToggle3"_s, 1}} << Texts() << Integers()
            << QStringList{u"IntKeyToggle3 0"_s};
        // Signals follow the shown value and not whether a key is stored. Going from nothing to a
        // stored 0 shows 0 both times, so nothing is told.
        QTest::newRow("zero stored where nothing was: the field shows what it showed")
            << Texts() << Integers() << Texts() << Integers{{u"IntKeyToggle4"_s, 0}} << QStringList();
        QTest::newRow("the same values")
            << Texts{{u"StringKeyST90"_s, u"a\nb"_s}} << Integers{{u"IntKeyToggle2"_s, 1}}
            << Texts{{u"StringKeyST90"_s, u"a\nb"_s}} << Integers{{u"IntKeyToggle2"_s, 1}} << QStringList();
    }
    void replacingEveryValueTellsWhatChanged()
    {
        QFETCH(Texts, texts);
        QFETCH(Integers, integers);
        QFETCH(Texts, newTexts);
        QFETCH(Integers, newIntegers);
        QFETCH(QStringList, told);
        PrefStore store;
        // The first values are loaded before the lambdas are connected, so heard holds just what
        // replaceAll sends. Both signals write to the same list, which also catches a signal of
        // the wrong kind.
        store.load(valuesOf(texts, integers));
        QStringList heard;
        connect(&store, &PrefStore::textEdited, this,
                [&](const QString& key, qsizetype pos, qsizetype removed, qsizetype added, const void*) {
                    heard << u"%1 %2 %3 %4"_s.arg(key).arg(pos).arg(removed).arg(added);
                });
        connect(&store, &PrefStore::integerChanged, this,
                [&](const QString& key, qint64 value) { heard << u"%1 %2"_s.arg(key).arg(value); });
        QSignalSpy unsaved(&store, &PrefStore::unsavedChanges);

        store.replaceAll(valuesOf(newTexts, newIntegers));
        QCOMPARE(heard, told);
        for (auto it = newTexts.begin(); it != newTexts.end(); ++it)
            QCOMPARE(store.storedText(it.key()), std::optional<QString>(it.value()));
        // The line count must follow the replaced text too. A row without a new log gives an empty
        // string here and so expects one line, since an empty text counts as one.
        QCOMPARE(store.lineCount(Keys::ActivityLog), newTexts.value(u"StringKeyST90"_s).count(u'\n') + 1);
        QVERIFY(!store.hasUnsavedChanges());
        QVERIFY(store.takeBatch().isEmpty());
        QCOMPARE(unsaved.size(), 0);
    }

    // Random edits of every shape; after each batch the chunks on "disk" spell the text exactly.
    void chunksAlwaysSpellTheText()
    {
        PrefStore store;
        ChunkModel disk;
        // The fixed seed makes each run perform the same edits, so a failure can be repeated.
        QRandomGenerator rng(20241213);
        QString expected;
        // Returns 0 to maxLength characters, about a third of them line ends, so that empty pieces
        // and runs of empty lines occur as well.
        auto piece = [&](int maxLength) {
            QString s;
            const int n = rng.bounded(maxLength + 1);
            for (int i = 0; i < n; ++i)
                s += QChar(rng.bounded(3) == 0 ? u'\n' : char16_t(0x3042 + rng.bounded(80)));
            return s;
        };
        for (int round = 0; round < 3000; ++round) {
            const int kind = rng.bounded(10);
            // Half the rounds append and four in ten edit at a random place. Kind 0 and kind 8 use
            // long pieces, up to 40000 and 70000 characters. Kind 9 replaces the whole text, but
            // only when the round is a multiple of 50, so that the text has time to grow in
            // between.
            if (kind < 5) {
                const QString p = piece(kind == 0 ? 40000 : 300);
                store.appendText(Keys::ActivityLog, p);
                expected += p;
            } else if (kind < 9) {
                // bounded excludes its upper limit, so the added 1 lets an edit fall at the very
                // end of the text. The removed length is then kept within what is left after pos.
                const qsizetype pos = rng.bounded(expected.size() + 1);
                const qsizetype removed = rng.bounded(qMin<qsizetype>(expected.size() - pos, 50000) + 1);
                const QString p = piece(kind == 8 ? 70000 : 20);
                store.editText(Keys::ActivityLog, pos, removed, p);
                expected.replace(pos, removed, p);
            } else if (round % 50 == 0) {
                expected = piece(100000);
                store.setText(Keys::ActivityLog, expected);
            }
            // Taking a batch in about one round of four lets several edits gather in one batch, so
            // overlapping changes to the same chunks are tested as well as single ones.
            if (rng.bounded(4) == 0) {
                disk.apply(store.takeBatch());
                QCOMPARE(disk.text(u"StringKeyST90"_s), expected);
                for (const auto& [seq, body] : disk.texts[u"StringKeyST90"_s])
                    QVERIFY(body.size() <= PrefStore::MaxChunk);
            }
        }
        QCOMPARE(store.text(Keys::ActivityLog), expected);
        // Edits since the last batch may still be waiting here. The full batch goes over chunks
        // already on the model disk, so any stale chunk left behind would show up as extra text.
        store.markAllUnsaved();
        disk.apply(store.takeBatch());
        QCOMPARE(disk.text(u"StringKeyST90"_s), expected);
    }

    // Typing, Backspace and Delete in the middle of a long text, now and then elsewhere: the parts
    // read as an editor reads them on each keystroke, the counts, the chunks for the disk and the
    // whole text all spell the text, however the edits fall around the store's spare room.
    void editsInTheMiddleOfALongTextReadRight()
    {
        PrefStore store;
        ChunkModel disk;
        QString expected = QString(u"一行目\r\n二行目\n"_s).repeated(30000);
        store.setText(Keys::ActivityLog, expected);
        QRandomGenerator rng(20261214);
        // Single \r and \n characters are inserted on purpose. They can join into a pair or split
        // an existing one, which is where running counts of breaks and pairs go wrong most easily.
        const QString alphabet = u"あい\r\nx"_s;
        qsizetype cursor = expected.size() / 2;
        for (int round = 0; round < 20000; ++round) {
            const int kind = rng.bounded(20);
            // The jump is combined with typing, because kind 0 also passes the test for kind below
            // 12.
            if (kind == 0)
                cursor = rng.bounded(expected.size() + 1);
            cursor = std::clamp<qsizetype>(cursor, 0, expected.size());
            qsizetype pos = cursor, removed = 0;
            QString added;
            if (kind < 12) { // typing
                for (int i = rng.bounded(1, 4); i > 0; --i)
                    added += alphabet[rng.bounded(alphabet.size())];
            } else if (kind < 16) { // Backspace
                // At the start of the text there is less to take away than asked for, so removed
                // is limited to pos. With pos 0 the edit becomes empty and must change nothing.
                removed = std::min<qsizetype>(pos, rng.bounded(1, 3));
                pos -= removed;
            } else if (kind < 19) { // Delete
                removed = std::min<qsizetype>(expected.size() - pos, rng.bounded(1, 3));
            } else { // a selection replaced
                removed = std::min<qsizetype>(expected.size() - pos, rng.bounded(8000));
                added = u"選択"_s;
            }
            store.editText(Keys::ActivityLog, pos, removed, added);
            expected.replace(pos, removed, added);
            cursor = pos + added.size();
            QCOMPARE(store.textLength(Keys::ActivityLog), expected.size());
            // The window starts up to 5999 characters before the cursor and may run past the end
            // of the text. textMid must then shorten the result just as QString::mid does.
            const qsizetype from = std::max<qsizetype>(0, cursor - rng.bounded(6000));
            const qsizetype length = rng.bounded(12000);
            QCOMPARE(store.textMid(Keys::ActivityLog, from, length), expected.mid(from, length));
            if (round % 500 == 0) {
                // \r and \n each count as a break, so a text of a, \r\n and b has a lineCount of 3
                // and one pair in crlfPairs.
                QCOMPARE(store.lineCount(Keys::ActivityLog),
                         expected.count(u'\n') + expected.count(u'\r') + 1);
                QCOMPARE(store.crlfPairs(Keys::ActivityLog), expected.count(u"\r\n"_s));
                disk.apply(store.takeBatch());
                QCOMPARE(disk.text(u"StringKeyST90"_s), expected);
            }
            if (round % 3000 == 0)
                QCOMPARE(store.text(Keys::ActivityLog), expected);
        }
        QCOMPARE(store.text(Keys::ActivityLog), expected);
    }

    // A listener that keeps no copy of a text learns from textReplaced what each change removed:
    // checked against a copy kept from the removed characters alone, across edits on both sides
    // of the store's spare room, whole texts set, a restore and a text gone back to its fallback.
    void textReplacedTellsTheRemovedCharacters()
    {
        PrefStore store;
        // The signals carry a key's name, but textMid needs the TextKey, so this looks it up among
        // the keys the test writes.
        const auto keyOf = [](const QString& name) {
            for (const TextKey& key : {Keys::ActivityLog, Keys::NotesText, Keys::Bookmark}) {
                if (key.name == name)
                    return key;
            }
            return TextKey{};
        };
        QHash<QString, QString> shadow; // what each key's field showed, kept from the signal alone
        int told = 0;
        connect(&store, &PrefStore::textEdited, this,
                [&](const QString& key, qsizetype, qsizetype, qsizetype, const void*) {
                    // Leaves a mark under a name made from the key. The textReplaced lambda takes
                    // it away again, so each textReplaced needs a textEdited of its own before it.
                    shadow[key + u"#edited"_s] = key;
                });
        connect(&store, &PrefStore::textReplaced, this,
                [&](const QString& key, qsizetype pos, const QString& removed, qsizetype added, const void*) {
                    QCOMPARE(shadow.take(key + u"#edited"_s), key); // right after textEdited
                    QString& was = shadow[key];
                    QCOMPARE(QStringView(was).mid(pos, removed.size()), removed);
                    // The added characters are read from the store during the signal, so the store
                    // must already hold the new text when it sends it. One wrong position or
                    // length leaves the copy different from then on.
                    was.replace(pos, removed.size(), store.textMid(keyOf(key), pos, added));
                    ++told;
                });
        const QString log = QString(u"一行目\n二行目\n"_s).repeated(20000);
        store.setText(Keys::ActivityLog, log);
        QRandomGenerator rng(20270102);
        for (int round = 0; round < 3000; ++round) {
            const qsizetype length = store.textLength(Keys::ActivityLog);
            // Six rounds of seven edit within 50 characters of the middle and the seventh goes
            // anywhere, so edits fall both close together and far apart.
            const qsizetype pos = round % 7 == 0 ? rng.bounded(length + 1) : length / 2 + rng.bounded(50);
            const qsizetype removed = rng.bounded(std::min<qsizetype>(length - pos, 20) + 1);
            store.editText(Keys::ActivityLog, pos, removed, round % 3 ? u"あ\n"_s : QString(), &told);
        }
        store.appendText(Keys::ActivityLog, u"末尾"_s);
        store.setText(Keys::NotesText, u"メモ\n"_s);
        store.setText(Keys::ActivityLog, u"新しい記録\n"_s);
        store.setText(Keys::Bookmark, u"p.10"_s);
        store.replaceAll(valuesOf(Texts{{u"StringKeyST90"_s, u"戻した記録\n"_s}}, Integers()));
        // Two thirds of the 3000 rounds insert text, so a count above 1000 shows that the lambda
        // really ran and got past its checks.
        QVERIFY(told > 1000); // most of the edits changed something
        // The restored set holds only the log. The notes and the bookmark are back at their
        // fallbacks, and the copies must have followed them there.
        for (const TextKey& key : {Keys::ActivityLog, Keys::NotesText, Keys::Bookmark})
            QCOMPARE(shadow.value(key.name.toString()), store.text(key));
        QCOMPARE(shadow.value(u"StringKeyST90"_s), u"戻した記録\n"_s);
    }

    void anEditRewritesOnlyNearbyChunks()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, QString(10 * 1024 * 1024, u'あ'));
        // Empties the store of the first full write, so the next batch shows what the append alone
        // costs.
        store.takeBatch();
        store.appendText(Keys::ActivityLog, u"離席しました。2024年03月05日 19時08分09秒\n");
        StoreBatch append = store.takeBatch();
        QCOMPARE(append.texts.size(), 1);
        QCOMPARE(append.texts[0].chunks.size(), 1);
        // Replaces one character near the middle of about ten million. A single chunk in the batch
        // shows that the cost of saving depends on the edit and not on the length of the text.
        store.editText(Keys::ActivityLog, 5'000'000, 1, u"い");
        StoreBatch typed = store.takeBatch();
        QCOMPARE(typed.texts[0].chunks.size(), 1);
        QVERIFY(typed.texts[0].chunks[0].body.size() <= PrefStore::MaxChunk);
    }
};

// The tests need no windows, so this main creates a QCoreApplication without the GUI part.
QTEST_GUILESS_MAIN(PrefStoreTest)
#include "prefstore_test.moc"
