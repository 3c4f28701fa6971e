#include "reading/bookmarkwindow.h"

#include "base/myapp.h"

#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QFont headlineFont(QFont font)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.3);
    else
        font.setPixelSize(qRound(font.pixelSize() * 1.3));
    font.setBold(true);
    return font;
}

} // namespace

BookmarkWindow::BookmarkWindow(myApp& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setWindowTitle(u"しおり"_s);
    auto* outer = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setFixedWidth(TabWidth);
    auto* tab = new QWidget(m_tabs);
    m_tabs->addTab(tab, u"マイしおり"_s);
    outer->addWidget(m_tabs, 1, Qt::AlignHCenter);

    m_field = new QLineEdit(tab);
    m_field->setPlaceholderText(u"マイしおり"_s);
    m_field->setAccessibleName(u"マイしおり"_s);
    // The note is a place in a book, not prose: no word suggestions.
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText);

    m_heading = new QLabel(tab);
    m_heading->setTextFormat(Qt::PlainText); // the note verbatim, markup and all
    m_heading->setFont(headlineFont(m_heading->font()));
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* stack = new QVBoxLayout(tab);
    stack->addStretch(1);
    stack->addWidget(m_field);
    stack->addWidget(m_heading);
    stack->addStretch(1);

    // textChanged, not textEdited: an accessibility client's set, insert or delete goes through
    // setText(), which textEdited never reports. The guard keeps the stored value shown in the
    // field from being stored again.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_following)
            m_state.setSiorifield(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &BookmarkWindow::submit);
    connect(&m_state.store(), &PrefStore::textEdited, this, [this](const QString& key) {
        if (key == Keys::Bookmark.name)
            follow();
    });
    follow();
    resize(TabWidth + 40, 220);
}

void BookmarkWindow::submit()
{
    if (m_state.siorifield().isEmpty())
        m_state.setSiorifield(u"＝＝＝しおり＝＝＝"_s);
}

void BookmarkWindow::follow()
{
    const QString note = m_state.siorifield();
    // Setting equal text would still move the cursor to the end while the user types.
    if (m_field->text() != note) {
        const QScopedValueRollback following(m_following, true);
        m_field->setText(note);
    }
    m_heading->setText(note);
}
