#include "app/scenewindows.h"

#include "base/myapp.h"
#include "base/urlopener.h"
#include "pdf/pdfwindow.h"
#include "reading/bookmarkwindow.h"
#include "reading/noteswindow.h"
#include "reading/readingwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

#ifndef OSTRELIN_HELP_URL
#define OSTRELIN_HELP_URL "https://ostrelin.example.org/help/"
#endif

QWidget* createSceneWindow(const QString& identifier, SceneContext& context)
{
    if (identifier == u"1")
        return new ReadingWindow(context.state);
    if (identifier == u"2")
        return new NotesWindow(context.state);
    if (identifier == u"3")
        return new BookmarkWindow(context.state);
    if (identifier == u"4")
        return new PdfWindow(context.state, context.pdfDocument);
    return nullptr;
}

QString findManual(const QString& given)
{
    if (!given.isEmpty())
        return QFileInfo::exists(given) ? given : QString();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appDir + u"/../share/doc/ostrelin/Ostrelin.pdf"_s, // installed
        appDir + u"/../../docs/Ostrelin.pdf"_s,            // build tree
    };
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path))
            return QFileInfo(path).canonicalFilePath();
    }
    return {};
}

void buildHelpMenu(QMenu& menu, UrlOpener& urls, const QString& manualPath)
{
    const QString help = QString::fromUtf8(OSTRELIN_HELP_URL);
    auto openHelp = [&urls, help] {
        if (QUrl(help, QUrl::StrictMode).isValid())
            urls.openUrl(help);
    };
    menu.addAction(u"HelpSample ヘルプ…"_s, &menu, openHelp);
    menu.addAction(u"オンラインヘルプ…"_s, &menu, openHelp);
    menu.addAction(u"添付マニュアルをお読みください"_s, &menu, [&urls, manualPath] {
        const QString manual = findManual(manualPath);
        if (!manual.isEmpty())
            urls.openUrl(QUrl::fromLocalFile(manual).toString(QUrl::FullyEncoded));
    });
}
