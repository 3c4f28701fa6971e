#include "settings/settingsview.h"

#include "settings/prefcheckbox.h"

#include <QIcon>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tab view asks for its largest size first and the window opens at it. Its height follows
// the window, not the width of a wrapped label inside it.
class TabView : public QTabWidget
{
public:
    using QTabWidget::QTabWidget;
    QSize sizeHint() const override { return maximumSize(); }
    bool hasHeightForWidth() const override { return false; }
};

struct ChecklistItem
{
    const char16_t* field;
    IntKey key;
    const char16_t* label;
};

constexpr ChecklistItem checklist[] = {
    {u"intToggle2", Keys::Toggle2, u"映画"},       {u"intToggle3", Keys::Toggle3, u"アニメ"},
    {u"intToggle4", Keys::Toggle4, u"チャット型"}, {u"intToggle5", Keys::Toggle5, u"自律型"},
    {u"intToggle6", Keys::Toggle6, u"座席"},       {u"intToggle7", Keys::Toggle7, u"磁気"},
    {u"intToggle8", Keys::Toggle8, u"ブランド"},
};

// Linux windows have no subtitle line, so the tab's subtitle joins the title.
const QString tabTitles[] = {u"Setting — 設定"_s, u"Checklist — チェック"_s};

// The desktop's icon where its theme has one, else the one bundled with the program.
QIcon themedIcon(const QStringList& names, const QString& bundled)
{
    for (const QString& name : names) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return QIcon(bundled);
}

} // namespace

SettingsView::SettingsView(PrefStore& store, QWidget* parent)
    : QWidget(parent)
    , m_tabs(new TabView(this))
{
    m_tabs->setMinimumSize(100, 100);
    m_tabs->setMaximumSize(200, 500);
    m_tabs->addTab(buildSettingTab(store),
                   themedIcon({u"preferences-system"_s, u"emblem-system"_s}, u":/settings/gear.svg"_s),
                   u"設定"_s);
    m_tabs->addTab(buildChecklistTab(store),
                   themedIcon({u"view-task"_s, u"checkbox"_s}, u":/settings/checklist.svg"_s), u"チェック"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs, 0, Qt::AlignCenter);

    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsView::showTitleOf);
    showTitleOf(m_tabs->currentIndex());
}

QWidget* SettingsView::buildSettingTab(PrefStore& store)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* append = new PrefCheckBox(store, Keys::AppendOnLoad, u"追加読込（テキストファイル）"_s);
    append->setObjectName(u"intToggle0"_s);
    layout->addWidget(append, 0, Qt::AlignCenter);
    return page;
}

QWidget* SettingsView::buildChecklistTab(PrefStore& store)
{
    // The column sits in the middle of the page; its rows line up on the leading edge.
    auto* column = new QWidget;
    column->setObjectName(u"checklist"_s);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(new QLabel(u"気になる用語(順不同)"_s), 0, Qt::AlignLeading);
    for (const ChecklistItem& item : checklist) {
        auto* box = new PrefCheckBox(store, item.key, QString::fromUtf16(item.label));
        box->setObjectName(QString::fromUtf16(item.field));
        rows->addWidget(box, 0, Qt::AlignLeading);
    }

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(column, 0, Qt::AlignCenter);
    return page;
}

void SettingsView::showTitleOf(int tab)
{
    if (tab >= 0 && tab < int(std::size(tabTitles)))
        setWindowTitle(tabTitles[tab]);
}
