/*
 * A one-shot event filter catches the label's first paint and queues the change of its interaction
 * flags to run from the event loop.
 */
#include "ui/lateselection.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QLabel& label)
        : QObject(&label)
        , m_label(label)
    {
        label.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_label && event->type() == QEvent::Paint) {
            m_label.removeEventFilter(this);
            // After the paint has returned: the flags rebuild what the label paints with.
            QTimer::singleShot(0, &m_label, [label = &m_label] {
                label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
            });
            // Deferred, since this object's own eventFilter is still running.
            deleteLater();
        }
        return false;
    }

private:
    QLabel& m_label;
};

} // namespace

void selectableAfterFirstPaint(QLabel& label)
{
    // The label owns the filter, which therefore goes with it even if no paint ever comes.
    new FirstPaint(label);
}
