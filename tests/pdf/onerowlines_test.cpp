// Counting pages without laying out the lines that certainly take one row finds the same breaks
// as laying every line out: for every character the table accepts, at the edge of what it accepts;
// for fixtures of every kind of line; and for random texts (the seed is printed, QT_ONEROW_SEED
// replays one), at the export's size and every size of the font size control (10 to 40).
#include "pdf/onerowlines.h"
#include "pdf/pagebreaks.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/textpaginator.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QFont withPixelSize(int size, const QString& family = QString())
{
    QFont font = PdfPageSetup::font();
    font.setPixelSize(size);
    if (!family.isEmpty())
        font.setFamilies({family});
    return font;
}

std::shared_ptr<OneRowLines> tableOf(const QFont& font)
{
    return OneRowLines::of(font, PdfPageSetup::textRect().width());
}

// Where each page begins when every line is laid out with its glyphs, as the pages are drawn.
std::vector<PageStart> drawnStarts(const QString& text, const QFont& font)
{
    std::vector<PageStart> out;
    for (TextPaginator p(text, {}, font); p.hasNextPage(); p.nextPage())
        out.push_back(p.position());
    return out;
}

// The same as the count finds them.
std::vector<PageStart> countedStarts(const QString& text, const QFont& font)
{
    std::vector<PageStart> out;
    TextPaginator p(text, {}, font);
    p.setKeepGlyphs(false);
    for (; p.hasNextPage(); p.nextPage())
        out.push_back(p.position());
    return out;
}

QString describe(const std::vector<PageStart>& starts)
{
    QStringList out;
    for (const PageStart& s : starts)
        out << u"%1+%2"_s.arg(s.line).arg(s.offset);
    return out.join(u' ');
}

// How many of the text's lines the table takes as one row without laying them out.
int qualifyingLines(const QString& text, const QFont& font)
{
    const std::shared_ptr<OneRowLines> table = tableOf(font);
    int count = 0;
    for (const QStringView line : QStringView(text).split(u'\n'))
        count += table->rowHeight(line, font).has_value();
    return count;
}

// Rows and height of `line` laid out as a page's rows are.
std::pair<int, qreal> laidOut(const QString& line, const QFont& font)
{
    QTextLayout layout(line, font);
    TextPaginator::layOutRows(layout);
    return {layout.lineCount(), layout.lineCount() > 0 ? layout.lineAt(0).height() : 0};
}

// The longest repetition of `c` that the table still takes as one row.
QString longestOf(OneRowLines& table, QChar c, const QFont& font)
{
    const std::optional<quint32> one = table.advanceOf(QString(c), font);
    if (!one || *one == 0)
        return {};
    QString line(qsizetype(table.widthLimit() / *one), c);
    while (!line.isEmpty() && !table.advanceOf(line, font))
        line.chop(1);
    return line;
}

const QString kLogLine = u"出席しました。 2024年03月01日 08時00分00秒"_s;

// A piece of a random line: each kind of character the table takes and each it leaves to the layout.
QString randomPiece(QRandomGenerator& random)
{
    static const QStringList pieces = {
        kLogLine,
        u"着席しました。"_s,
        u"読書の予定 120進めた。"_s,
        u"ひらがなとカタカナと漢字"_s,
        u"mixed English words, with punctuation!"_s,
        u"AVAVAV To Wa fi ffl"_s,
        u"0123456789"_s,
        u" "_s,
        u"   "_s,
        u"\u3000"_s,
        u"\u00a0"_s,
        u"\t"_s,
        u"ＡＢＣ１２３"_s,
        u"ｱｲｳｴｵﾞﾟ"_s,
        u"éàüßñ"_s,
        u"e\u0301"_s,
        u"か\u3099"_s,
        u"😀"_s,
        u"👍🏽"_s,
        u"👨‍👩‍👧"_s,
        u"❤\ufe0f"_s,
        u"★☆♪※〒"_s,
        u"①②③■□◆→←"_s,
        u"шрифт"_s,
        u"Ελληνικά"_s,
        u"한국어"_s,
        u"שלום עולם"_s,
        u"مرحبا"_s,
        u"नमस्ते"_s,
        u"ภาษาไทย"_s,
        u"\u200b"_s,
        u"\u00ad"_s,
        u"\u200d"_s,
        u"\x1b[0m"_s,
        u"\x07"_s,
        QString(QChar(0xd83d)), // half of a pair, left out
        u"𠀋𡈽"_s,
        u"─│┌┐"_s,
        u"改行のない長い段落。"_s.repeated(30),
        u"word "_s.repeated(40),
        u"l"_s.repeated(300),
    };
    return pieces[random.bounded(int(pieces.size()))];
}

QString randomBreak(QRandomGenerator& random)
{
    static const QStringList breaks = {u"\n"_s, u"\n"_s, u"\n"_s,     u"\n"_s,     u"\r\n"_s, u"\r"_s,
                                       u"\f"_s, u"\v"_s, u"\u2028"_s, u"\u0085"_s, u"\n\n"_s};
    return breaks[random.bounded(int(breaks.size()))];
}

} // namespace

class OneRowLinesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Without it nothing else here shows anything: the export's font must qualify its log lines.
    void theExportsLogLinesQualify()
    {
        const QFont font = PdfPageSetup::font();
        const std::shared_ptr<OneRowLines> table = tableOf(font);
        QVERIFY(table->enabled());
        const std::optional<qreal> height = table->rowHeight(kLogLine, font);
        QVERIFY(height);
        QCOMPARE(laidOut(kLogLine, font), std::make_pair(1, *height));
        QCOMPARE(table->rowHeight(QString(), font), height);
        QCOMPARE(table->rowHeight(u"\x1b[0m"_s, font), height);
        const QStringList unqualified = {kLogLine + u'\t', kLogLine + u"😀"_s,    u"e\u0301"_s,
                                         u"שלום"_s,        u"漢"_s.repeated(43), u"a"_s.repeated(2000)};
        for (const QString& line : unqualified)
            QVERIFY2(!table->rowHeight(line, font), qPrintable(line));

        // A font that is shaped gives no glyph per character: its lines are all laid out.
        QFont shaped = font;
        shaped.setStyleStrategy(QFont::PreferDefault);
        QVERIFY(!tableOf(shaped)->enabled());
        QVERIFY(!tableOf(shaped)->rowHeight(kLogLine, shaped));
    }

    // Every character the table accepts, repeated as far as it accepts, is one row of its height.
    void everyCharacterAcceptedFillsOneRow_data()
    {
        QTest::addColumn<QString>("family"); // empty: the export's families
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("every"); // each character, or a sample of one in so many
        QTest::newRow("the export's font, every character") << QString() << int(PdfPageSetup::fontSize) << 1;
        for (int size = 10; size <= 40; ++size)
            QTest::addRow("size %d, a sample", size) << QString() << size << 23;
        QTest::newRow("a Latin font, every character") << u"DejaVu Sans"_s << 12 << 1;
    }
    void everyCharacterAcceptedFillsOneRow()
    {
        QFETCH(QString, family);
        QFETCH(int, size);
        QFETCH(int, every);
        const QFont font = withPixelSize(size, family);
        const std::shared_ptr<OneRowLines> table = tableOf(font);
        QVERIFY(table->enabled());
        const qreal height = *table->rowHeight(QString(), font);
        int accepted = 0;
        for (char32_t c = 0; c < 0x10000; c += char32_t(every)) {
            if (!OneRowLines::isCandidate(char16_t(c)))
                continue;
            const QString line = longestOf(*table, QChar(char16_t(c)), font);
            if (line.isEmpty())
                continue;
            ++accepted;
            const auto [rows, rowHeight] = laidOut(line, font);
            if (rows != 1 || rowHeight != height)
                QFAIL(qPrintable(
                    u"U+%1 × %2: %3 rows of %4, the table says 1 of %5"_s.arg(uint(c), 4, 16, QChar(u'0'))
                        .arg(line.size())
                        .arg(rows)
                        .arg(rowHeight)
                        .arg(height)));
        }
        QVERIFY2(accepted > (every == 1 && family.isEmpty() ? 20000 : 100),
                 qPrintable(QString::number(accepted)));
    }

    // Random lines of accepted characters, as long as the table accepts, are one row of its height.
    void randomLinesAtTheLimitFillOneRow()
    {
        const quint32 seed = qEnvironmentVariableIsSet("QT_ONEROW_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("QT_ONEROW_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("seed %u (QT_ONEROW_SEED=%u replays it)", seed, seed);
        QRandomGenerator random(seed);
        for (const int size : {12, 10, 14, 17, 24, 31, 40}) {
            const QFont font = withPixelSize(size);
            const std::shared_ptr<OneRowLines> table = tableOf(font);
            const qreal height = *table->rowHeight(QString(), font);
            // Accepted characters of every script the table takes, the wide and the narrow.
            QString pool;
            for (char32_t c = 0x20; c < 0x10000; ++c) {
                if (OneRowLines::isCandidate(char16_t(c)) && (c < 0x3000 || c % 7 == 0) &&
                    table->advanceOf(QString(QChar(char16_t(c))), font))
                    pool += QChar(char16_t(c));
            }
            QVERIFY(pool.size() > 1000);
            for (int i = 0; i < 400; ++i) {
                QString line;
                for (;;) {
                    const QString longer = line + pool[random.bounded(int(pool.size()))];
                    if (!table->advanceOf(longer, font))
                        break;
                    line = longer;
                }
                const auto [rows, rowHeight] = laidOut(line, font);
                QVERIFY2(rows == 1 && rowHeight == height,
                         qPrintable(u"size %1, seed %2: \"%3\" is %4 rows of %5"_s.arg(size)
                                        .arg(seed)
                                        .arg(line)
                                        .arg(rows)
                                        .arg(rowHeight)));
            }
        }
    }

    void breaksAreThoseOfTheFullLayout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("someQualify"); // at the export's size
        QString log;
        for (int i = 0; i < 700; ++i)
            log += (i % 5 == 3 ? u"読書を予定しました。"_s : u"出席しました。 "_s) +
                   u"2024年03月%1日 09時%2分00秒\n"_s.arg(i % 28 + 1, 2, 10, QChar(u'0'))
                       .arg(i % 60, 2, 10, QChar(u'0'));
        QTest::newRow("a log") << log << true;
        QTest::newRow("a log with CR LF") << QString(log).replace(u"\n"_s, u"\r\n"_s) << true;
        QTest::newRow("a log with form feeds")
            << QString(log).replace(u"00秒\n出"_s, u"00秒\f出"_s).replace(u"5分00秒\n"_s, u"5分00秒\f\f"_s)
            << true;
        QTest::newRow("a log with tabs") << QString(log).replace(u" 2024"_s, u"\t2024"_s) << false;
        QTest::newRow("a log with emoji") << QString(log).replace(u"しました。"_s, u"しました😀"_s) << false;
        QTest::newRow("a log with a long line every so often")
            << QString(log).replace(u"1日 09時"_s,
                                    u"1日 "_s + u"長い一行の記録、"_s.repeated(40) + u" 09時"_s)
            << true;
        QTest::newRow("a long paragraph between lines")
            << log.left(4000) + u"改行のない長い段落。"_s.repeated(1500) + u'\n' + log.left(3000) << true;
        QTest::newRow("blank lines and controls")
            << QString(u"\n\n\x1b[0m\n\x07\n"_s + log.left(400)).repeated(60) << true;
        QTest::newRow("lines of every kind of break") << QString(log)
                                                             .replace(u"秒\n出"_s, u"秒\r出"_s)
                                                             .replace(u"秒\n読"_s, u"秒\u2028読"_s)
                                                             .replace(u"3月0"_s, u"3月\v0"_s)
                                                             .replace(u"3月1"_s, u"3月\u00851"_s)
                                                      << true;
        QString scripts;
        for (const QString& line :
             {u"English text that is long enough to wrap over the width of a page at the smaller sizes, "
              "and some more words after that."_s,
              u"Ελληνικά και English"_s, u"Русский текст"_s, u"한국어 문장입니다"_s, u"שלום עולם hello"_s,
              u"مرحبا بالعالم"_s, u"नमस्ते दुनिया"_s, u"ภาษาไทยง่ายนิดเดียว"_s, u"e\u0301a\u0308"_s,
              u"か\u3099き\u309a"_s, u"👍🏽👨‍👩‍👧❤\ufe0f"_s, u"★☆♪※〒①②■"_s,
              u"soft\u00adhyphen zero\u200bwidth"_s, u"𠀋𡈽𩸽 surrogates"_s, u"ｱｲｳｴｵﾞﾟ ＡＢＣ１２３"_s,
              u"nbsp\u00a0and\u3000ideographic"_s})
            scripts += line + u'\n' + kLogLine + u'\n';
        QTest::newRow("mixed scripts") << scripts.repeated(40) << true;

        // Lines at the edge: just inside what the table accepts, just past it, and about the width.
        const QFont font = PdfPageSetup::font();
        const std::shared_ptr<OneRowLines> table = tableOf(font);
        QString edges;
        // Among them glyphs that reach past their advance (A, _, Ï, ┲), which the layout counts.
        for (const QChar c : u"aA_\u00cf\u2532漢iWｱ 0。"_s) {
            const QString longest = longestOf(*table, c, font);
            QVERIFY(!longest.isEmpty());
            for (qsizetype extra = -1; extra <= 8; ++extra)
                edges += QString(longest.size() + extra, c) + u'\n';
            // About the page's width itself, where only the layout can tell.
            const qreal advance = *table->advanceOf(QString(c), font) / 64.0;
            const qsizetype atWidth = qsizetype(PdfPageSetup::textRect().width() / advance);
            for (qsizetype n = atWidth - 2; n <= atWidth + 2; ++n)
                edges += QString(n, c) + u'\n' + kLogLine + u'\n';
        }
        QTest::newRow("lines at the edge") << edges.repeated(6) << true;
        QTest::newRow("lines at the edge, without breaks at the end")
            << QString(edges).replace(u"\n"_s, u"\r\n"_s).repeated(6).chopped(2) << true;
        QTest::newRow("a line of more characters than the layout takes at once")
            << log.left(2000) + u"\x1b"_s.repeated(5000) + u"a\n"_s + log.left(2000) << true;
        QTest::newRow("the empty text") << QString() << false;
    }
    void breaksAreThoseOfTheFullLayout()
    {
        QFETCH(QString, text);
        QFETCH(bool, someQualify);
        if (someQualify)
            QVERIFY(qualifyingLines(text, PdfPageSetup::font()) > 0);
        for (const QString& family : {QString(), u"DejaVu Sans"_s}) {
            for (int size = 10; size <= 40; size += family.isEmpty() ? 1 : 7) {
                const QFont font = withPixelSize(size, family);
                const std::vector<PageStart> drawn = drawnStarts(text, font);
                const std::vector<PageStart> counted = countedStarts(text, font);
                if (counted != drawn)
                    QFAIL(qPrintable(u"%1 %2 px: counted %3\ndrawn %4"_s.arg(family).arg(size).arg(
                        describe(counted), describe(drawn))));
            }
        }
        // Through the breaks that the confirmation counts and the export draws from.
        const std::vector<PageStart> drawn = drawnStarts(text, PdfPageSetup::font());
        PageBreaks breaks(text, nullptr);
        QCOMPARE(breaks.count(), int(drawn.size()));
        for (size_t i = 0; i < drawn.size(); ++i)
            QCOMPARE(*breaks.startOf(int(i)), drawn[i]);
    }

    void randomTextsBreakAsTheFullLayout()
    {
        const quint32 seed = qEnvironmentVariableIsSet("QT_ONEROW_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("QT_ONEROW_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("seed %u (QT_ONEROW_SEED=%u replays it)", seed, seed);
        QRandomGenerator random(seed);
        for (int t = 0; t < 60; ++t) {
            QString text;
            const int lines = 100 + random.bounded(500);
            for (int i = 0; i < lines; ++i) {
                // Mostly log lines, as a log is; now and then a line of anything.
                if (random.bounded(4) != 0) {
                    text += kLogLine;
                } else {
                    for (int pieces = 1 + random.bounded(6); pieces > 0; --pieces)
                        text += randomPiece(random);
                }
                text += randomBreak(random);
            }
            if (random.bounded(3) == 0)
                text.chop(1);
            const int size = t == 0 ? int(PdfPageSetup::fontSize) : 10 + random.bounded(31);
            const QFont font = withPixelSize(size);
            const std::vector<PageStart> drawn = drawnStarts(text, font);
            const std::vector<PageStart> counted = countedStarts(text, font);
            if (counted != drawn)
                QFAIL(qPrintable(
                    u"seed %1, text %2, %3 px: counted %4\ndrawn %5"_s.arg(seed).arg(t).arg(size).arg(
                        describe(counted), describe(drawn))));
        }
    }
};

QTEST_MAIN(OneRowLinesTest)
#include "onerowlines_test.moc"
