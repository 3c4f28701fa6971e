/*
 * Builds small PDFs as byte strings and compares what checkPageTree() says about each with the
 * expected verdict. The rows of verdict_data() make their files with pdf(), partly from the node
 * lists that chain() returns, or spell out the bytes where a trailer or line breaks must be
 * absent. verdict() then runs once for each row. The checker is handed bytes, not a path, so
 * nothing is written to disk.
 */
#include "pdf/pdfpagetree.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A PDF of the given objects, numbered from 1, with a trailer naming object 1 as the catalogue.
// The check reads the objects' own headers, so no cross-reference table is needed.
QByteArray pdf(const QList<QByteArray>& objects, const QByteArray& after = {})
{
    QByteArray out = "%PDF-1.4\n";
    // Object numbers follow list positions: the entry at index 1 becomes "2 0 obj", so references
    // inside the texts must be written with that shift in mind.
    for (qsizetype i = 0; i < objects.size(); ++i)
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    // /Size counts object 0 as well, so it is one above the highest number: three objects give
    // /Size 4.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\n";
    return out + after + "%%EOF\n";
}

const QByteArray kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// A chain of `depth` nodes from object 2 down, the last one holding the page or `lastKids`.
QList<QByteArray> chain(int depth, const QByteArray& lastKids = {})
{
    QList<QByteArray> objects{"<< /Type /Catalog /PageLabels << /Nums [0 << /S /D >>] >> /Pages 2 0 R >>"};
    // The catalogue is object 1 and the nodes are 2 to depth + 1, which leaves depth + 2 for the
    // page. With depth 108 the last node is 109 and the page 110.
    const int page = depth + 2;
    for (int level = 0; level < depth; ++level) {
        const int number = level + 2;
        // `lastKids` replaces the reference to the page, so it has to name the page itself if the
        // page is to stay in the tree.
        const QByteArray kids = level + 1 < depth
                                    ? QByteArray::number(number + 1) + " 0 R"
                                    : (lastKids.isEmpty() ? QByteArray::number(page) + " 0 R" : lastKids);
        objects.append("<< /Type /Pages /Kids [" + kids + "] /Count 1 >>");
    }
    objects.append(kPage);
    return objects;
}

} // namespace

class PdfPageTreeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdict_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<PageTreeVerdict>("verdict");

        QTest::newRow("one page") << pdf(chain(1)) << PageTreeVerdict::Sound;
        QTest::newRow("108 levels, a real but deep tree") << pdf(chain(108)) << PageTreeVerdict::Sound;
        QTest::newRow("108 levels, the last node its own kid")
            << pdf(chain(108, "109 0 R 110 0 R")) << PageTreeVerdict::Loop;
        // The last of the five nodes is object 6, and its kid is object 2, where the chain began.
        QTest::newRow("a node lists the root") << pdf(chain(5, "2 0 R")) << PageTreeVerdict::Loop;
        QTest::newRow("two nodes each other's kid")
            << pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9 >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 9 >>", kPage})
            << PageTreeVerdict::Loop;
        // 64^5 pages from five nodes: each node is read once, however many times it is listed.
        QList<QByteArray> shared{"<< /Type /Catalog /Pages 2 0 R >>"};
        // The node of level 0 is object 2 and lists object 3 64 times; the node of level 4 is
        // object 6 and lists object 7, the page.
        for (int level = 0; level < 5; ++level) {
            QByteArray kids;
            for (int i = 0; i < 64; ++i)
                kids += QByteArray::number(level + 3) + " 0 R ";
            shared.append("<< /Type /Pages /Kids [" + kids + "] /Count 1 >>");
        }
        shared.append(kPage);
        QTest::newRow("a billion pages through shared kids") << pdf(shared) << PageTreeVerdict::Sound;
        // One level past the limit and without a loop, so depth alone decides the verdict.
        QTest::newRow("deeper than any document")
            << pdf(chain(kMaxPageTreeDepth + 1)) << PageTreeVerdict::TooDeep;
        QTest::newRow("a kid that is in no object header (a compressed object stream)")
            << pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [9 0 R] /Count 1 >>"})
            << PageTreeVerdict::Unknown;
        QTest::newRow("kids kept in an object of their own")
            << pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[4 0 R]",
                    kPage})
            << PageTreeVerdict::Unknown;
        QTest::newRow("no trailer root")
            << QByteArray("%PDF-1.4\n1 0 obj\n<< >>\nendobj\n%%EOF\n") << PageTreeVerdict::Unknown;
        QTest::newRow("not a PDF") << QByteArray("plain text with obj and /Root in it")
                                   << PageTreeVerdict::Unknown;
        // An incremental update replaces the looping node; the last definition is the one read.
        QTest::newRow("a loop mended by an incremental update")
            << pdf(chain(3, "3 0 R"), "4 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n")
            << PageTreeVerdict::Sound;
        // Object 2 is its own kid, which can only be found if headers are recognised in the middle
        // of a line and names without a blank before them.
        QTest::newRow("headers without line breaks between objects")
            << QByteArray(
                   "%PDF-1.4 1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[2 0 R]"
                   "/Count 1>>endobj trailer<</Root 1 0 R>>")
            << PageTreeVerdict::Loop;
    }
    void verdict()
    {
        QFETCH(QByteArray, file);
        QFETCH(PageTreeVerdict, verdict);
        QCOMPARE(checkPageTree(file), verdict);
    }
};

QTEST_GUILESS_MAIN(PdfPageTreeTest)
#include "pdfpagetree_test.moc"
