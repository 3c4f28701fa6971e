// The export that the fault tests kill. It writes IN.txt to OUT.pdf as ostrelin-text2pdf does
// (PdfExportJob::write, through QSaveFile), with a device between the PDF writer and the file:
//   pdfexportchild IN.txt OUT.pdf STOP   once STOP bytes have reached the file it flushes them,
//                                        says "writing STOP" and waits, its file half written,
//                                        until it is killed (or its standard input closes)
//   pdfexportchild IN.txt OUT.pdf        writes the whole file and says "written SIZE"
#include "pdf/pdfexportjob.h"

#include <QFile>
#include <QFileDevice>
#include <QGuiApplication>
#include <QIODevice>

#include <cstdio>
#include <unistd.h>

namespace {

// Passes writes on to the file and counts them; stops the process inside the write that passes
// `stop` bytes, after the first `stop` of them are in the file.
class StopDevice final : public QIODevice
{
public:
    StopDevice(QIODevice* file, qint64 stop)
        : m_file(file)
        , m_stop(stop)
    {
        open(QIODevice::WriteOnly);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        if (m_stop >= 0 && m_written + len > m_stop) {
            const qint64 part = m_stop - m_written;
            auto* file = qobject_cast<QFileDevice*>(m_file);
            if (!file || m_file->write(data, part) != part || !file->flush())
                ::_exit(4);
            std::printf("writing %lld\n", static_cast<long long>(m_stop));
            std::fflush(stdout);
            // The test kills us here; should it go away first, the file is never finished.
            while (std::getchar() != EOF) {
            }
            ::_exit(3);
        }
        m_written += len;
        return m_file->write(data, len);
    }

private:
    QIODevice* m_file;
    const qint64 m_stop;
    qint64 m_written = 0;
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4)
        return 2;
    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly))
        return 2;
    const QString text = QString::fromUtf8(in.readAll());
    in.close();
    const qint64 stop = args.size() == 4 ? args[3].toLongLong() : -1;

    const ExportResult result = PdfExportJob(text, args[2]).write({}, nullptr, [stop](QIODevice* file) {
        return std::make_unique<StopDevice>(file, stop);
    });
    if (result.status != ExportResult::Written)
        return 1;
    std::printf("written %lld\n", static_cast<long long>(QFile(args[2]).size()));
    return 0;
}
