/*
 * Turns a scene identifier into a new window or its placement key, and adds menus by the window's
 * actual class. The two identifier chains must stay in step, or a scene would open without a
 * placement key.
 */
#include "app/scenewindows.h"

#include "base/myapp.h"
#include "base/prefkeys.h"
#include "pdf/pdfviewer.h"
#include "reading/bookmarkwindow.h"
#include "reading/noteswindow.h"
#include "reading/readingwindow.h"

using namespace Qt::Literals::StringLiterals;

QWidget* createSceneWindow(const QString& identifier, SceneContext& context)
{
    if (identifier == u"1")
        return new ReadingWindow(context.state);
    if (identifier == u"2")
        return new NotesWindow(context.state);
    if (identifier == u"3")
        return new BookmarkWindow(context.state);
    if (identifier == u"4") {
        // Asked for only in this branch, so the other scenes never load the viewer.
        PdfViewer* viewer = context.pdfViewer();
        return viewer ? viewer->createWindow() : nullptr;
    }
    return nullptr;
}

const TextKey* scenePlacementKey(const QString& identifier)
{
    if (identifier == u"1")
        return &Keys::ReadingPlacement;
    if (identifier == u"2")
        return &Keys::NotesPlacement;
    if (identifier == u"3")
        return &Keys::BookmarkPlacement;
    if (identifier == u"4")
        return &Keys::PdfPlacement;
    return nullptr;
}

void addSceneMenus(QWidget& window, QMenuBar& bar)
{
    // qobject_cast gives null for other classes, so bookmark and PDF windows leave the bar
    // unchanged.
    if (auto* reading = qobject_cast<ReadingWindow*>(&window))
        reading->addMenus(bar);
    else if (auto* notes = qobject_cast<NotesWindow*>(&window))
        notes->addMenus(bar);
}
