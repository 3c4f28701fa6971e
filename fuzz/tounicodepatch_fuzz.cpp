// PdfToUnicodePatch::apply on what QPdfWriter really writes, mutated: never a crash or a hang,
// and whatever it returns is a tail whose cross-reference table still points at its objects and
// whose streams still have the lengths they declare, wherever the input's did.
//
// An input is one byte naming a real sample (its text's glyph names are what the patch is told)
// and then the tail bytes. The samples are written by this Qt's QPdfWriter when the fuzzer
// starts, and put into the first corpus folder as seeds, so the corpus follows the writer.
#include "pdf/pdftounicodepatch.h"

#include "check.h"
#include "support/unpatchedpdf.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<UnpatchedPdf>& samples()
{
    static std::vector<UnpatchedPdf> s;
    return s;
}

// Offsets of in-use cross-reference entries that point at their "N 0 obj" line, and whether
// startxref points at the table; the same checks as the tests' reading back.
struct XrefState
{
    std::vector<int> soundEntries;
    bool startSound = false;
};

XrefState xrefState(const QByteArray& pdf)
{
    XrefState state;
    const qsizetype xref = pdf.lastIndexOf("\nxref\n") + 1;
    if (xref <= 0)
        return state;
    const qsizetype start = pdf.indexOf("startxref\n", xref);
    if (start >= 0)
        state.startSound = pdf.sliced(start + 10).startsWith(QByteArray(QByteArray::number(xref) + ' ')) ||
                           pdf.sliced(start + 10).startsWith(QByteArray(QByteArray::number(xref) + '\n'));
    const qsizetype headEnd = pdf.indexOf('\n', xref + 5);
    if (headEnd < 0)
        return state;
    const QList<QByteArray> head = pdf.sliced(xref + 5, headEnd - xref - 5).trimmed().split(' ');
    const int count = head.size() == 2 ? head[1].toInt() : 0;
    for (int i = 0; i < count && headEnd + 1 + 20 * qsizetype(i + 1) <= pdf.size(); ++i) {
        const QByteArray entry = pdf.sliced(headEnd + 1 + 20 * qsizetype(i), 20);
        if (entry.at(17) != 'n')
            continue;
        bool ok = false;
        const qsizetype offset = entry.left(10).toLongLong(&ok);
        if (ok && offset >= 0 && offset < pdf.size() &&
            pdf.sliced(offset).startsWith(QByteArray(QByteArray::number(i) + " 0 obj")))
            state.soundEntries.push_back(i);
    }
    return state;
}

// Streams "<< /Length n >>\nstream\n" whose n bytes are followed by "\nendstream".
int soundStreams(const QByteArray& pdf)
{
    static const QByteArray key = "<< /Length ";
    int sound = 0;
    for (qsizetype at = pdf.indexOf(key); at >= 0; at = pdf.indexOf(key, at + 1)) {
        const qsizetype end = pdf.indexOf(" >>\nstream\n", at);
        if (end < 0)
            break;
        bool ok = false;
        const qsizetype length = pdf.sliced(at + key.size(), end - at - key.size()).toLongLong(&ok);
        const qsizetype data = end + 11;
        sound += ok && length >= 0 && data + length <= pdf.size() &&
                 pdf.sliced(data + length).startsWith("\nendstream");
    }
    return sound;
}

void writeSeeds(const char* folder)
{
    for (size_t i = 0; i < samples().size(); ++i) {
        const QByteArray seed = char(i) + samples()[i].tail();
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
        QFile f(QDir(QString::fromLocal8Bit(folder)).filePath(name));
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.write(seed);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Fonts need a GUI application; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char name[] = "fuzz_tounicodepatch";
    static char* qtArgv[] = {name, nullptr};
    static QGuiApplication app(qtArgc, qtArgv);
    // Mutated tails make the patch warn on every run; the warnings are its business, not ours.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (const QString& text : {
             QStringLiteral("月と一、人\u3000大きな日"),
             QStringLiteral("𠮟る🐱と🐦、𩸽\n月⽉一⼀"),
             QStringLiteral("a\U0002A700b 葛\U000E0100 ¨\u0308 q\u0323\u0307"),
             QStringLiteral("出席しました。 2024年03月05日 09時00分00秒\n").repeated(80),
         })
        samples().push_back(writeUnpatched(text));
    // The first folder given is where libFuzzer keeps the corpus: the samples go in as seeds.
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] != '-' && QDir(QString::fromLocal8Bit((*argv)[i])).exists()) {
            writeSeeds((*argv)[i]);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || samples().empty())
        return 0;
    const UnpatchedPdf& sample = samples()[data[0] % samples().size()];
    const QByteArray tail(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const std::optional<QByteArray> patched = PdfToUnicodePatch::apply(tail, sample.tailStart, sample.fixes);
    if (!patched)
        return 0;

    const QByteArray before = sample.head() + tail;
    const QByteArray after = sample.head() + *patched;
    const XrefState was = xrefState(before);
    const XrefState is = xrefState(after);
    for (int entry : was.soundEntries)
        FUZZ_CHECK(std::find(is.soundEntries.begin(), is.soundEntries.end(), entry) != is.soundEntries.end());
    FUZZ_CHECK(!was.startSound || is.startSound);
    FUZZ_CHECK(soundStreams(after) >= soundStreams(before));
    return 0;
}
