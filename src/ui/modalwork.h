#pragma once

#include "base/backgroundwork.h"

#include <QString>

#include <chrono>

class QWidget;

struct ModalWork
{
    QString label; // the progress display's text
    QString title; // its window title; empty: the desktop's default
    Qt::WindowModality modality = Qt::WindowModal;
    // Work that ends sooner shows no progress display: quick loads and exports never flash a
    // dialog. Tests set their own, so that whether the work or the delay ends first does not
    // depend on the machine's speed.
    std::chrono::milliseconds progressDelay{400};
};

// Runs `work` on a worker thread and returns once it has ended, as a modal dialog would: callers
// simply call this from a button's slot. A local event loop keeps every window painting meanwhile.
// For the first moment user input is held back, so the same work cannot be started twice; work
// that takes longer shows a progress display whose "キャンセル" raises `cancel` for the work.
// Returns false when the user cancelled.
bool runModalWork(QWidget* parent, const ModalWork& spec, const BackgroundWork& work);
