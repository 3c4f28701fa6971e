// Two Ostrelin programs (test_app_syncchild: the program on fixed seams, each with a HOME and XDG
// folders of its own, offscreen) sharing one plain folder. Both write entries; one is killed with
// kill -9, once after its entries were announced saved and once in the middle of writing one, and
// started again. After both have read everything, their stores hold the same log, with every
// entry announced saved exactly once.
#include "support/syncprogram.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;


class SyncProgramsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoProgramsOneKilled()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        SyncProgram desk(QStringLiteral(SYNCCHILD_PATH), work.filePath(u"desk"_s), u"机のPC"_s, shared);
        SyncProgram laptop(QStringLiteral(SYNCCHILD_PATH), work.filePath(u"laptop"_s), u"ノートPC"_s, shared);
        QVERIFY(desk.start());
        QVERIFY(laptop.start());

        QStringList saved;
        const auto write = [&](SyncProgram& program, const QString& time) {
            const QString line = program.entry(time);
            QVERIFY2(!line.isEmpty(), qPrintable(time));
            saved << line;
        };
        for (int i = 0; i < 3; ++i) {
            write(desk, u"10:0%1:00"_s.arg(i));
            write(laptop, u"10:0%1:30"_s.arg(i));
        }
        // Killed after its entries were announced saved, and started again.
        desk.kill();
        QVERIFY(desk.start());
        write(desk, u"10:05:00"_s);
        write(laptop, u"10:05:30"_s);
        // Killed while an entry is on its way to the store and the journal.
        laptop.send(u"entry 10:06:30"_s);
        laptop.kill();
        QVERIFY(laptop.start());
        write(laptop, u"10:07:30"_s);
        write(desk, u"10:08:00"_s);

        // Both read until each has read what the other wrote last.
        QString deskLog, laptopLog;
        for (int round = 0; round < 4; ++round) {
            deskLog = desk.log();
            laptopLog = laptop.log();
        }
        if (deskLog != laptopLog)
            qWarning().noquote() << "desk:\n" << deskLog << "laptop:\n" << laptopLog;
        QCOMPARE(deskLog, laptopLog);
        for (const QString& line : std::as_const(saved)) {
            QVERIFY2(deskLog.count(line) == 1, qPrintable(line + u"\n"_s + deskLog));
        }
        // The entry under way when the laptop was killed is there once or not at all.
        QVERIFY(deskLog.count(u"10時06分30秒"_s) <= 1);
    }
};

QTEST_GUILESS_MAIN(SyncProgramsTest)
#include "syncprograms_test.moc"
