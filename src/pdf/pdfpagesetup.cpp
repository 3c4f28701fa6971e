#include "pdf/pdfpagesetup.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

QFont PdfPageSetup::font()
{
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
