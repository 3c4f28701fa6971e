// The store's file is deleted, or another file is put in its place, while the program runs (a
// cleaner, a sync tool, the user tidying the data folder). What the user types next reaches a new
// store at the same path together with everything the windows show, a file found there is kept
// aside as it was, and the panel says so in its warning line: nothing modal comes up in the middle
// of typing.
#include "app/application.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "ui/boundtextedit.h"

#include "support/filebytes_support.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"
#include "support/typing.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

QString joined(const QList<StoredChunk>& chunks)
{
    QString out;
    for (const StoredChunk& c : chunks)
        out += c.body;
    return out;
}

} // namespace

class StoreFileChangeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thePanelTellsWhatHappened_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("file deleted") << false;
        QTest::newRow("another file put in its place") << true;
    }
    void thePanelTellsWhatHappened()
    {
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        ScriptedSeams seams;
        const QString dataDir = dir.path() + u"/data"_s;
        const QString path = dataDir + u"/ostrelin.db"_s;
        Application app(seams.environment(dataDir));
        app.start();
        auto* log = app.panel()->findChild<BoundTextEdit*>();
        QVERIFY(log);
        typeInto(log, u"meeting notes\n"_s);
        app.store().setInteger(Keys::Toggle3, 1);
        app.flush();

        const QString other = dir.path() + u"/other.txt"_s;
        const QByteArray otherBytes = QByteArray("a note the sync tool brought\n").repeated(100);
        if (replaced) {
            QVERIFY(writeBytes(other, otherBytes));
            QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                     0);
        } else {
            QVERIFY(QFile::remove(path));
        }
        QSignalSpy told(&app.persistence(), &StorePersistence::noticeChanged);
        typeInto(log, u"second line\n"_s);
        QVERIFY(told.wait(60000));
        app.flush();

        const QStringList aside = QDir(dataDir).entryList({u"ostrelin.db.*"_s}, QDir::Files);
        QString line;
        if (replaced) {
            QCOMPARE(aside.size(), 1);
            QVERIFY2(aside.front().startsWith(u"ostrelin.db.put-in-place-"_s), qPrintable(aside.front()));
            QCOMPARE(bytesOf(dataDir + u'/' + aside.front()), otherBytes);
            line =
                u"記録ファイルの場所に別のファイルが置かれていたため、そのファイルは「"_s + aside.front() +
                u"」という名前で同じフォルダに残し、記録ファイルを作り直して、いまの記録をすべて保存しました。"_s;
        } else {
            QCOMPARE(aside, QStringList());
            line = u"記録ファイルが削除されたか移動されたため、同じ場所に記録ファイルを作り直し、"
                   u"いまの記録をすべて保存しました。"_s;
        }
        QLabel* shown = labelShowing(app.panel(), line);
        QVERIFY(shown);
        QVERIFY(shown->isVisibleTo(app.panel()));
        QCOMPARE(told.size(), 1);
        QVERIFY(seams.dialogs.alerts.isEmpty());
        QVERIFY(app.persistence().problem().isEmpty());

        // What the next start finds at the path: everything, the lines typed before the change too.
        QCOMPARE(app.store().text(Keys::ActivityLog), u"meeting notes\nsecond line\n"_s);
        StoreDatabase db;
        const StoredValues disk = db.open(path).values;
        QCOMPARE(joined(disk.texts.value(u"StringKeyST90"_s)), u"meeting notes\nsecond line\n"_s);
        QCOMPARE(disk.integers.value(u"IntKeyToggle3"_s), 1);
    }
};

QTEST_MAIN(StoreFileChangeTest)
#include "storefilechange_test.moc"
