#include "pdf/pdfpagesetup.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <QtEndian>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

struct FontFile
{
    QString path;
    int index = 0; // the face within a collection
};

// The file fontconfig gives for `family`, or an empty path.
FontFile fontFile(const char* family)
{
    FontFile file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern)
        return file;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* path = nullptr;
        FcChar8* matched = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
            qstrcmp(reinterpret_cast<const char*>(matched), family) == 0 &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            file.path = QFile::decodeName(reinterpret_cast<const char*>(path));
            if (FcPatternGetInteger(match, FC_INDEX, 0, &file.index) != FcResultMatch)
                file.index = 0;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// Makes a font collection (TrueType/OpenType "ttcf") mapped at `bytes` look like a collection of
// its face `index` alone: Qt registers every face of the data it is given, and reading each face's
// tables (Noto Sans CJK has ten) keeps some 2.3 MB more of the file in memory for the run. The
// header is in the first page of a private mapping, so only that page is copied; the faces' tables
// are found by their offsets from the start of the file and stay where they are.
void keepOnlyFace(uchar* bytes, qint64 size, int index)
{
    if (size < 16 || qFromBigEndian<quint32>(bytes) != 0x74746366) // "ttcf": a single font as it is
        return;
    const quint32 faces = qFromBigEndian<quint32>(bytes + 8);
    if (index < 0 || quint32(index) >= faces || 12 + 4 * qint64(faces) > size)
        return;
    qToBigEndian<quint32>(qFromBigEndian<quint32>(bytes + 12 + 4 * index), bytes + 12);
    qToBigEndian<quint32>(1, bytes + 8);
}

// Qt keeps a font engine, and a FreeType face, per thread; each face of a font file maps the file
// again, and the pages of a CJK font that a page of text touches (some 2.7 MB) count once for each
// thread that draws. The main font is handed to Qt once, as the bytes of one mapping of its file
// (private, for the header keepOnlyFace rewrites), so that every thread's face reads the same pages.
void shareMainFont()
{
    if (!qGuiApp) // Qt's font database needs the application
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        const FontFile font = fontFile("Noto Sans CJK JP");
        if (font.path.isEmpty())
            return;
        // Qt's own fonts are gathered first: gathered after, they would take the family back.
        QFontDatabase::families();
        // Kept until the program's end, since Qt reads the mapping; the application object, and
        // with it Qt's fonts, is gone by the time this static is destroyed.
        static std::unique_ptr<QFile> kept;
        auto file = std::make_unique<QFile>(font.path);
        uchar* bytes = file->open(QIODevice::ReadOnly)
                           ? file->map(0, file->size(), QFileDevice::MapPrivateOption)
                           : nullptr;
        if (bytes)
            keepOnlyFace(bytes, file->size(), font.index);
        if (bytes && QFontDatabase::addApplicationFontFromData(
                         QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), file->size())) >= 0)
            kept = std::move(file);
    });
}

} // namespace

QFont PdfPageSetup::font()
{
    shareMainFont();
    QFont f;
    f.setFamilies({u"Noto Sans CJK JP"_s, u"IPAexGothic"_s, u"sans-serif"_s});
    f.setPixelSize(fontSize);
    // Unhinted outlines keep fractional advances, so the page looks the same in the PDF and the preview.
    f.setHintingPreference(QFont::PreferNoHinting);
    // Japanese and Latin need no shaping; skipping it is faster and keeps Latin ligatures out of
    // the text layer (a "fi" glyph would be extracted as U+FB01).
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QTextOption PdfPageSetup::textOption()
{
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    o.setTabStopDistance(tabInterval);
    o.setUseDesignMetrics(true);
    o.setAlignment(Qt::AlignLeft);
    return o;
}
