#include "pdf/markdownpdf.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Extracted
{
    QStringList pages; // each page's text layer, as a PDF reader copies it
    QList<QSizeF> sizes;
};

// Text as poppler copies it out, the reader most desktops use; QtPdf's reader drops the
// characters of colour fonts.
Extracted extract(const QString& path)
{
    Extracted out;
    QPdfDocument doc;
    if (doc.load(path) != QPdfDocument::Error::None)
        return out;
    for (int page = 0; page < doc.pageCount(); ++page)
        out.sizes << doc.pagePointSize(page);
    QProcess pdftotext;
    pdftotext.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        qFatal("pdftotext (poppler-utils) failed on %s", qPrintable(path));
    out.pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(u'\f');
    if (!out.pages.isEmpty() && out.pages.last().trimmed().isEmpty())
        out.pages.removeLast();
    return out;
}

// Line breaks and the blanks a reader puts between words are the reader's guesses.
QString joined(const QStringList& pages)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    return pages.join(QString()).remove(blanks);
}

QString withoutBlanks(QString text)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    return text.remove(blanks);
}

struct Written
{
    QTemporaryDir dir;
    QString path = dir.filePath(u"out.pdf"_s);
    MarkdownPdfResult result;
    Extracted text;

    explicit Written(const QString& markdown)
    {
        result = MarkdownPdf::write(markdown, path, u"テスト"_s);
        text = extract(path);
    }
};

// Words that ring a numbered paragraph, so that a lost or doubled line shows.
QString numberedParagraphs(int count)
{
    QString markdown = u"# 長い文書\n\n"_s;
    for (int i = 1; i <= count; ++i)
        markdown += u"段落%1番：月曜日の一日を記録する。\n\n"_s.arg(i);
    return markdown;
}

} // namespace

class MarkdownPdfTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is typeset on its own; every expected piece must come back from the text layer
    // as written, including the characters that share a glyph with another code point in CJK
    // fonts (月/⽉, 一/⼀), characters outside the BMP, and emoji drawn from the colour font.
    void textComesBackAsWritten_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("heading and paragraph")
            << u"# 設定ウィンドウ\n\n追加読込（テキストファイル）は月に一度。\n"_s
            << QStringList{u"設定ウィンドウ"_s, u"追加読込（テキストファイル）は月に一度。"_s};
        QTest::newRow("numbered list drawn before the text it numbers")
            << u"1. 𠮟る\n2. 一月\n3. 𩸽の𠮟\n"_s << QStringList{u"𠮟る"_s, u"一月"_s, u"𩸽の𠮟"_s};
        QTest::newRow("bullets and emoji from the colour font")
            << u"- 出席🐱🐦\n- 読書など🐱🐦 を予定\n"_s << QStringList{u"出席🐱🐦"_s, u"読書など🐱🐦 を予定"_s};
        QTest::newRow("table cells")
            << u"| ボタン | 行 |\n|---|---|\n| 離席🐱🐦 | 離席しました。2024年03月05日 |\n"_s
            << QStringList{u"ボタン"_s, u"離席🐱🐦"_s, u"離席しました。2024年03月05日"_s};
        QTest::newRow("inline code and code block")
            << u"端末で `ostrelin` と入力。\n\n    sqlite3 ~/.local/share/ostrelin/ostrelin.db\n"_s
            << QStringList{u"ostrelin"_s, u"sqlite3 ~/.local/share/ostrelin/ostrelin.db"_s};
    }
    void textComesBackAsWritten()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, pieces);
        Written w(markdown);
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QCOMPARE(w.text.pages.size(), 1);
        const QString all = joined(w.text.pages);
        for (const QString& piece : pieces)
            QVERIFY2(all.contains(withoutBlanks(piece)),
                     qPrintable(u"missing «"_s + piece + u"» in «"_s + all + u'»'));
    }

    // A long document continues over pages of the export's size; no line is lost or drawn twice
    // at a page boundary, and the pages come in order.
    void longDocumentFillsPagesInOrder()
    {
        constexpr int paragraphs = 150;
        Written w(numberedParagraphs(paragraphs));
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QVERIFY(w.result.pages >= 3);
        QCOMPARE(w.text.pages.size(), w.result.pages);
        for (const QSizeF& size : w.text.sizes)
            QCOMPARE(size, QSizeF(550, 842));

        int next = 1;
        for (int page = 0; page < w.text.pages.size(); ++page) {
            const QString text = joined({w.text.pages[page]});
            QVERIFY2(text.endsWith(u"%1/%2"_s.arg(page + 1).arg(w.result.pages)), qPrintable(text.right(20)));
            static const QRegularExpression numbered(u"段落(\\d+)番：月曜日の一日を記録する。"_s);
            for (auto it = numbered.globalMatch(text); it.hasNext();)
                QCOMPARE(it.next().captured(1).toInt(), next++);
        }
        QCOMPARE(next, paragraphs + 1);
    }

    // Sections of several-line paragraphs, lists with a paragraph inside an item, and headings: a
    // page boundary never cuts a short paragraph (the layout would draw it on both pages, a sliver
    // at the top of the second and its lines twice in the text layer), never leaves a heading at
    // the foot of a page, and every page the text needs is drawn.
    void sectionsKeepTogetherAcrossPages()
    {
        QString markdown;
        constexpr int sections = 12;
        for (int section = 1; section <= sections; ++section) {
            markdown += u"## 第%1節\n\n"_s.arg(section);
            for (int item = 1; item <= 3; ++item)
                markdown += u"%1. 項目%2の%1：月曜日の一日を記録する。"_s.arg(item).arg(section) +
                            u"火曜日も水曜日も同じように記録する。"_s.repeated(3) + u"\n\n"_s;
            markdown += u"   第%1節の補足：一覧の中の段落。\n\n"_s.arg(section);
            markdown += u"第%1節の本文：%2終わり。\n\n"_s.arg(section).arg(
                u"木曜日と金曜日の記録を読み返す。"_s.repeated(8));
        }
        Written w(markdown);
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QCOMPARE(w.text.pages.size(), w.result.pages);
        const QString all = joined(w.text.pages);
        for (int section = 1; section <= sections; ++section) {
            for (const QString& piece : {u"第%1節"_s, u"第%1節の補足"_s, u"第%1節の本文"_s, u"項目%1の3"_s}) {
                const QString text = piece.arg(section);
                QVERIFY2(all.count(text) == (piece == u"第%1節"_s ? 3 : 1), qPrintable(text));
            }
        }
        for (int page = 0; page + 1 < w.text.pages.size(); ++page) {
            QStringList lines = w.text.pages[page].split(u'\n', Qt::SkipEmptyParts);
            lines.removeLast(); // the page number
            const QString next = w.text.pages[page + 1].split(u'\n', Qt::SkipEmptyParts).value(0);
            QVERIFY2(lines.isEmpty() || !lines.constLast().startsWith(u"第"_s) ||
                         !lines.constLast().endsWith(u"節"_s),
                     qPrintable(lines.constLast()));
            QVERIFY2(lines.isEmpty() || lines.constLast().trimmed() != next.trimmed(), qPrintable(next));
        }
    }

    // The text stays inside the 20 pt margins; only the page number sits in the bottom margin.
    void textStaysWithinTheMargins()
    {
        Written w(
            numberedParagraphs(80) +
            u"\n| 項目 | 説明 |\n|---|---|\n| 表 | 右端まで届く長い説明の文が折り返されることを確かめるための文です。もう少し長くします。 |\n"_s);
        QVERIFY(w.result.ok);
        QPdfDocument doc;
        QCOMPARE(doc.load(w.path), QPdfDocument::Error::None);
        for (int page = 0; page < doc.pageCount(); ++page) {
            const QPdfSelection all = doc.getAllText(page);
            for (const QPolygonF& line : all.bounds()) {
                const QRectF box = line.boundingRect();
                QVERIFY2(box.left() >= 20 - 0.5 && box.right() <= 530 + 0.5,
                         qPrintable(u"%1"_s.arg(box.left())));
                QVERIFY2(box.top() >= 20 - 0.5, qPrintable(u"%1"_s.arg(box.top())));
                if (box.bottom() > 822 + 0.5) // the page number, centred below the text
                    QVERIFY(qAbs(box.center().x() - 275) < 20 && box.bottom() <= 842);
            }
        }
    }

    void headingsAreSetLargerThanTheText()
    {
        Written w(u"# 大見出し\n\n## 中見出し\n\n本文の一行。\n"_s);
        QVERIFY(w.result.ok);
        QPdfDocument doc;
        QCOMPARE(doc.load(w.path), QPdfDocument::Error::None);
        auto heightOf = [&](const QString& words) {
            const QString text = doc.getAllText(0).text();
            const int at = int(text.indexOf(words));
            return at < 0 ? 0.0
                          : doc.getSelectionAtIndex(0, at, int(words.size())).boundingRectangle().height();
        };
        const qreal body = heightOf(u"本文の一行。"_s);
        QVERIFY(body > 0);
        QVERIFY(heightOf(u"中見出し"_s) > 1.25 * body);
        QVERIFY(heightOf(u"大見出し"_s) > 1.6 * body);
    }

    // The PDF writer leaves colour glyphs blank on the page; they must still be seen.
    void emojiAreDrawnInColour()
    {
        auto colouredPixels = [](const QString& markdown) {
            Written w(markdown);
            QPdfDocument doc;
            if (!w.result.ok || doc.load(w.path) != QPdfDocument::Error::None)
                return -1;
            const QImage page = doc.render(0, QSize(550, 842) * 2).convertToFormat(QImage::Format_RGB32);
            int coloured = 0;
            for (int y = 0; y < page.height(); ++y) {
                for (int x = 0; x < page.width(); ++x)
                    coloured += QColor(page.pixel(x, y)).hsvSaturation() > 80;
            }
            return coloured;
        };
        QCOMPARE(colouredPixels(u"出席しました。\n"_s), 0);
        QVERIFY(colouredPixels(u"出席🐱🐦\n"_s) > 50);
    }

    void failedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("destination"); // relative to a temporary folder
        QTest::newRow("folder is a file") << u"plain-file/out.pdf"_s;
        QTest::newRow("destination is a folder") << u"folder"_s;
    }
    void failedWriteLeavesTheOldFile()
    {
        QFETCH(QString, destination);
        QTemporaryDir dir;
        QFile plain(dir.filePath(u"plain-file"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
        plain.close();
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));

        const MarkdownPdfResult result = MarkdownPdf::write(u"# x\n"_s, dir.filePath(destination), u"x"_s);
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("keep"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{u"folder"_s, u"plain-file"_s}));
    }

    // The manual that the build made: every heading of its source can be found in it, and so
    // can the system's own texts that it quotes.
    void builtManualCarriesEveryHeading()
    {
        const QString pdf = QStringLiteral(OSTRELIN_BINARY_DIR) + u"/docs/Ostrelin.pdf"_s;
        QFile source(QStringLiteral(OSTRELIN_SOURCE_DIR) + u"/docs/manual.md"_s);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const Extracted manual = extract(pdf);
        QVERIFY2(manual.pages.size() >= 2, qPrintable(pdf));
        for (const QSizeF& size : manual.sizes)
            QCOMPARE(size, QSizeF(550, 842));
        const QString text = joined(manual.pages);

        int headings = 0;
        for (const QString& line : QString::fromUtf8(source.readAll()).split(u'\n')) {
            if (!line.startsWith(u'#'))
                continue;
            ++headings;
            const QString heading = withoutBlanks(QString(line).remove(QRegularExpression(u"^#+"_s)));
            QVERIFY2(text.contains(heading), qPrintable(heading));
        }
        QVERIFY(headings >= 10);
        for (const QString& quoted :
             {u"追加読込（テキストファイル）"_s, u"気になる用語(順不同)"_s, u"設定…"_s,
              u"添付マニュアルをお読みください"_s, u"出席🐱🐦"_s, u"すべてのディレクトリが読込可能です。"_s,
              u"読込権限のないディレクトリが検出されました。"_s,
              u"ディレクトリチェックの実行に失敗しました。"_s})
            QVERIFY2(text.contains(withoutBlanks(quoted)), qPrintable(quoted));
    }
};

QTEST_MAIN(MarkdownPdfTest)
#include "markdownpdf_test.moc"
