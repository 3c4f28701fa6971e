/*
 * Builds the summary window and keeps its chart, table and count of unreadable lines in step with
 * the log. The constructor lays out the widgets and starts the updater, which reads the log on a
 * worker and hands each result to showSummary. That fills the model and the chart and enables the
 * export button. exportCsv then writes what the model holds at that moment, without reading the
 * log again.
 */
#include "summary/summarywindow.h"

#include "base/clock.h"
#include "base/dialogs.h"
#include "summary/presencechart.h"
#include "summary/summarycsv.h"
#include "summary/summaryupdater.h"
#include "summary/workdaymodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QString linesList(const WorkSummary& summary)
{
    if (summary.unreadable == 0)
        return {};
    QStringList numbers;
    for (qsizetype line : summary.unreadableLines)
        numbers << QString::number(line);
    QString text = u"活動記録の "_s + numbers.join(u"、"_s) + u" 行目"_s;
    // The list of line numbers stops at a fixed maximum while the count goes on, so ほか says that
    // there are more lines than those named.
    if (summary.unreadable > summary.unreadableLines.size())
        text += u"ほか"_s;
    return text;
}

} // namespace

// m_services is a copy, but it holds references: the store, the clock and the dialogs must outlive
// the window.
SummaryWindow::SummaryWindow(const SummaryServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_updater(new SummaryUpdater(services.store, this))
{
    setWindowTitle(u"勤務集計"_s);
    auto* layout = new QVBoxLayout(this);

    auto* chartTitle = new QLabel(u"在席時間（直近30日）"_s, this);
    layout->addWidget(chartTitle);
    m_chart = new PresenceChart(this);
    chartTitle->setBuddy(m_chart);
    layout->addWidget(m_chart);

    m_unreadable = new QLabel(u"集計しています…"_s, this);
    m_unreadable->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_unreadable);

    m_model = new WorkDayModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(u"日ごとの勤務集計"_s);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    // Every date is as wide as this one. Sized once rather than to the contents, which the header
    // measures only when it lays out, not when the first rows arrive from the worker.
    QHeaderView* header = m_table->horizontalHeader();
    // Needs the model set above, since the header has no sections without one. This call sets the
    // mode of every section, so the exception for the date column has to follow it.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(WorkDayModel::Date, QHeaderView::Interactive);
    header->resizeSection(
        WorkDayModel::Date,
        m_table->fontMetrics().horizontalAdvance(WorkDayModel::dateText(QDate(2000, 12, 20))) +
            4 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16);
    layout->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout;
    m_export = new QPushButton(u"CSV出力"_s, this);
    m_export->setAccessibleName(u"CSV出力"_s);
    m_export->setToolTip(u"この表をダウンロードフォルダの「勤務集計.csv」に書き出します"_s);
    m_export->setAccessibleDescription(m_export->toolTip());
    // Stays off until the first summary arrives, so that an empty table is not exported while the
    // log is still being read.
    m_export->setEnabled(false);
    connect(m_export, &QPushButton::clicked, this, &SummaryWindow::exportCsv);
    bottom->addWidget(m_export);
    m_status = new QLabel(this);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setWordWrap(true);
    bottom->addWidget(m_status, 1);
    layout->addLayout(bottom);

    connect(m_updater, &SummaryUpdater::summaryReady, this, &SummaryWindow::showSummary);
    // An empty summary still yields one entry per day, so the chart shows its full range of dates
    // before the first result.
    m_chart->setDays(presenceByDay(WorkSummary{}, m_services.clock.now().date()));
    m_updater->start();
    resize(860, 720);
}

SummaryWindow::~SummaryWindow() = default;

void SummaryWindow::showSummary(const WorkSummary& summary)
{
    m_model->setDays(summary.days);
    // Today is asked for anew with each summary, so a window left open past midnight moves its
    // chart on at the next change to the log.
    m_chart->setDays(presenceByDay(summary, m_services.clock.now().date()));
    m_unreadable->setText(u"読み取れなかった行: "_s + QString::number(summary.unreadable));
    m_unreadable->setToolTip(linesList(summary));
    m_unreadable->setAccessibleDescription(m_unreadable->toolTip());
    m_export->setEnabled(true);
    // The latest days are what one looks for: at the bottom, brought into view once.
    if (!m_scrolled && m_model->rowCount() > 0) {
        m_table->scrollToBottom();
        // Set only once there are rows: a log that starts out empty still gets its scroll later,
        // and after that the user's own position is kept.
        m_scrolled = true;
    }
}

void SummaryWindow::exportCsv()
{
    const QString name = SummaryCsvFileName.toString();
    // An empty std::function throws when called, so a missing downloadsFile is treated like a
    // missing folder.
    const std::optional<QString> path =
        m_services.downloadsFile ? m_services.downloadsFile(name) : std::nullopt;
    if (!path) {
        m_services.dialogs.alert(u"CSVを保存できません。ダウンロードフォルダが見つかりません。"_s);
        return;
    }
    // Only the days are filled in, as summaryCsv reads nothing else of the summary.
    WorkSummary shown;
    shown.days = m_model->days();
    const CsvWriteResult result = writeFileAtomically(*path, summaryCsv(shown));
    if (!result.written) {
        // Removes the message of an earlier successful export, which would contradict the alert.
        m_status->clear();
        m_services.dialogs.alert(u"CSVを保存できませんでした。"_s, result.path + u'\n' + result.error);
        return;
    }
    m_status->setText(u"書き出しました: "_s + result.path);
}
