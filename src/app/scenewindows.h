#pragma once

#include <QString>

#include <functional>

struct TextKey;
class QMenuBar;
class QWidget;
class PdfViewer;
class myApp;

// What the windows opened from the panel share: the one state record, and the PDF viewer, which
// is loaded at the first PDF window (null, the user told why, when it cannot be).
struct SceneContext
{
    myApp& state;
    std::function<PdfViewer*()> pdfViewer;
};

// A new top-level window of the scene with this identifier ("1" reading, "2" notes,
// "3" bookmark, "4" PDF), or nothing for any other text or a PDF window without its viewer. The
// caller shows it.
QWidget* createSceneWindow(const QString& identifier, SceneContext& context);

// The key under which the window with this identifier keeps its place, or nothing.
const TextKey* scenePlacementKey(const QString& identifier);

// Adds a scene window's own menus to the bar that installMenuBar() gave it: the reading and notes
// windows' "文字コード"; the other windows have none.
void addSceneMenus(QWidget& window, QMenuBar& bar);
