#include "buttonview.h"

#include "activityentries.h"
#include "boundtextedit.h"
#include "clock.h"
#include "dialogs.h"
#include "directorycheckflow.h"
#include "dropshadow.h"
#include "hostinfo.h"
#include "picturelabelbutton.h"
#include "prefstore.h"
#include "urlopener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

struct ButtonView::EntryButton
{
    QString label;
    QString message;
    bool refreshesClock;
    QString opensWindow; // empty: opens nothing
};

namespace {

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
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

ButtonView::ButtonView(const PanelServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_now(services.clock.now())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildHeader());

    m_log = new BoundTextEdit(m_services.store, Keys::ActivityLog, this);
    describe(m_log, u"活動記録"_s, u"読書を行なう"_s);
    castEditorShadow(m_log);
    // Room on the right and below, so that the shadow cast there is not cut off by the window.
    auto* logRow = new QHBoxLayout;
    logRow->setContentsMargins(8, 0, 14, 14);
    logRow->addWidget(m_log);
    layout->addLayout(logRow, 1);

    layout->addWidget(buildButtonColumn());
    setFontSize(14);

    m_check = new DirectoryCheckFlow(this);
    connect(m_check, &DirectoryCheckFlow::labelsChanged, this, [this] {
        m_label6->setText(m_check->label6());
        m_label7->setText(m_check->label7());
    });
    m_label6->setText(m_check->label6());
    m_label7->setText(m_check->label7());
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

    auto* sliderRow = new QHBoxLayout;
    auto* sliderLabel = new QLabel(u"Font Size"_s, header);
    m_slider = new QSlider(Qt::Horizontal, header);
    m_slider->setRange(10, 40);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setValue(14);
    sliderLabel->setBuddy(m_slider);
    describe(m_slider, u"Font Size"_s, u"フォントサイズを変更できます"_s);
    connect(m_slider, &QSlider::valueChanged, this, &ButtonView::setFontSize);
    sliderRow->addWidget(sliderLabel);
    sliderRow->addWidget(m_slider, 1);
    layout->addLayout(sliderRow);

    m_sizeText = centredLine(header);
    layout->addWidget(m_sizeText);

    refreshHeader();
    return header;
}

QWidget* ButtonView::buildButtonColumn()
{
    static const EntryButton entries[] = {
        {u"出席🐱🐦"_s, u"出席しました。 "_s, true, {}},
        {u"退席🐱🐦"_s, u"退席しました。 "_s, true, {}},
        {u"着席🐱🐦"_s, u"着席しました。"_s, true, {}},
        {u"離席🐱🐦"_s, u"離席しました。"_s, false, {}},
        {u"読書🐱🐦"_s, u"読書を予定しました。"_s, true, u"1"_s},
        {u"読書など🐱🐦"_s, u"読書などを予定しました。"_s, true, u"2"_s},
    };
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignHCenter);

    auto addButton = [&](const QString& label, auto action) {
        auto* button = new PictureLabelButton(label, column);
        describe(button, label);
        connect(button, &QPushButton::clicked, this, action);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    };
    for (const EntryButton& entry : entries)
        addButton(entry.label, [this, &entry] { writeEntry(entry); });
    addButton(u"辞書コーナー"_s, [this] { lookUpDictionary(); });
    addButton(u"しおり"_s, [this] { m_services.openWindow(u"3"_s); });
    static const EntryButton pdfReading{u"PDF読書"_s, u"PDF読書を予定しました。"_s, true, u"4"_s};
    addButton(pdfReading.label, [this] { writeEntry(pdfReading); });
    addButton(u"PDF出力"_s, [this] { report(); });
    addButton(u"ディレクトリチェック起動"_s, [this] { startDirectoryCheck(); });

    m_label6 = centredLine(column);
    m_label7 = centredLine(column);
    for (QLabel* line : {m_label6, m_label7}) {
        line->setWordWrap(true);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(line);
    }
    m_storeWarning = centredLine(column);
    m_storeWarning->setWordWrap(true);
    m_storeWarning->setStyleSheet(u"color: #b00020;"_s);
    m_storeWarning->hide();
    layout->addWidget(m_storeWarning);
    layout->addStretch(1);
    return column;
}

void ButtonView::refreshClock()
{
    m_now = m_services.clock.now();
    m_clockLine->setText(ActivityEntries::formatTimestamp(m_now));
}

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

void ButtonView::showEvent(QShowEvent* event)
{
    // The appearance step: the names are read each time the panel is put on screen.
    m_hostName = ActivityEntries::hostNameOrAdvice(m_services.host.hostName());
    m_userName = m_services.host.userName();
    refreshHeader();
    QWidget::showEvent(event);
}

void ButtonView::writeEntry(const EntryButton& button)
{
    if (button.refreshesClock)
        refreshClock();
    m_services.store.appendText(Keys::ActivityLog, ActivityEntries::entryLine(button.message, m_now));
    if (!button.opensWindow.isEmpty())
        m_services.openWindow(button.opensWindow);
}

void ButtonView::lookUpDictionary()
{
    if (!m_services.urls.openUrl(ActivityEntries::dictionaryUrl()))
        m_services.urls.openUrl(ActivityEntries::dictionaryWebSearchUrl());
}

void ButtonView::report()
{
    refreshClock();
    m_services.store.appendText(Keys::ActivityLog, ActivityEntries::reportClosingText(m_hostName, m_userName));
    savePDF(u"作業日報"_s);
}

void ButtonView::savePDF(const QString& fileName)
{
    if (m_services.exportPdf)
        m_services.exportPdf(m_services.store.text(Keys::ActivityLog), fileName);
}

void ButtonView::setFontSize(int points)
{
    m_fontSize = points;
    m_sizeText->setText(QString::number(points) + u" pt"_s);
    QFont font = m_log->font();
    font.setPointSizeF(points);
    m_log->setFont(font);
    if (m_slider->value() != points)
        m_slider->setValue(points);
}

QString ButtonView::label6() const
{
    return m_check->label6();
}

QString ButtonView::label7() const
{
    return m_check->label7();
}

std::optional<QString> ButtonView::selectDirectory()
{
    return m_services.dialogs.chooseFolder(
        {u"対象ディレクトリを選択してください"_s, u"処理するディレクトリを選択してください"_s});
}

void ButtonView::startDirectoryCheck()
{
    m_check->startDirectoryCheck([this] { return selectDirectory(); });
}

void ButtonView::shutdown()
{
    if (m_check)
        m_check->shutdown();
}

void ButtonView::setStoreProblem(const QString& problem)
{
    m_storeWarning->setVisible(!problem.isEmpty());
    m_storeWarning->setText(
        problem.isEmpty() ? QString()
                          : u"記録を保存できません（%1）。入力した内容はこのまま保持し、保存を再試行しています。"_s.arg(problem));
}
