// ostrelin-text2pdf IN.txt OUT.pdf: exports a UTF-8 text file as the application would, without
// a dialog. Exits non-zero with one line on stderr on failure.
#include "pdf/pdfexportjob.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Qt's own warnings (such as a missing XDG_RUNTIME_DIR) would break the one-line contract.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int fail(const QString& message)
{
    std::fprintf(stderr, "ostrelin-text2pdf: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts need a GUI application, but this tool never shows a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: ostrelin-text2pdf IN.txt OUT.pdf"));

    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly))
        return fail(args[1] + QStringLiteral(": ") + in.errorString());
    const QString text = QString::fromUtf8(in.readAll());
    in.close();

    const ExportResult result = PdfExportJob(text, args[2]).write();
    if (result.status != ExportResult::Written)
        return fail(args[2] + QStringLiteral(": ") + result.error);
    return 0;
}
