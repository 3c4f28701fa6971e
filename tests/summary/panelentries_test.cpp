// The panel and the work-time summary share the log's words (base/entrywords.h): every entry
// button writes a line that the summary reads as that entry's kind. The rows come from the table
// itself, so a button added there is covered here at once, and a button the summary did not read
// would fail here; the words themselves are asserted as literals in panel.buttonview and
// summary.worksummary.
#include "base/entrywords.h"
#include "base/prefstore.h"
#include "dircheck/directorycheckflow.h"
#include "panel/buttonview.h"
#include "summary/worksummary.h"

#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QPushButton>
#include <QTest>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QDate Day{2024, 3, 5};

QDateTime at(int hour, int minute = 0)
{
    return QDateTime(Day, QTime(hour, minute));
}

QString describe(const WorkDay& day)
{
    auto when = [](const QDateTime& t) { return t.isValid() ? t.toString(u"yyyy-MM-dd HH:mm"_s) : u"—"_s; };
    return day.date.toString(u"yyyy-MM-dd"_s) + u": "_s + when(day.firstArrival) + u" → "_s +
           when(day.lastDeparture) + u", away "_s + QString::number(day.awaySeconds) + u" s, present "_s +
           (day.presentSeconds ? QString::number(*day.presentSeconds) + u" s"_s : u"—"_s) + u", "_s +
           QString::number(day.readings) + u" readings"_s;
}

// Around the button's line (written at 09:00), the lines that make its kind show in the day's
// sums, and the day they sum up to.
struct Setting
{
    QString before;
    QString after;
    WorkDay day;
};

Setting settingFor(EntryKind kind)
{
    const QString arrive = u"出席しました。 2024年03月05日 08時00分00秒\n"_s;
    const QString away = u"離席しました。2024年03月05日 08時30分00秒\n"_s;
    const QString leave = u"退席しました。 2024年03月05日 18時00分00秒\n"_s;
    switch (kind) {
    case EntryKind::Arrival: // the session begins at 09:00
        return {{}, leave, {Day, at(9), at(18), 0, 9 * 3600, 0}};
    case EntryKind::Departure: // it ends at 09:00
        return {arrive, {}, {Day, at(8), at(9), 0, 3600, 0}};
    case EntryKind::Seated: // back at 09:00 from 08:30
        return {arrive + away, leave, {Day, at(8), at(18), 1800, 10 * 3600 - 1800, 0}};
    case EntryKind::Away: // away from 09:00 to the end
        return {arrive, leave, {Day, at(8), at(18), 9 * 3600, 3600, 0}};
    case EntryKind::Reading: // one reading, on a day without a session
        return {{}, {}, {Day, {}, {}, 0, std::nullopt, 1}};
    }
    return {};
}

} // namespace

class PanelEntriesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Timestamps are local time; this is about the words, not daylight saving.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }

    void summaryReadsEveryButtonsLineAsItsKind_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(EntryWords::count); ++i)
            QTest::newRow(EntryWords::all[i].label.toString().toUtf8().constData()) << i;
    }
    void summaryReadsEveryButtonsLineAsItsKind()
    {
        QFETCH(int, row);
        const EntryWord& entry = EntryWords::all[row];
        const Setting setting = settingFor(entry.kind);

        PrefStore store;
        FixedClock clock{at(9)};
        FakeHostInfo host;
        RecordingUrlOpener urls;
        ScriptedDialogs dialogs;
        DirectoryCheckFlow check;
        QStringList opened;
        ButtonView panel(
            {store, clock, host, urls, dialogs, check, [&opened](const QString& id) { opened << id; }, {}});
        panel.show();
        store.setText(Keys::ActivityLog, setting.before);
        QPushButton* button = nullptr;
        for (QPushButton* b : panel.findChildren<QPushButton*>()) {
            if (b->text() == entry.label)
                button = b;
        }
        QVERIFY2(button, "the panel shows a button for every entry");
        QTest::mouseClick(button, Qt::LeftButton);
        store.appendText(Keys::ActivityLog, setting.after);

        const QString log = store.text(Keys::ActivityLog);
        QCOMPARE(log, setting.before + entry.message + u"2024年03月05日 09時00分00秒\n"_s + setting.after);
        QCOMPARE(opened, entry.window.isEmpty() ? QStringList() : QStringList{entry.window.toString()});
        const WorkSummary summary = summarizeLog(log);
        QCOMPARE(summary.unreadable, 0);
        QCOMPARE(summary.days.size(), 1);
        QCOMPARE(describe(summary.days.front()), describe(setting.day));
        QVERIFY(summary.days.front() == setting.day);
    }
};

QTEST_MAIN(PanelEntriesTest)
#include "panelentries_test.moc"
