#include "pdf/pdfpagesetup.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// The file fontconfig gives for `family`, or empty.
QString fontFile(const char* family)
{
    QString file;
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
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
            file = QFile::decodeName(reinterpret_cast<const char*>(path));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// Qt keeps a font engine, and a FreeType face, per thread; each face of a font file maps the file
// again, and the pages of a CJK font that a page of text touches (some 2.7 MB) count once for each
// thread that draws. The main font is handed to Qt once, as the bytes of one read-only mapping of
// its file, so that every thread's face reads the same pages.
void shareMainFont()
{
    if (!qGuiApp) // Qt's font database needs the application
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString path = fontFile("Noto Sans CJK JP");
        if (path.isEmpty())
            return;
        // Qt's own fonts are gathered first: gathered after, they would take the family back.
        QFontDatabase::families();
        // Kept until the program's end, since Qt reads the mapping; the application object, and
        // with it Qt's fonts, is gone by the time this static is destroyed.
        static std::unique_ptr<QFile> kept;
        auto file = std::make_unique<QFile>(path);
        uchar* bytes = file->open(QIODevice::ReadOnly) ? file->map(0, file->size()) : nullptr;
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
