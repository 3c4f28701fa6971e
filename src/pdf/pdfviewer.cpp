#include "pdf/pdfviewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

using namespace Qt::Literals::StringLiterals;

namespace {
// Installed, the module sits in the program's library folder; run from the build tree (the
// tests, the benchmarks, `make run`), in the build folder of src/pdf.
QString installedModule(QString* tried)
{
    const QString name = u"ostrelin-pdfviewer.so"_s;
    const QDir here(QCoreApplication::applicationDirPath());
    QStringList places = {
        QDir::cleanPath(here.filePath(QStringLiteral(OSTRELIN_INSTALLED_VIEWER_DIR "/") + name))};
#ifdef OSTRELIN_VIEWER_BUILD_DIR
    places << QStringLiteral(OSTRELIN_VIEWER_BUILD_DIR "/") + name;
#endif
    for (const QString& place : places) {
        if (QFileInfo(place).isFile())
            return QFileInfo(place).absoluteFilePath();
    }
    *tried = places.join(u", "_s);
    return {};
}
} // namespace

std::unique_ptr<PdfViewer> PdfViewer::load(myApp& state, const QString& modulePath, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    QString tried = modulePath;
    const QString path = modulePath.isEmpty() ? installedModule(&tried) : modulePath;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return fail(u"見つかりません: "_s + tried);
    // Every symbol resolved now: a module of another build fails here, not at its first call.
    // It is never unloaded: its windows' code must outlive them.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        return fail(library.errorString());
    const auto entry = reinterpret_cast<PdfViewerEntry>(library.resolve(OSTRELIN_PDF_VIEWER_ENTRY));
    if (!entry)
        return fail(library.errorString());
    PdfViewer* viewer = entry(state, OSTRELIN_VERSION);
    if (!viewer)
        return fail(path + u": 別の版のものです"_s);
    return std::unique_ptr<PdfViewer>(viewer);
}

QString PdfViewer::loadFailedMessage()
{
    return u"PDFビューアを読み込めませんでした。"_s;
}

QString PdfViewer::loadFailedDetail(const QString& error)
{
    return u"Ostrelinのインストールが不完全です。インストールし直してください。\n"_s + error;
}
