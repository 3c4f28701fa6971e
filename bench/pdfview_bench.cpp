// bench_pdfview FILE.pdf: the program started as a user starts it (the application object and its
// main window, on the store in the XDG data folder), with a PDF window opened at once on FILE.pdf
// as if the file had just been chosen in it. bench/pdfview.sh times it from outside, from the
// launch until the window's pages are drawn, the same way as a desktop PDF viewer opening the file.
// SIGTERM ends it through the event loop, as it ends the program.

#include "app/application.h"
#include "app/signalwatcher.h"
#include "base/apppaths.h"
#include "base/myapp.h"

#include <QApplication>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(u"Ostrelin"_s);
    QApplication::setDesktopFileName(u"ostrelin"_s);
    if (argc != 2 || !QFileInfo::exists(QFile::decodeName(argv[1]))) {
        std::fprintf(stderr, "usage: bench_pdfview FILE.pdf\n");
        return 2;
    }
    AppEnvironment environment;
    environment.dataDir = AppPaths::dataDir();
    Application app(environment);
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&watcher, &SignalWatcher::received, &qtApp, &QCoreApplication::quit);
    app.start();
    app.openWindow(u"4"_s);
    app.state().setPdfURL(QUrl::fromLocalFile(QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath()));
    return qtApp.exec();
}
