#include "settings/prefcheckbox.h"

#include "base/prefstore.h"

#include <QScopedValueRollback>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
bool showsOn(qint64 value)
{
    return value == 1;
}
constexpr int wrapFlags = Qt::AlignLeading | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;

// A label that has to wrap breaks before a parenthesis first: "追加読込" over "（テキストファイル）"
// reads better than a line broken inside a word.
QString wrappable(const QString& label)
{
    QString out = label;
    for (QChar open : {QChar(0xFF08), QChar(u'(')}) {
        const qsizetype at = out.indexOf(open);
        if (at > 0) {
            out.insert(at, u'\n');
            break;
        }
    }
    return out;
}
} // namespace

PrefCheckBox::PrefCheckBox(PrefStore& store, const IntKey& key, const QString& label, QWidget* parent)
    : QCheckBox(label, parent)
    , m_store(store)
    , m_key(key)
{
    showValue(m_store.integer(m_key));
    // `toggled`, not `clicked`: a screen reader's or voice control's Toggle action calls toggle(),
    // which never clicks. The guard keeps a value shown from the store from being written back.
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_following)
            m_store.setInteger(m_key, on ? 1 : 0);
    });
    connect(&m_store, &PrefStore::integerChanged, this, &PrefCheckBox::follow);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PrefCheckBox::follow(const QString& key, qint64 value)
{
    if (key == m_key.name)
        showValue(value);
}

void PrefCheckBox::showValue(qint64 value)
{
    const QScopedValueRollback following(m_following, true);
    setChecked(showsOn(value));
}

int PrefCheckBox::labelOffset() const
{
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

QRect PrefCheckBox::labelRect(int width) const
{
    const int textWidth = qMax(1, width - labelOffset());
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, textWidth, QWIDGETSIZE_MAX), wrapFlags,
                                                  wrappable(this->text()));
    return QRect(labelOffset(), 0, qMin(text.width(), textWidth), text.height());
}

QSize PrefCheckBox::minimumSizeHint() const
{
    // Room for a few characters a line; the rest wraps.
    const int width = labelOffset() + 4 * fontMetrics().horizontalAdvance(QChar(0x3042));
    return {qMin(width, sizeHint().width()), sizeHint().height()};
}

int PrefCheckBox::heightForWidth(int width) const
{
    if (width >= sizeHint().width())
        return sizeHint().height();
    return qMax(sizeHint().height(), labelRect(width).height());
}

void PrefCheckBox::paintEvent(QPaintEvent* event)
{
    if (width() >= sizeHint().width())
        return QCheckBox::paintEvent(event);
    // The style's own indicator beside the first line, the label wrapped under it, the two
    // together in the middle of the box as a one-line box would be in the middle of the page.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect label = labelRect(width());
    const int shift = qMax(0, (width() - label.right() - 1) / 2);
    label.translate(shift, 0);
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    indicator.rect.moveTop((sizeHint().height() - indicator.rect.height()) / 2);
    indicator.rect.moveLeft(shift);
    indicator.rect = QStyle::visualRect(layoutDirection(), rect(), indicator.rect);
    label = QStyle::visualRect(layoutDirection(), rect(), label);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
    painter.drawItemText(label, wrapFlags, palette(), isEnabled(), wrappable(text()), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = label.adjusted(-1, 0, 1, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool PrefCheckBox::hitButton(const QPoint& pos) const
{
    // The whole box answers, wrapped lines included.
    return rect().contains(pos);
}
