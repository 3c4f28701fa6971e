/*
 * Two timers lead to the same trim: a repeating one started with the object, and a single-shot one
 * that an application-wide event filter starts when a top-level window gets a close event.
 */
#include "app/heaptrim.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

HeapTrim::HeapTrim(QObject* parent)
    : QObject(parent)
{
    m_every.setInterval(EveryMs);
    m_soon.setSingleShot(true);
    m_soon.setInterval(AfterCloseMs);
    connect(&m_every, &QTimer::timeout, this, &HeapTrim::trim);
    connect(&m_soon, &QTimer::timeout, this, &HeapTrim::trim);
    m_every.start();
    QCoreApplication::instance()->installEventFilter(this);
}

bool HeapTrim::eventFilter(QObject* watched, QEvent* event)
{
    // Starting a running timer restarts it, so windows closed in quick succession share one trim.
    if (event->type() == QEvent::Close && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        m_soon.start();
    return false;
}

void HeapTrim::limitArenas()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

void HeapTrim::trim()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
