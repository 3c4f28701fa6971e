/*
 * Runs the work-summary window on a log held in a PrefStore, with a fixed clock, scripted dialogs
 * and a temporary home folder. The window reads the log on a worker, so a test waits for the
 * updater before it looks at results. Table, chart, CSV file and accessibility texts are then
 * compared with literals that follow from the small log below. Other tests change the log while
 * the window is open or spoil the downloads folder before an export.
 */
#include "base/prefstore.h"
#include "summary/presencechart.h"
#include "summary/summaryupdater.h"
#include "summary/summarywindow.h"
#include "summary/workdaymodel.h"

#include "support/fixedclock.h"
#include "support/scripteddialogs.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Two days: an ordinary one with a note and a progress line in it, and one still open; a 出席
// with a date that does not exist in between.
const QString SmallLog = u"出席しました。 2024年03月05日 09時00分00秒\n"
                         u"離席しました。2024年03月05日 12時00分00秒\n"
                         u"お昼のあと会議\n"
                         u"着席しました。2024年03月05日 13時00分00秒\n"
                         u"読書を予定しました。2024年03月05日 14時00分00秒\n"
                         u"読書の予定 10進めた。\n"
                         u"退席しました。 2024年03月05日 18時30分00秒\n"
                         u"出席しました。 2024年13月06日 08時00分00秒\n"
                         u"出席しました。 2024年03月06日 09時00分00秒\n"_s;

// Gives one line of text for each row, so that a failed comparison prints something readable.
QStringList rowsOf(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells << model.index(r, c).data().toString();
        rows << cells.join(u" | "_s);
    }
    return rows;
}

QStringList headersOf(const QAbstractItemModel& model)
{
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    return headers;
}

// What a summary window needs, wired together. Member order matters: window is last and so
// destroyed first, while the store, clock and dialogs it was given still exist, and home comes
// before downloads, whose initial value is built from it. The path function captures this, so a
// Fixture must stay where it was built.
struct Fixture
{
    PrefStore store;
    // Noon on the last day of SmallLog, which makes that day "today" for the chart.
    FixedClock clock{QDateTime({2024, 3, 6}, {12, 0, 0})};
    ScriptedDialogs dialogs;
    QTemporaryDir home;
    std::optional<QString> downloads; // the folder; nothing: the desktop names none
    std::unique_ptr<SummaryWindow> window;

    explicit Fixture(const QString& log)
        : downloads(home.filePath(u"ダウンロード"_s))
    {
        // Stored before the window is built, so that the window's first reading finds the log.
        store.setText(Keys::ActivityLog, log);
        window = std::make_unique<SummaryWindow>(
            SummaryServices{store, clock, dialogs, [this](const QString& name) -> std::optional<QString> {
                                // Looked up at each call, so a test can change or clear downloads
                                // after the window exists.
                                if (!downloads)
                                    return std::nullopt;
                                return *downloads + u'/' + name;
                            }});
    }
    // Runs the event loop until the updater is idle, then asks for a summary as well, since idle
    // alone does not prove that one arrived. It returns false on a timeout, so callers put it in
    // QVERIFY.
    bool waitForSummary()
    {
        return QTest::qWaitFor([this] { return !window->updater().isBusy(); }) &&
               window->updater().hasSummary();
    }
    // Needs downloads to hold a value; it must not be called after a test has reset it.
    QString csvPath() const { return *downloads + u"/勤務集計.csv"_s; }
};

} // namespace

class SummaryWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }

    void showsTheDaysOfTheLog()
    {
        Fixture f(SmallLog);
        QCOMPARE(f.window->windowTitle(), u"勤務集計"_s);
        // The log is read on a worker: until it answers, the window says so and has nothing to save.
        QCOMPARE(f.window->unreadableLine()->text(), u"集計しています…"_s);
        QVERIFY(!f.window->exportButton()->isEnabled());

        QVERIFY(f.waitForSummary());
        QCOMPARE(f.window->unreadableLine()->text(), u"読み取れなかった行: 1"_s);
        QCOMPARE(f.window->unreadableLine()->toolTip(), u"活動記録の 8 行目"_s);
        QCOMPARE(headersOf(*f.window->table()->model()),
                 (QStringList{u"日付"_s, u"最初の出席"_s, u"最後の退席"_s, u"離席時間"_s, u"在席時間"_s,
                              u"読書の回数"_s}));
        // On 5 March 09:00 to 18:30 is 9:30, and the hour away from 12:00 to 13:00 leaves 8:30.
        // The open day has no departure, so its end and time present are dashes, while its time
        // away is a real 0:00.
        QCOMPARE(rowsOf(*f.window->table()->model()),
                 (QStringList{u"2024年03月05日（火） | 09:00 | 18:30 | 1:00 | 8:30 | 1"_s,
                              u"2024年03月06日（水） | 09:00 | — | 0:00 | — | 0"_s}));
        QCOMPARE(f.window->model()->index(1, WorkDayModel::Present).data(Qt::ToolTipRole).toString(),
                 u"退席の記録がありません"_s);
        QVERIFY(f.window->exportButton()->isEnabled());
        QVERIFY(f.dialogs.alerts.isEmpty());
    }

    void chartShowsTheLastThirtyDays()
    {
        Fixture f(SmallLog);
        QVERIFY(f.waitForSummary());
        const PresenceChart* chart = f.window->chart();
        // Today counts as one of the thirty, so the first day is 29 days back: 6 March to 29
        // February is 6 days, and 23 more lead to 6 February.
        QCOMPARE(chart->days().size(), 30);
        QCOMPARE(chart->days().first().date, QDate(2024, 2, 6));
        QCOMPARE(chart->days().last().date, QDate(2024, 3, 6)); // today, by the clock
        // The longest day is 8:30, which is past the 8 hours of a short scale and goes up to 10.
        QCOMPARE(chart->topHours(), 10);
        QCOMPARE(chart->accessibleName(), u"在席時間のグラフ"_s);
        // Only 5 March has a known time present, so it is the sum and the longest day at once. The
        // open day is told separately and not added as zero.
        QCOMPARE(chart->accessibleDescription(),
                 u"直近30日（2月6日〜3月6日）の在席時間。在席時間の分かる日は1日、合計 8:30、最長は3月5日の "
                 u"8:30。退席の記録がない日が1日あります。"_s);
        QCOMPARE(f.window->table()->accessibleName(), u"日ごとの勤務集計"_s);
    }

    // The last two rows both lack a time present; the flag alone tells a day with entries but no
    // 退席 from a day without entries. In the first row 7 * 3600 + 45 * 60 seconds reads as 7:45.
    void barTexts_data()
    {
        QTest::addColumn<PresenceDay>("day");
        QTest::addColumn<QString>("text");
        QTest::newRow("a day with its time present")
            << PresenceDay{QDate(2024, 3, 5), 7 * 3600 + 45 * 60, true} << u"3月5日（火） 在席 7:45"_s;
        QTest::newRow("a day without 退席")
            << PresenceDay{QDate(2024, 3, 9), std::nullopt, true} << u"3月9日（土） 退席の記録がありません"_s;
        QTest::newRow("a day without entries")
            << PresenceDay{QDate(2024, 3, 10), std::nullopt, false} << u"3月10日（日） 記録なし"_s;
    }
    void barTexts()
    {
        QFETCH(PresenceDay, day);
        QFETCH(QString, text);
        QCOMPARE(PresenceChart::barText(day), text);
    }

    void chartScaleFollowsTheLongestDay_data()
    {
        QTest::addColumn<qint64>("longest");
        QTest::addColumn<int>("top");
        QTest::newRow("no day") << qint64(0) << 8;
        QTest::newRow("a short day keeps 8 hours") << qint64(3 * 3600) << 8;
        // 9 hours and 1 minute no longer fits under 9, and the scale ends at 10.
        QTest::newRow("a long day rounds up to the next tick") << qint64(9 * 3600 + 60) << 10;
        // With ticks 4 hours apart, the first one at or above 17 is 20.
        QTest::newRow("past 16 hours the ticks are 4 hours") << qint64(17 * 3600) << 20;
    }
    void chartScaleFollowsTheLongestDay()
    {
        QFETCH(qint64, longest);
        QFETCH(int, top);
        PresenceChart chart;
        chart.setDays({PresenceDay{QDate(2024, 3, 5), longest, true}});
        QCOMPARE(chart.topHours(), top);
    }

    // Typing into the log while the window is open: the summary follows, read once for a burst
    // of changes, not once for each.
    void followsTheLogCoalesced()
    {
        Fixture f(SmallLog);
        QVERIFY(f.waitForSummary());
        // Attached after the first reading, so that it counts only what the changes below set off.
        QSignalSpy readings(&f.window->updater(), &SummaryUpdater::summaryReady);
        f.store.appendText(Keys::ActivityLog, u"着席しました。2024年03月06日 10時00分00秒\n"_s);
        for (int i = 0; i < 20; ++i)
            f.store.appendText(Keys::ActivityLog, u"メモ"_s);
        // The leading line break ends the line of joined メモ notes, so that the 退席 starts a line of
        // its own.
        f.store.appendText(Keys::ActivityLog, u"\n退席しました。 2024年03月06日 17時00分00秒\n"_s);
        // Busy before any event has run. This keeps waitForSummary from returning at once with the
        // old summary.
        QVERIFY(f.window->updater().isBusy());
        QVERIFY(f.waitForSummary());
        QCOMPARE(readings.size(), 1);
        // The 着席 at 10:00 ends no absence, so the time away stays 0:00 and 09:00 to 17:00 counts
        // as 8:00.
        QCOMPARE(rowsOf(*f.window->model()).last(),
                 u"2024年03月06日（水） | 09:00 | 17:00 | 0:00 | 8:00 | 0"_s);

        // Another key's change is not the log's.
        f.store.setText(Keys::NotesText, u"出席しました。 2024年03月07日 09時00分00秒\n"_s);
        // Can be asked at once, because a change of the log would already have made the updater
        // busy, as above.
        QVERIFY(!f.window->updater().isBusy());
    }

    // Rows that stay are updated in place, so the view keeps its place while the log grows.
    void rowsStayWhileTheLogGrows()
    {
        Fixture f(SmallLog);
        QVERIFY(f.waitForSummary());
        QSignalSpy resets(f.window->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(f.window->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(f.window->model(), &QAbstractItemModel::dataChanged);
        // The first line closes the open day in row 1 and the second begins a new day, so one row
        // changes and one is added.
        f.store.appendText(Keys::ActivityLog, u"退席しました。 2024年03月06日 17時00分00秒\n"
                                              u"出席しました。 2024年03月07日 09時00分00秒\n"_s);
        QVERIFY(f.waitForSummary());
        // A reset would make an attached view drop its selection and current cell.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changed.size(), 1);
        // Row 0 has the same values as before and must not be reported as changed.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(f.window->model()->rowCount(), 3);
    }

    void csvIsWrittenIntoDownloads()
    {
        Fixture f(SmallLog);
        QVERIFY(f.waitForSummary());
        QTest::mouseClick(f.window->exportButton(), Qt::LeftButton);
        // The file is read right after the click, without waiting, so the export has to finish
        // inside the click.
        QFile csv(f.csvPath());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // a spreadsheet reads it as UTF-8
        // Where the table shows a dash the file has an empty cell, and its times carry the full
        // date and seconds.
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 u"日付,最初の出席,最後の退席,離席時間,在席時間,読書の回数\r\n"
                 u"2024-03-05,2024-03-05 09:00:00,2024-03-05 18:30:00,1:00,8:30,1\r\n"
                 u"2024-03-06,2024-03-06 09:00:00,,0:00,,0\r\n"_s);
        QCOMPARE(f.window->statusLine()->text(), u"書き出しました: "_s + f.csvPath());
        QVERIFY(f.dialogs.alerts.isEmpty());
    }

    // A screen reader hears what the chart shows and can press "CSV出力".
    void throughTheAccessibilityInterfaces()
    {
        Fixture f(SmallLog);
        f.window->show();
        QVERIFY(f.waitForSummary());
        QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(f.window->chart());
        QVERIFY(chart);
        QCOMPARE(chart->text(QAccessible::Name), u"在席時間のグラフ"_s);
        // The start is enough here; chartShowsTheLastThirtyDays compares the whole description.
        QVERIFY(
            chart->text(QAccessible::Description).startsWith(u"直近30日（2月6日〜3月6日）の在席時間。"_s));
        QAccessibleInterface* unreadable = QAccessible::queryAccessibleInterface(f.window->unreadableLine());
        QCOMPARE(unreadable->text(QAccessible::Name), u"読み取れなかった行: 1"_s);

        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(f.window->exportButton());
        QCOMPARE(button->text(QAccessible::Name), u"CSV出力"_s);
        // Pressed through the action interface, as assistive software does, with no mouse event
        // involved.
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.csvPath()), 60000); // Qt's press animates the click first
    }

    void csvFailureIsTold_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no downloads folder") << u"none"_s;
        QTest::newRow("downloads is a file") << u"file"_s;
    }
    void csvFailureIsTold()
    {
        QFETCH(QString, fault);
        Fixture f(SmallLog);
        QVERIFY(f.waitForSummary());
        if (fault == u"none") {
            // From here on the window's path function returns nothing, as if the desktop named no
            // downloads folder.
            f.downloads.reset();
        } else {
            // Nothing has created the downloads folder yet, so opening the path for writing puts
            // an empty file in its place.
            QFile blocker(*f.downloads);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        f.window->exportCsv();
        QCOMPARE(f.dialogs.alerts.size(), 1);
        if (fault == u"none") {
            QCOMPARE(f.dialogs.alerts.first(),
                     u"CSVを保存できません。ダウンロードフォルダが見つかりません。"_s);
        } else {
            // The message goes on after the path with a reason that is not fixed here, so only its
            // start is compared.
            QVERIFY2(
                f.dialogs.alerts.first().startsWith(u"CSVを保存できませんでした。\n"_s + f.csvPath() + u'\n'),
                qPrintable(f.dialogs.alerts.first()));
            // The blocking file must not have been swapped for a folder to make room for the
            // export.
            QVERIFY(QFileInfo(*f.downloads).isFile());
        }
        // No success may be announced beside the alert.
        QCOMPARE(f.window->statusLine()->text(), QString());
        // Without a folder the home stays empty; otherwise it holds just the blocking file. A
        // folder or temporary file made on the way would raise the count.
        QCOMPARE(QDir(f.home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(),
                 fault == u"none" ? 0 : 1);
    }
};

QTEST_MAIN(SummaryWindowTest)
#include "summarywindow_test.moc"
