// ostrelin-manualpdf IN.md OUT.pdf [TITLE]: typesets a Markdown file as the program's manual.
// Exits non-zero with one line on stderr on failure.
#include "pdf/markdownpdf.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "ostrelin-manualpdf: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts need a GUI application, but this tool never shows a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4)
        return fail(QStringLiteral("usage: ostrelin-manualpdf IN.md OUT.pdf [TITLE]"));

    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly))
        return fail(args[1] + QStringLiteral(": ") + in.errorString());
    const QString markdown = QString::fromUtf8(in.readAll());
    const QString title = args.size() == 4 ? args[3] : QStringLiteral("Ostrelin");

    const MarkdownPdfResult result = MarkdownPdf::write(markdown, args[2], title);
    if (!result.ok)
        return fail(args[2] + QStringLiteral(": ") + result.error);
    return 0;
}
