// Two whole Ostrelin programs (test_app_syncchild, each with a HOME, XDG folders and a data folder
// of its own) on two computers whose synced folders real Syncthing carries (support/syncthingpair.h:
// two instances of Debian's syncthing on loopback). Both write; the laptop's Syncthing is stopped
// (the laptop goes offline) while both go on writing entries and edit the same line; it is started
// again; once Syncthing reports the folder in sync on both and both programs have read it, both
// stores hold the same log with every entry of both, once, in the order of their times, and the
// conflict kept in its documented form.
#include "support/syncprogram.h"
#include "support/syncthingpair.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class SyncthingProgramsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offlineAndBack()
    {
        QTemporaryDir work;
        SyncthingPair pair(work.filePath(u"rig"_s), work.filePath(u"desk-synced"_s),
                           work.filePath(u"laptop-synced"_s));
        QVERIFY2(pair.start(), qPrintable(pair.error()));
        SyncProgram desk(QStringLiteral(SYNCCHILD_PATH), work.filePath(u"desk"_s), u"机のPC"_s,
                         pair.folder(SyncthingPair::A));
        SyncProgram laptop(QStringLiteral(SYNCCHILD_PATH), work.filePath(u"laptop"_s), u"ノートPC"_s,
                           pair.folder(SyncthingPair::B));
        QVERIFY(desk.start());
        QVERIFY(laptop.start());

        QStringList entries;
        const auto write = [&](SyncProgram& program, const QString& time) {
            const QString line = program.entry(time);
            QVERIFY2(!line.isEmpty(), qPrintable(time));
            entries << line;
        };
        write(desk, u"09:10:00"_s);
        QVERIFY(desk.type(u"09:20:00"_s, u"メモ"_s));
        write(laptop, u"09:30:00"_s);
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        const QString joined = desk.log();
        QCOMPARE(laptop.log(), joined);
        QVERIFY2(joined.contains(u"\nメモ\n"_s), qPrintable(joined));

        // The laptop goes offline; both go on writing, and both edit the line "メモ".
        QVERIFY2(pair.stop(SyncthingPair::B), qPrintable(pair.error()));
        QStringList offline;
        for (int i = 0; i < 4; ++i) {
            write(desk, u"10:%1:00"_s.arg(2 * i, 2, 10, QChar(u'0')));
            write(laptop, u"10:%1:00"_s.arg(2 * i + 1, 2, 10, QChar(u'0')));
            offline << entries.constLast();
        }
        QVERIFY(desk.edit(u"11:00:00"_s, u"メモ"_s, u"：机"_s));
        QVERIFY(laptop.edit(u"11:05:00"_s, u"メモ"_s, u"：膝"_s));
        write(desk, u"11:10:00"_s);
        write(laptop, u"11:15:00"_s);
        offline << entries.constLast();
        // Nothing of the laptop's reaches the desk meanwhile.
        const QString apart = desk.log();
        for (const QString& line : std::as_const(offline))
            QVERIFY2(!apart.contains(line), qPrintable(line));

        QVERIFY2(pair.start(SyncthingPair::B), qPrintable(pair.error()));
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        const QString deskLog = desk.log();
        const QString laptopLog = laptop.log();
        if (deskLog != laptopLog)
            qWarning().noquote() << "desk:\n" << deskLog << "laptop:\n" << laptopLog;
        QCOMPARE(deskLog, laptopLog);
        for (const QString& line : std::as_const(entries))
            QVERIFY2(deskLog.count(line + u'\n') == 1, qPrintable(line + u"\n"_s + deskLog));
        // The entries in the order of their times (the programs' clocks start at 09:00 and only
        // go forward), each whole on its own line.
        for (qsizetype i = 1; i < entries.size(); ++i) {
            if (entries[i - 1] < entries[i])
                QVERIFY2(deskLog.indexOf(entries[i - 1]) < deskLog.indexOf(entries[i]), qPrintable(deskLog));
        }
        // The laptop's later version is the line; the desk's follows, marked with its name.
        QVERIFY2(deskLog.contains(u"\nメモ：膝\n【競合：机のPCの版】メモ：机\n"_s), qPrintable(deskLog));
        // Each computer wrote only its own files: Syncthing kept no conflict copy.
        for (const QString& folder : {pair.folder(SyncthingPair::A), pair.folder(SyncthingPair::B)}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY2(!path.contains(u".sync-conflict-"_s), qPrintable(path));
            }
        }
    }
};

QTEST_GUILESS_MAIN(SyncthingProgramsTest)
#include "syncthingprograms_test.moc"
