// Another computer's changes and the merge's corrections reach the editors that show a text while
// the user edits it in one of them: every editor shows the store's text after every edit.
#include "sync/storesync.h"

#include "base/prefstore.h"
#include "ui/boundtextedit.h"

#include "support/fixedclock.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>

using namespace Qt::Literals::StringLiterals;

namespace {
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute), Qt::UTC);
}

struct Computer
{
    Computer(ComputerId id, quint64 epoch, const QString& notes)
        : clock(at(9, 0))
        , hlc(clock)
        , maker(id, epoch, hlc)
    {
        if (!notes.isEmpty())
            store.setText(Keys::NotesText, notes);
        store.takeBatch();
        sync = std::make_unique<StoreSync>(store, DiaryKeys::ofTable(), maker, hlc);
        sync->join();
    }
    std::vector<SyncOp> journal() { return sync->takeChanges(); }

    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    PrefStore store;
    std::unique_ptr<StoreSync> sync;
};

int editor; // stands for a window's editor
} // namespace

class SyncEditorsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editNearAConflict_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("typed");
        const QString text = u"メモ：膝\n【競合：机のPCの版】メモ：机\n後\n"_s;
        const int marked = int(text.indexOf(u'【'));
        QTest::newRow("typed into the marked line") << marked + 3 << marked + 3 << u"x"_s;
        QTest::newRow("the marker's first character removed") << marked << marked + 1 << QString();
        QTest::newRow("the break before the marked line removed") << marked - 1 << marked << QString();
        QTest::newRow("the marked line removed") << marked << int(text.indexOf(u"後"_s)) << QString();
        QTest::newRow("across both versions") << 2 << marked + 4 << u"y"_s;
        QTest::newRow("typed into the line") << 2 << 2 << u"z"_s;
        QTest::newRow("a break typed into the marked line") << marked + 12 << marked + 12 << u"\n"_s;
    }
    void editNearAConflict()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, typed);
        Computer desk(0xD, 0xDE, u"メモ\n後\n"_s), laptop(0x1A, 0x1A, QString());
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        desk.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        laptop.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        desk.clock.set(at(10, 0));
        desk.store.editText(Keys::NotesText, 2, 0, u"：机"_s, &editor);
        laptop.clock.set(at(10, 5));
        laptop.store.editText(Keys::NotesText, 2, 0, u"：膝"_s, &editor);
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::NotesText), u"メモ：膝\n【競合：机のPCの版】メモ：机\n後\n"_s);

        const QString before = laptop.store.text(Keys::NotesText);
        // Two windows show the notes; the user edits in the first.
        BoundTextEdit first(laptop.store, Keys::NotesText);
        BoundTextEdit second(laptop.store, Keys::NotesText);
        QTextCursor cursor(first.document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        first.setTextCursor(cursor);
        if (typed.isEmpty())
            QTest::keyClick(&first, Qt::Key_Delete);
        else if (typed == u"\n"_s)
            QTest::keyClick(&first, Qt::Key_Return);
        else
            QTest::keyClicks(&first, typed);
        const QString stored = laptop.store.text(Keys::NotesText);
        QCOMPARE(first.toPlainText(), stored);
        QCOMPARE(second.toPlainText(), stored);
        // The other computer, having read the change, shows the same.
        desk.sync->take(laptop.journal());
        QCOMPARE(desk.store.text(Keys::NotesText), stored);
        // Taken back: the merge corrected the text after the edit, and the step moved with that
        // correction (or went, where it overlapped it); undo takes back what was typed or nothing,
        // never other characters. Then done again: every editor still shows the store.
        const QString edited = laptop.store.text(Keys::NotesText);
        first.undo();
        const QString undone = laptop.store.text(Keys::NotesText);
        QString without = edited; // what was typed taken out where it now stands
        if (!typed.isEmpty() && from == to)
            without.remove(edited.indexOf(typed), typed.size());
        QVERIFY2(undone == edited || undone == before || undone == without,
                 qPrintable(edited + u"\n->\n"_s + undone));
        QCOMPARE(first.toPlainText(), undone);
        QCOMPARE(second.toPlainText(), undone);
        first.redo();
        QCOMPARE(first.toPlainText(), laptop.store.text(Keys::NotesText));
        QCOMPARE(second.toPlainText(), laptop.store.text(Keys::NotesText));
    }

    // Two computers, two windows of the notes each, edited as users edit (typing, lines removed and
    // pasted, selections typed over) while each reads the other's changes at random moments: after
    // every step every editor shows its store's text.
    void randomEditsInTwoWindows()
    {
        bool given = false;
        quint64 seed = qEnvironmentVariable("QT_SYNC_SEED").toULongLong(&given);
        if (!given)
            seed = QRandomGenerator::system()->generate64();
        qInfo("seed %llu (QT_SYNC_SEED=%llu replays it)", (unsigned long long)seed, (unsigned long long)seed);
        QRandomGenerator64 rng(seed);
        const auto below = [&rng](qsizetype n) {
            return qsizetype(rng.bounded(quint64(std::max<qsizetype>(1, n))));
        };
        const QStringList words{u"メモ"_s, u"読書"_s, u"𠮷野家"_s, u"ok"_s, u"本\n"_s, u"第一章\n第二章\n"_s,
                                u"\n"_s};
        Computer desk(0xD, 0xDE, u"一\n二\n三\n"_s), laptop(0x1A, 0x1A, u"四\n五\n"_s);
        Computer* computers[2] = {&desk, &laptop};
        std::vector<std::unique_ptr<BoundTextEdit>> editors;
        for (Computer* c : computers) {
            editors.push_back(std::make_unique<BoundTextEdit>(c->store, Keys::NotesText));
            editors.push_back(std::make_unique<BoundTextEdit>(c->store, Keys::NotesText));
        }
        std::vector<SyncOp> inFlight[2]; // to each computer, not yet read
        for (int step = 0; step < 3000; ++step) {
            const int k = int(below(2));
            Computer& c = *computers[k];
            c.clock.set(at(9, 0).addSecs(step));
            const qsizetype roll = below(10);
            if (roll < 2) {
                // What the other wrote reaches this computer.
                c.sync->take(std::exchange(inFlight[k], {}));
            } else {
                BoundTextEdit& e = *editors[size_t(2 * k + below(2))];
                QTextCursor cursor(e.document());
                const int end = e.document()->characterCount() - 1;
                const int at = int(below(end + 1));
                cursor.setPosition(at);
                if (roll < 5)
                    cursor.setPosition(int(std::min<qsizetype>(end, at + below(12))),
                                       QTextCursor::KeepAnchor);
                e.setTextCursor(cursor);
                if (roll == 2 && below(2) == 0)
                    e.undo();
                else if (roll == 2)
                    e.redo();
                else if (roll < 4)
                    QTest::keyClick(&e, Qt::Key_Delete);
                else if (roll < 6)
                    QTest::keyClick(&e, Qt::Key_Backspace);
                else
                    e.insertPlainText(words[below(words.size())]);
                std::vector<SyncOp> ops = c.sync->takeChanges();
                std::move(ops.begin(), ops.end(), std::back_inserter(inFlight[1 - k]));
            }
            for (size_t i = 0; i < editors.size(); ++i) {
                const QString stored = computers[i / 2]->store.text(Keys::NotesText);
                if (editors[i]->toPlainText() != stored) {
                    qWarning().noquote() << "step" << step << "editor" << i << "\nshown:\n"
                                         << editors[i]->toPlainText() << "\nstored:\n"
                                         << stored;
                    QFAIL("an editor does not show its store's text");
                }
            }
        }
    }
};

QTEST_MAIN(SyncEditorsTest)
#include "synceditors_test.moc"
