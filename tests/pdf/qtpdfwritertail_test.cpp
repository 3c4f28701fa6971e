// The text layer's rewrite depends on the bytes QPdfWriter writes after the last page: the font
// objects, their ToUnicode CMap streams with a direct /Length, the cross-reference table. A new
// Qt may write them otherwise; then the patcher leaves Qt's names in place (月 as the radical
// ⽉, 𠮟 and emoji lost) and says so with a warning. These tests make that change loud: they
// run the patcher on what this Qt's writer really writes and name the Qt version when it does
// not apply.
#include "pdf/pdfexportjob.h"
#include "pdf/pdftounicodepatch.h"
#include "pdfreadback.h"
#include "support/unpatchedpdf.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace rb = pdfreadback;

namespace {

QString qtVersion()
{
    return QString::fromLatin1(qVersion());
}

QString hex(char32_t uc)
{
    return u"U+"_s + QString::number(uc, 16).toUpper();
}

} // namespace

class QtPdfWriterTailTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Texts whose text layer is wrong unless the patcher applies, with what must be named.
    void patcherAppliesToThisQt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<char32_t>>("named");    // in the file's ToUnicode CMaps
        QTest::addColumn<QList<char32_t>>("notNamed"); // Qt's own names for the same glyphs
        QTest::newRow("kanji shared with radicals")
            << u"月一"_s << QList<char32_t>{U'月', U'一'} << QList<char32_t>{0x2F49, 0x2F00};
        QTest::newRow("ideographic space")
            << u"日\u3000日"_s << QList<char32_t>{0x3000} << QList<char32_t>{0x2003};
        QTest::newRow("kanji outside the BMP") << u"𠮟る"_s << QList<char32_t>{0x20B9F} << QList<char32_t>{};
        QTest::newRow("emoji") << u"猫🐱"_s << QList<char32_t>{0x1F431} << QList<char32_t>{};
        QTest::newRow("character no font has")
            << u"a\U0002A700b"_s << QList<char32_t>{0xFFFD} << QList<char32_t>{0};
    }
    void patcherAppliesToThisQt()
    {
        QFETCH(QString, text);
        QFETCH(QList<char32_t>, named);
        QFETCH(QList<char32_t>, notNamed);
        QTest::failOnWarning(QRegularExpression(u"PdfToUnicodePatch"_s));

        // The writer's own bytes, patched directly: the patcher must apply, not fall back.
        const UnpatchedPdf raw = writeUnpatched(text);
        QVERIFY(!raw.fixes.isEmpty());
        const std::optional<QByteArray> patched =
            PdfToUnicodePatch::apply(raw.tail(), raw.tailStart, raw.fixes);
        QVERIFY2(patched, qPrintable(u"QPdfWriter of Qt %1 wrote a tail the ToUnicode patch does not know; "
                                     u"PdfToUnicodePatch must learn its shape"_s.arg(qtVersion())));
        const QByteArray file = raw.head() + *patched;
        const QString xref = rb::xrefProblem(file);
        QVERIFY2(xref.isEmpty(), qPrintable(u"Qt %1: %2"_s.arg(qtVersion(), xref)));

        // And so through the export itself.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"out.pdf"_s);
        QCOMPARE(PdfExportJob(text, path).write().status, ExportResult::Written);
        for (const QByteArray& pdf : {file, rb::readAll(path)}) {
            const QSet<char32_t> targets = rb::toUnicodeTargets(pdf);
            for (char32_t uc : named)
                QVERIFY2(targets.contains(uc),
                         qPrintable(u"Qt %1: %2 is not named"_s.arg(qtVersion(), hex(uc))));
            for (char32_t uc : notNamed)
                QVERIFY2(!targets.contains(uc),
                         qPrintable(u"Qt %1: Qt's own name %2 is left"_s.arg(qtVersion(), hex(uc))));
        }
    }

    // A tail of a shape the patcher does not know is left as Qt wrote it, with a warning that
    // names the Qt version.
    void unknownShapeIsSaid_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("no cross-reference table") << QByteArray("\nxref\n") << QByteArray("\nxrif\n");
        QTest::newRow("CMap length held in another object")
            << QByteArray("<< /Length ") << QByteArray("<< /Length 99 0 R /L ");
        QTest::newRow("CMap of another syntax")
            << QByteArray("endcodespacerange") << QByteArray("endcodespace");
        QTest::newRow("ToUnicode not a reference") << QByteArray("/ToUnicode ") << QByteArray("/ToUnicode /");
    }
    void unknownShapeIsSaid()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        const UnpatchedPdf raw = writeUnpatched(u"月と𠮟る"_s);
        const QByteArray tail = QByteArray(raw.tail()).replace(from, to);
        QVERIFY(tail != raw.tail());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"PdfToUnicodePatch: .* Qt "_s +
                                                              QRegularExpression::escape(qtVersion())));
        QVERIFY(!PdfToUnicodePatch::apply(tail, raw.tailStart, raw.fixes));
    }
};

QTEST_MAIN(QtPdfWriterTailTest)
#include "qtpdfwritertail_test.moc"
