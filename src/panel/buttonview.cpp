#include "panel/buttonview.h"

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/directorycheck.h"
#include "base/entrywords.h"
#include "base/hostinfo.h"
#include "base/prefstore.h"
#include "base/urlopener.h"
#include "panel/activityentries.h"
#include "ui/boundtextedit.h"
#include "ui/dropshadow.h"
#include "ui/fontsizecontrol.h"
#include "ui/lateselection.h"
#include "ui/picturelabelbutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tooltip doubles as the accessible description, so assistive tools get the same hint as the
// mouse.
void describe(QWidget* widget, const QString& name, const QString& tooltip = {})
{
    widget->setAccessibleName(name);
    if (!tooltip.isEmpty()) {
        widget->setToolTip(tooltip);
        widget->setAccessibleDescription(tooltip);
    }
}

QLabel* centredLine(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    selectableAfterFirstPaint(*label);
    return label;
}

// What the list of a check's findings still lacks, for the tooltip and "詳細"; empty when it is all.
QString listingState(DirectoryCheck::Listing listing)
{
    switch (listing) {
    case DirectoryCheck::Listing::Complete:
        break;
    case DirectoryCheck::Listing::Looking:
        return u"ほかにも調べています…"_s;
    case DirectoryCheck::Listing::Stopped:
        return u"調べるのを途中でやめました。ほかにもあるかもしれません。"_s;
    }
    return {};
}

} // namespace

ButtonView::ButtonView(const PanelServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_now(services.clock.now())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The stack, in its order, scrolls as one when the window is lower than it (a laptop's screen,
    // a large one at twice the scale); a taller window gives the log the room.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"panelScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(buildHeader());

    m_log = new BoundTextEdit(m_services.store, Keys::ActivityLog, this, BoundTextEdit::Extent::FromEnd);
    describe(m_log, u"活動記録"_s, u"読書を行なう"_s);
    castEditorShadow(m_log);
    // However low the window, the log shows a few lines: below that the panel scrolls instead.
    m_log->setMinimumHeight(5 * fontMetrics().lineSpacing());
    // Its preferred height counts for nothing: in a low window the log yields down to its least
    // height before anything has to scroll.
    m_log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Room on the right and below, so that the shadow cast there is not cut off by the window.
    auto* logRow = new QHBoxLayout;
    logRow->setContentsMargins(8, 0, 14, 14);
    logRow->addWidget(m_log);
    stack->addLayout(logRow, 1);

    stack->addWidget(buildButtonColumn());
    scroll->setWidget(content);
    // Above the stack and outside what scrolls: a warning is on screen whatever the window's
    // height and wherever the panel is scrolled to. Built last, so that the header's lines stay
    // the panel's first labels.
    layout->addWidget(buildWarnings());
    layout->addWidget(scroll, 1);
    setFontSize(14);

    DirectoryCheck& check = m_services.directoryCheck;
    auto showCheck = [this, &check] {
        m_label6->setText(check.label6());
        m_label7->setText(check.label7());
        // Where the check found what it reports, for a user who started the program from the
        // desktop and sees no standard output: the first few on the line, all under "詳細".
        // The result comes at the first finding; the check then goes on looking for the rest.
        const QStringList found = check.findings();
        constexpr qsizetype onTheLine = 10;
        QString tip = found.mid(0, onTheLine).join(u'\n');
        if (check.findingCount() > std::min(onTheLine, found.size()))
            tip += u"\nほか %1 件"_s.arg(check.findingCount() - std::min(onTheLine, found.size()));
        const QString state = listingState(check.listing());
        if (!state.isEmpty())
            tip += u'\n' + state;
        m_label7->setToolTip(found.isEmpty() ? check.failureReason() : tip);
        m_findings->setVisible(check.findingCount() > 0);
    };
    connect(&check, &DirectoryCheck::labelsChanged, this, showCheck);
    connect(&check, &DirectoryCheck::findingsChanged, this, showCheck);
    showCheck();
}

ButtonView::~ButtonView()
{
    shutdown();
}

QWidget* ButtonView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setAlignment(Qt::AlignHCenter);

    m_clockLine = centredLine(header);
    layout->addWidget(m_clockLine);
    auto* refresh = new QPushButton(u"更新"_s, header);
    describe(refresh, u"更新"_s);
    connect(refresh, &QPushButton::clicked, this, &ButtonView::refreshClock);
    layout->addWidget(refresh, 0, Qt::AlignHCenter);

    for (QLabel** line : {&m_computerLine, &m_zoneIdLine, &m_zoneNameLine, &m_loginLine, &m_currencyLine}) {
        *line = centredLine(header);
        layout->addWidget(*line);
    }
    auto* greeting = centredLine(header);
    greeting->setText(u"今日も読書を始めましょう🐱🐦"_s);
    layout->addWidget(greeting);

    m_fontSize = new FontSizeControl(FontSizeControl::SizeText::Below, header);
    connect(m_fontSize, &FontSizeControl::pointsChanged, this, &ButtonView::setFontSize);
    layout->addWidget(m_fontSize);

    // The lines are filled in when the panel is shown (showEvent), where the names are read: not
    // here as well, which would read the zone, the login and the locale twice before the first
    // frame.
    return header;
}

QWidget* ButtonView::buildButtonColumn()
{
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignHCenter);

    auto addButton = [&](const QString& label, auto action) {
        auto* button = new PictureLabelButton(label, column);
        describe(button, label);
        connect(button, &QPushButton::clicked, this, action);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    for (const EntryWord& entry : EntryWords::all) {
        // The panel's own buttons stand between the entries and the one that opens the PDF window.
        if (&entry == EntryWords::opening(u"4")) {
            addButton(u"辞書コーナー"_s, [this] { lookUpDictionary(); });
            addButton(u"しおり"_s, [this] { m_services.openWindow(u"3"_s); });
        }
        m_entryButtons.append(addButton(entry.label.toString(), [this, &entry] { writeEntry(entry); }));
    }
    addButton(u"PDF出力"_s, [this] { report(); });
    addButton(u"ディレクトリチェック起動"_s, [this] { startDirectoryCheck(); });

    m_label6 = centredLine(column);
    m_label7 = centredLine(column);
    for (QLabel* line : {m_label6, m_label7}) {
        line->setWordWrap(true);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(line);
    }
    // Under the result line, while the last check found something.
    m_findings = new QPushButton(u"詳細"_s, column);
    describe(m_findings, u"詳細"_s, u"ディレクトリチェックで見つかった場所を一覧にします"_s);
    connect(m_findings, &QPushButton::clicked, this, &ButtonView::showDirectoryCheckFindings);
    m_findings->hide();
    layout->addWidget(m_findings, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return column;
}

// The store's warning, then the others', in a bar that is hidden while neither is shown.
QWidget* ButtonView::buildWarnings()
{
    m_warnings = new QWidget(this);
    m_warnings->setObjectName(u"warnings"_s);
    m_warnings->setAttribute(Qt::WA_StyledBackground);
    m_warnings->setStyleSheet(u"#warnings { background: #fdecee; } QLabel { color: #b00020; }"_s);
    auto* layout = new QVBoxLayout(m_warnings);
    layout->setContentsMargins(8, 6, 8, 6);
    m_storeWarning = centredLine(m_warnings);
    m_warningLine = centredLine(m_warnings);
    for (QLabel* line : {m_storeWarning, m_warningLine}) {
        line->setWordWrap(true);
        line->hide();
        layout->addWidget(line);
    }
    m_warnings->hide();
    return m_warnings;
}

void ButtonView::showWarning(QLabel* line, const QString& text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
    m_warnings->setVisible(!m_storeWarning->isHidden() || !m_warningLine->isHidden());
    keepWarningsWhole();
}

// The window's least height does not follow how its wrapped lines fold at the panel's width; the
// bar asks for that height itself, and the stack below scrolls in what is left.
void ButtonView::keepWarningsWhole()
{
    if (!m_warnings->isHidden())
        m_warnings->setMinimumHeight(m_warnings->heightForWidth(width()));
}

void ButtonView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    keepWarningsWhole();
}

void ButtonView::refreshClock()
{
    m_now = m_services.clock.now();
    refreshHeader();
}

// The header is built anew whenever the panel changes: after "更新" and after every entry the
// zone, login and currency lines say what holds now (a user may travel or change locale mid-day).
// Reading them costs microseconds, nothing a keystroke or an appended line would notice.
void ButtonView::refreshHeader()
{
    m_clockLine->setText(ActivityEntries::formatTimestamp(m_now));
    const ActivityEntries::HeaderLines lines = ActivityEntries::headerLines(m_services.host, m_hostName);
    m_computerLine->setText(lines.computer);
    m_zoneIdLine->setText(lines.zoneId);
    m_zoneNameLine->setText(lines.zoneName);
    m_loginLine->setText(lines.login);
    m_currencyLine->setText(lines.currency);
}

// m_hostName may end up holding the advice text instead of a name, and a report is then signed
// with it. The clock is not read here, so the time shown stays that of the last refresh.
void ButtonView::showEvent(QShowEvent* event)
{
    // The appearance step: the names are read each time the panel is put on screen.
    m_hostName = ActivityEntries::hostNameOrAdvice(m_services.host.hostName());
    m_userName = m_services.host.userName();
    refreshHeader();
    QWidget::showEvent(event);
}

void ButtonView::writeEntry(const EntryWord& entry)
{
    if (entry.clock == EntryClock::Refreshed)
        m_now = m_services.clock.now();
    m_services.store.appendText(Keys::ActivityLog, ActivityEntries::entryLine(entry.message, m_now));
    refreshHeader();
    if (!entry.window.isEmpty())
        m_services.openWindow(entry.window.toString());
}

void ButtonView::lookUpDictionary()
{
    const QString web = ActivityEntries::dictionaryWebSearchUrl();
    m_services.urls.openUrlOr(ActivityEntries::dictionaryUrl(), web, [this, web] {
        m_services.dialogs.alert(
            u"辞書もウェブブラウザも見つからないため、「デスクトップメタファー」を引けませんでした。"_s,
            // Readable, not percent-encoded: a browser takes it as it is.
            u"次のアドレスをコピーして、ブラウザで開いてください。\n%1"_s.arg(QUrl(web).toDisplayString()));
    });
}

void ButtonView::report()
{
    // The closing lines carry no time of their own; this brings the header's clock up to the
    // moment of the report.
    refreshClock();
    m_services.store.appendText(Keys::ActivityLog,
                                ActivityEntries::reportClosingText(m_hostName, m_userName));
    // Must follow the append: savePDF() exports the text that the store holds at that moment, and
    // the closing lines belong in it.
    savePDF(u"作業日報"_s);
}

void ButtonView::savePDF(const QString& fileName)
{
    // With no exporter set nothing is produced, but the closing lines that report() appended stay
    // in the log.
    if (m_services.exportPdf)
        m_services.exportPdf(m_services.store.text(Keys::ActivityLog), fileName);
}

// Serves both the constructor and the font size control, and keeps the control's display and the
// log's font on one value.
void ButtonView::setFontSize(int points)
{
    m_fontSize->showPoints(points);
    setEditorFont(m_log, points);
}

double ButtonView::fontSize() const
{
    // The slider holds the size; the view keeps no copy that could drift from it.
    return m_fontSize->slider()->value();
}

QString ButtonView::label6() const
{
    return m_services.directoryCheck.label6();
}

QString ButtonView::label7() const
{
    return m_services.directoryCheck.label7();
}

std::optional<QString> ButtonView::selectDirectory()
{
    return m_services.dialogs.chooseFolder(
        {u"対象ディレクトリを選択してください"_s, u"処理するディレクトリを選択してください"_s});
}

void ButtonView::startDirectoryCheck()
{
    // The folder dialog is passed as a callback, so the check decides whether and when the user is
    // asked.
    m_services.directoryCheck.startDirectoryCheck([this] { return selectDirectory(); });
}

void ButtonView::showDirectoryCheckFindings()
{
    const DirectoryCheck& check = m_services.directoryCheck;
    const QStringList found = check.findings();
    QString message = u"ディレクトリチェックで見つかった場所: %1 件"_s.arg(check.findingCount());
    if (check.findingCount() > found.size())
        message += u"（最初の %1 件を表示しています）"_s.arg(found.size());
    const QString state = listingState(check.listing());
    if (!state.isEmpty())
        message += u'\n' + state;
    m_services.dialogs.showList(message, found);
}

// The destructor calls this as well, so an earlier call makes the check's shutdown() run a second
// time.
void ButtonView::shutdown()
{
    m_services.directoryCheck.shutdown();
}

void ButtonView::setWarningLine(const QString& line)
{
    showWarning(m_warningLine, line);
}

void ButtonView::setStoreProblem(const QString& problem, StoreProblem kind)
{
    QString line;
    if (problem.isEmpty())
        line = QString();
    else if (kind == StoreProblem::UnreadAtStart)
        line = u"起動時に記録ファイルを読み込めませんでした（%"
               u"1）。記録ファイルの内容を守るため、今回は保存しません。"
               u"原因を取り除いてから Ostrelin を起動し直してください。"_s.arg(problem);
    else
        line = u"記録を保存できません（%1）。入力した内容はこのまま保持し、保存を再試行しています。"_s.arg(
            problem);
    showWarning(m_storeWarning, line);
}
