/*
 * Checks how the ToUnicode CMaps of a PDF are rewritten, using bytes built in memory and no real
 * export. Some tests pass kQtCMap or a damaged copy straight to rewriteCMap; others wrap it in the
 * small file made by fakePdf and give apply the part from tailStart on. Both functions return an
 * optional, which is empty when there is nothing to change or the input does not have the expected
 * shape. After a successful patch, xrefProblem confirms that the joined file still has correct
 * offsets.
 */
#include "pdf/pdftounicodepatch.h"
#include "pdfreadback.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A CMap in the shape QPdfWriter writes: .notdef, an array range and a linear range.
const QByteArray kQtCMap = "/CIDInit /ProcSet findresource begin\n"
                           "12 dict begin\n"
                           "begincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                           "/CMapName /Adobe-Identity-UCS def\n"
                           "/CMapType 2 def\n"
                           "1 begincodespacerange\n"
                           "<0000> <FFFF>\n"
                           "endcodespacerange\n"
                           "3 beginbfrange\n"
                           "<0000> <0000> <0000>\n"
                           "<0001> <0004> [<2F49> <2F47> <0009> <D83DDE00> ]\n"
                           "<0005> <000E> <0041>\n"
                           "endbfrange\n"
                           "endcmap\n"
                           "CMapName currentdict /CMap defineresource pop\n"
                           "end\n"
                           "end\n";

using Corrections = QHash<char32_t, char32_t>;

// Keys are the code points the CMap gives now, values the ones wanted. 0x43 falls inside the
// linear range, so that range can't stay linear, and its value lies outside the BMP and needs a
// surrogate pair.
const Corrections kCorrections{{0x2F49, 0x6708}, {0x2F47, 0x65E5}, {0x09, 0x20}, {0x43, 0x1F431}};

// Passes no font names, so rewriteCMap can only replace one code point by another, whatever the
// font is called.
GlyphNameFixes byValue(const Corrections& corrections)
{
    return {{}, corrections};
}

// What ToUnicodeRemap reports for the font of kQtCMap: the names QPdfWriter gave its 14 glyphs,
// and what the text used; glyph 15 is one QPdfWriter could not name (outside the BMP).
FontGlyphNames fakeFont()
{
    // Both lists start at glyph 1, leaving out .notdef: index 0 belongs to <0001>. The first four
    // entries match the array range, and the letters A to J match glyphs 5 to 14.
    FontGlyphNames f{"Fake", {0x2F49, 0x2F47, 0x09, 0x1F600}, {0x6708, 0x65E5, 0x20, 0x1F600}};
    for (char32_t c = U'A'; c <= U'J'; ++c) {
        f.qtNames.push_back(c);
        f.textNames.push_back(c);
    }
    // Zero means the glyph has no name from QPdfWriter, in line with kQtCMap, which ends at
    // <000E>.
    f.qtNames.push_back(0);
    f.textNames.push_back(0x20B9F);
    return f;
}

// A whole file together with the offset at which its tail begins. The offset is needed because the
// cross-reference table counts from the start of the file, not of the tail.
struct FakePdf
{
    QByteArray bytes;
    qsizetype tailStart = 0;
};

// Objects 1–3 stand for the pages, 4–6 for a font with its CMap, written like QPdfWriter's tail.
FakePdf fakePdf(const QByteArray& cmapObject)
{
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 3 0 R >>",
        "<< /Length 5 >>\nstream\nBT ET\nendstream",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        cmapObject,
        "<< /Type /Font\n/Subtype /Type0\n/BaseFont /Fake\n/ToUnicode 4 0 R>>",
        "<< /Producer (test) >>",
    };
    FakePdf pdf{"%PDF-1.4\n", 0};
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Index 3 is object 4, the CMap; taking the size before it is appended makes the tail
        // begin with "4 0 obj".
        if (i == 3)
            pdf.tailStart = pdf.bytes.size();
        offsets << pdf.bytes.size();
        pdf.bytes += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.bytes.size();
    pdf.bytes += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, the blank before the newline included, since
    // xrefProblem steps through the table by that width.
    for (qsizetype offset : offsets)
        pdf.bytes += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // Size 7 is the six objects plus the free entry 0. It is written out by hand, so it has to
    // change when objects are added.
    pdf.bytes += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + " \n%%EOF\n";
    return pdf;
}

QByteArray streamObject(const QByteArray& data)
{
    // The length covers the data alone; the newline before endstream is not counted.
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

} // namespace

class PdfToUnicodePatchTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rewritesEveryRangeKind()
    {
        // The ranges cover 1 + 4 + 10 glyphs and come out as a single section of 15 entries. Glyph
        // 7 is the third of the linear range, 0x41 + 2 = 0x43, which the corrections turn into
        // 0x1F431, written <D83DDC31>.
        const std::optional<QByteArray> cmap =
            PdfToUnicodePatch::rewriteCMap(kQtCMap, "Fake", byValue(kCorrections));
        QVERIFY(cmap);
        // The empty box is named U+FFFD, not U+0000, which Qt PDF stumbles over.
        const QByteArray expectedBody = "15 beginbfchar\n"
                                        "<0000> <FFFD>\n"
                                        "<0001> <6708>\n"
                                        "<0002> <65E5>\n"
                                        "<0003> <0020>\n"
                                        "<0004> <D83DDE00>\n"
                                        "<0005> <0041>\n"
                                        "<0006> <0042>\n"
                                        "<0007> <D83DDC31>\n"
                                        "<0008> <0044>\n"
                                        "<0009> <0045>\n"
                                        "<000A> <0046>\n"
                                        "<000B> <0047>\n"
                                        "<000C> <0048>\n"
                                        "<000D> <0049>\n"
                                        "<000E> <004A>\n"
                                        "endbfchar\n";
        QVERIFY2(cmap->contains(QByteArray("endcodespacerange\n" + expectedBody + "endcmap\n")),
                 cmap->constData());
        // Everything before and after the mapping section has to survive byte for byte.
        QVERIFY(cmap->startsWith(kQtCMap.left(kQtCMap.indexOf("3 beginbfrange"))));
        QVERIFY(cmap->endsWith("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));
    }

    void leavesUnknownOrUnchangedCMaps_data()
    {
        QTest::addColumn<QByteArray>("cmap");
        QTest::addColumn<Corrections>("corrections");
        // 0x4E00 does not occur in kQtCMap. The name of .notdef alone is no reason to rewrite.
        QTest::newRow("nothing to rename") << kQtCMap << Corrections{{0x4E00, 0x2F00}};
        QTest::newRow("no mapping section") << QByteArray("begincmap\nendcmap\n") << kCorrections;
        // Leaves the last range with a start and an end but no target.
        QTest::newRow("range cut short")
            << QByteArray(kQtCMap).replace("<0041>\nendbfrange", "") << kCorrections;
        QTest::newRow("odd hex digits") << QByteArray(kQtCMap).replace("<2F49>", "<2F4>") << kCorrections;
    }
    void leavesUnknownOrUnchangedCMaps()
    {
        QFETCH(QByteArray, cmap);
        QFETCH(Corrections, corrections);
        QVERIFY(!PdfToUnicodePatch::rewriteCMap(cmap, "Fake", byValue(corrections)));
    }

    void renamesGlyphByGlyph_data()
    {
        QTest::addColumn<QByteArray>("baseFont");
        QTest::addColumn<bool>("qtNamesAsExpected");
        QTest::addColumn<bool>("byGlyph");
        QTest::newRow("font known and CMap as expected") << QByteArray("Fake") << true << true;
        QTest::newRow("other font: names corrected one for one") << QByteArray("Other") << true << false;
        QTest::newRow("CMap not as expected: one for one") << QByteArray("Fake") << false << false;
    }
    void renamesGlyphByGlyph()
    {
        QFETCH(QByteArray, baseFont);
        QFETCH(bool, qtNamesAsExpected);
        QFETCH(bool, byGlyph);
        FontGlyphNames font = fakeFont();
        // Index 5 is glyph 6, which the CMap names B. One such mismatch is enough to give up
        // naming by glyph for the font.
        if (!qtNamesAsExpected)
            font.qtNames[5] = U'X';
        // The corrections leave out 0x2F47 on purpose, so glyph 2 can become 0x65E5 only through
        // the font's own list of names.
        const std::optional<QByteArray> cmap =
            PdfToUnicodePatch::rewriteCMap(kQtCMap, baseFont, {{font}, {{0x2F49, 0x6708}, {0x09, 0x20}}});
        QVERIFY(cmap);
        QVERIFY(cmap->contains("<0001> <6708>\n"));
        QVERIFY(cmap->contains("<0003> <0020>\n"));
        // Only glyph by glyph can name what the CMap did not mention or a name it did not expect.
        QCOMPARE(cmap->contains("<0002> <65E5>\n"), byGlyph);
        // Glyph 15 gets 0x20B9F from the text names; as a surrogate pair that is D842 DF9F.
        QCOMPARE(cmap->contains("<000F> <D842DF9F>\n"), byGlyph);
    }

    void patchesTailAndMovesOffsets()
    {
        const FakePdf pdf = fakePdf(streamObject(kQtCMap));
        // Tests the fixture itself, so a wrong offset in fakePdf is not blamed on apply.
        QCOMPARE(pdfreadback::xrefProblem(pdf.bytes), QString());

        const QByteArray tail = pdf.bytes.sliced(pdf.tailStart);
        const std::optional<QByteArray> patched =
            PdfToUnicodePatch::apply(tail, pdf.tailStart, byValue(kCorrections));
        QVERIFY(patched);
        // The bytes before the tail stay as they are, so objects 1 to 3 keep their offsets, while
        // objects 5 and 6 and the table move with the new length of object 4.
        const QByteArray file = pdf.bytes.first(pdf.tailStart) + *patched;
        QCOMPARE(pdfreadback::xrefProblem(file), QString());
        QVERIFY(file.contains("<0001> <6708>\n"));
        // The stream's declared length is its new length.
        const qsizetype data = file.indexOf("stream\n/CIDInit") + 7;
        // The 7 above skips "stream" and its newline. The search stops at the newline before
        // endstream, which the length leaves out, as in streamObject.
        const qsizetype end = file.indexOf("\nendstream", data);
        QVERIFY(file.contains(
            QByteArray("<< /Length " + QByteArray::number(end - data) + " >>\nstream\n/CIDInit")));
    }

    void keepsTailOfUnexpectedShape_data()
    {
        QTest::addColumn<QByteArray>("cmapObject");
        QTest::addColumn<bool>("dropXref");
        QTest::newRow("length held in another object")
            << QByteArray("<< /Length 9 0 R >>\nstream\n" + kQtCMap + "\nendstream") << false;
        QTest::newRow("declared length is wrong")
            << QByteArray("<< /Length 12 >>\nstream\n" + kQtCMap + "\nendstream") << false;
        QTest::newRow("no cross-reference table") << streamObject(kQtCMap) << true;
    }
    void keepsTailOfUnexpectedShape()
    {
        QFETCH(QByteArray, cmapObject);
        QFETCH(bool, dropXref);
        FakePdf pdf = fakePdf(cmapObject);
        // The replacement is just as long, so all offsets stay right and only the keyword is
        // missing. The startxref line does not match the pattern.
        if (dropXref)
            pdf.bytes.replace("\nxref\n", "\nxrif\n");
        // An odd shape must give no result at all, not a partly patched tail.
        QVERIFY(
            !PdfToUnicodePatch::apply(pdf.bytes.sliced(pdf.tailStart), pdf.tailStart, byValue(kCorrections)));
    }
};

// These tests handle only bytes and strings, so they run without an application object.
QTEST_APPLESS_MAIN(PdfToUnicodePatchTest)
#include "pdftounicodepatch_test.moc"
