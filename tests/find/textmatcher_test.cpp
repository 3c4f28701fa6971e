/*
 * Searches texts with TextMatcher and compares the matches with hand-written lists and with
 * reference(), a plain search over folded characters. The table in findAll_data() pins down the
 * folding rules and also proves reference() right on the same rows. The random test then relies on
 * reference() where no expected list is written down, and checks that findInSlices() gives the
 * same matches as one search over the whole text. Positions and lengths are in UTF-16 units of the
 * searched text, not in characters.
 */
#include "find/backgroundfind.h"
#include "find/textmatcher.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Matches as "position:length" words, so that a failure shows both lists readably.
QString described(const std::vector<TextMatch>& matches)
{
    // No matches give an empty string, which is what the rows without a match expect.
    QStringList words;
    for (const TextMatch& m : matches)
        words << QString::number(m.position) + u':' + QString::number(m.length);
    return words.join(u' ');
}

// What findAll must give, found another way: the text folded character by character into a
// sequence, the term looked for in it left to right, each match mapped back to the units it took.
std::vector<TextMatch> reference(QStringView text, QStringView term, FindOptions options)
{
    const TextFolding& folding = TextFolding::of(options);
    const std::u32string wanted = folding.fold(term);
    // These two grow in step: the character folded[n] begins at unit starts[n] of the text.
    std::u32string folded;
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < text.size();) {
        // One folded character may take two units, such as a surrogate pair or a kana with its
        // mark, so the loop advances by the length reported and not by one.
        const TextFolding::Character c = folding.at(text, i);
        folded.push_back(c.folded);
        starts.push_back(i);
        i += c.length;
    }
    // One extra entry gives the end of a match that reaches the last character. For "xｶﾞ" the
    // starts are 0, 1 and 3, so "ガ" found at character 1 has length 3 - 1 = 2.
    starts.push_back(text.size());
    std::vector<TextMatch> out;
    // An empty term would be found at 0 again and again, as the search below would never move on.
    if (wanted.empty())
        return out;
    // The search resumes after the whole match, so matches never overlap: "aa" is found once in
    // "aaa", at 0.
    for (size_t at = folded.find(wanted); at != std::u32string::npos;
         at = folded.find(wanted, at + wanted.size()))
        out.push_back({starts[at], starts[at + wanted.size()] - starts[at]});
    return out;
}

} // namespace

class TextMatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row holds the text, the term, the width and kana switches in that order, and the expected
    // matches. A match has the length it takes in the text, which can differ from the term's:
    // "ガイド" is three units but matches five in "ｶﾞｲﾄﾞ".
    void findAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("width");
        QTest::addColumn<bool>("kana");
        QTest::addColumn<QString>("matches");

        // Latin letters never tell case apart.
        QTest::newRow("latin case") << u"Find FIND find"_s << u"fInD"_s << true << false << u"0:4 5:4 10:4"_s;
        QTest::newRow("kelvin sign is a k") << u"\u212A"_s << u"k"_s << true << false << u"0:1"_s;
        // Width folding, on by default.
        QTest::newRow("full-width latin") << u"ＡＢＣとabc"_s << u"abc"_s << true << false << u"0:3 4:3"_s;
        QTest::newRow("latin term, full-width text") << u"ＡＢＣ"_s << u"ABC"_s << true << false << u"0:3"_s;
        QTest::newRow("full-width term, latin text")
            << u"x abc"_s << u"ＡＢＣ"_s << true << false << u"2:3"_s;
        QTest::newRow("full-width digits") << u"１２３ 123"_s << u"123"_s << true << false << u"0:3 4:3"_s;
        QTest::newRow("full-width punctuation") << u"ok！"_s << u"ok!"_s << true << false << u"0:3"_s;
        QTest::newRow("ideographic space") << u"a　b"_s << u"a b"_s << true << false << u"0:3"_s;
        QTest::newRow("half-width katakana")
            << u"ｶﾀｶﾅとカタカナ"_s << u"カタカナ"_s << true << false << u"0:4 5:4"_s;
        QTest::newRow("half-width prolonged sound mark")
            << u"ｺｰﾋｰ"_s << u"コーヒー"_s << true << false << u"0:4"_s;
        QTest::newRow("half-width punctuation")
            << u"｢ﾃｽﾄ｣｡"_s << u"「テスト」。"_s << true << false << u"0:6"_s;
        // A half-width kana and its voiced mark are two units and one character.
        QTest::newRow("half-width voiced kana") << u"ｶﾞｲﾄﾞ"_s << u"ガイド"_s << true << false << u"0:5"_s;
        QTest::newRow("half-width voiced term") << u"ガイド"_s << u"ｶﾞｲﾄﾞ"_s << true << false << u"0:3"_s;
        QTest::newRow("half-width semi-voiced kana")
            << u"ﾊﾟﾝとパン"_s << u"パン"_s << true << false << u"0:3 4:2"_s;
        QTest::newRow("half-width vu") << u"ｳﾞｧｲｵﾘﾝ"_s << u"ヴァイオリン"_s << true << false << u"0:7"_s;
        // The mark is the last unit of the text, so looking one unit ahead for it has to work
        // right up to the end.
        QTest::newRow("voiced kana at the very end") << u"xｶﾞ"_s << u"ガ"_s << true << false << u"1:2"_s;
        // The kana and its mark fold to one character, so the bare kana does not match the first
        // half of it.
        QTest::newRow("voiced text, unvoiced term") << u"ｶﾞ ガ"_s << u"カ"_s << true << false << u""_s;
        QTest::newRow("unvoiced text, voiced term") << u"ｶ カ"_s << u"ガ"_s << true << false << u""_s;
        QTest::newRow("a mark is not a match of its own inside a kana")
            << u"ｶﾞ"_s << u"ﾞ"_s << true << false << u""_s;
        // With no kana before it the mark is a character by itself, and width folding makes the
        // combining and half-width forms equal.
        QTest::newRow("a mark on its own is") << u"\u3099ｶ"_s << u"ﾞ"_s << true << false << u"0:1"_s;
        // A combining mark after a kana is one character with it, whatever the width switch says.
        QTest::newRow("combining voiced mark") << u"カ\u3099"_s << u"ガ"_s << false << false << u"0:2"_s;
        QTest::newRow("combining mark, unvoiced term") << u"カ\u3099"_s << u"カ"_s << true << false << u""_s;
        // Width folding off: the forms stay apart, case is still folded.
        QTest::newRow("width off, latin")
            << u"ＡＢＣ abc ABC"_s << u"abc"_s << false << false << u"4:3 8:3"_s;
        QTest::newRow("width off, full-width case")
            << u"ａｂｃ ＡＢＣ"_s << u"ａｂｃ"_s << false << false << u"0:3 4:3"_s;
        QTest::newRow("width off, katakana")
            << u"ｶﾀｶﾅ カタカナ"_s << u"カタカナ"_s << false << false << u"5:4"_s;
        // Without width folding the half-width kana and its mark stay two characters, so here the
        // bare kana does match, unlike in the row with the switch on.
        QTest::newRow("width off, half-width voiced") << u"ｶﾞ"_s << u"ｶ"_s << false << false << u"0:1"_s;
        // Hiragana = katakana, off by default.
        QTest::newRow("kana off") << u"ひらがな ヒラガナ"_s << u"ひらがな"_s << true << false << u"0:4"_s;
        QTest::newRow("kana on") << u"ひらがな ヒラガナ"_s << u"ひらがな"_s << true << true << u"0:4 5:4"_s;
        QTest::newRow("kana on, katakana term") << u"ひらがな"_s << u"ヒラガナ"_s << true << true << u"0:4"_s;
        // Half-width katakana reaches hiragana only with both switches on; the next row turns
        // width off and loses the match at 0.
        QTest::newRow("kana on, half-width")
            << u"ﾋﾗｶﾞﾅ ひらがな"_s << u"ひらがな"_s << true << true << u"0:5 6:4"_s;
        QTest::newRow("kana on, width off")
            << u"ﾋﾗｶﾞﾅ ヒラガナ"_s << u"ひらがな"_s << false << true << u"6:4"_s;
        QTest::newRow("kana on, iteration marks") << u"ヽヾ"_s << u"ゝゞ"_s << true << true << u"0:2"_s;
        // Surrogate pairs are one character.
        QTest::newRow("emoji") << u"猫🐱猫🐱"_s << u"🐱"_s << true << false << u"1:2 4:2"_s;
        QTest::newRow("emoji inside the term") << u"猫🐱猫"_s << u"猫🐱猫"_s << true << false << u"0:4"_s;
        // These letters lie outside the 16-bit range, so their case can only be folded on the
        // whole pair.
        QTest::newRow("astral letters fold their case") << u"x𐐀"_s << u"𐐨"_s << true << false << u"1:2"_s;
        // 0xDC31 is the second half of the emoji's surrogate pair. It is built from a QChar
        // because a string literal cannot hold half a pair.
        QTest::newRow("no match inside a pair") << u"🐱"_s << QString(QChar(0xDC31)) << true << false << u""_s;
        // Overlapping, adjacent, empty, long, at the end.
        QTest::newRow("overlapping") << u"aaaa"_s << u"aa"_s << true << false << u"0:2 2:2"_s;
        QTest::newRow("overlapping, odd") << u"aaa"_s << u"aa"_s << true << false << u"0:2"_s;
        QTest::newRow("adjacent") << u"abAB"_s << u"ab"_s << true << false << u"0:2 2:2"_s;
        QTest::newRow("empty term") << u"abc"_s << u""_s << true << false << u""_s;
        QTest::newRow("empty text") << u""_s << u"a"_s << true << false << u""_s;
        QTest::newRow("term longer than text") << u"ab"_s << u"abc"_s << true << false << u""_s;
        // The text ends where the term still needs its mark, so the bare kana there must not count
        // as a match.
        QTest::newRow("term cut short by the end") << u"xxｶ"_s << u"ｶﾞ"_s << true << false << u""_s;
        QTest::newRow("at the very end") << u"xxab"_s << u"AB"_s << true << false << u"2:2"_s;
        // The first line is 21 units and its line break one more, so the second line starts at 22.
        QTest::newRow("japanese log line") << u"読書を予定しました。2024年03月05日\n読書の予定 30進めた。\n"_s
                                           << u"読書"_s << true << false << u"0:2 22:2"_s;
    }

    void findAll()
    {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QFETCH(bool, width);
        QFETCH(bool, kana);
        QFETCH(QString, matches);
        // The values go in by position, width first and then kana, the same order as the table's
        // columns.
        const FindOptions options{width, kana};
        const TextMatcher matcher(term, options);
        QCOMPARE(described(matcher.findAll(text)), matches);
        // Holding the reference to the same hand-written list is what lets the random test below
        // depend on it.
        QCOMPARE(described(reference(text, term, options)), matches);
    }

    // The same matches whether the text is searched at once or slice by slice, whatever the slice
    // length, in texts full of the characters that are two units or fold to another's form.
    void slicesFindWhatOneSearchFinds()
    {
        // Entries are strings because some take two units. "\r\n" is a single entry, so a slice
        // can end between its halves.
        const QString alphabet[] = {u"a"_s,    u"A"_s,  u"ａ"_s, u"ｶ"_s,      u"ﾞ"_s,
                                    u"カ"_s,   u"ガ"_s, u"か"_s, u"\u3099"_s, u"🐱"_s,
                                    u"\r\n"_s, u"\n"_s, u"b"_s,  u"ｂ"_s,     u"が"_s};
        // A fixed seed draws the same texts on each run of a build, so a failure can be repeated.
        QRandomGenerator rng(20240305);
        // The generator is captured by reference, so that successive calls carry on its sequence
        // instead of repeating it.
        auto pick = [&](int length) {
            QString s;
            for (int i = 0; i < length; ++i)
                s += alphabet[rng.bounded(int(std::size(alphabet)))];
            return s;
        };
        for (int round = 0; round < 400; ++round) {
            const QString text = pick(rng.bounded(400));
            // About two terms in three are cut from the text itself, since freely drawn ones would
            // seldom match. The cut counts units, so it may split an emoji or part a kana from its
            // mark, and one starting at the end of the text gives an empty term.
            const QString term = rng.bounded(3) == 0
                                     ? pick(1 + rng.bounded(3))
                                     : QString(text.mid(rng.bounded(text.size() + 1), 1 + rng.bounded(3)));
            const FindOptions options{rng.bounded(2) == 0, rng.bounded(2) == 0};
            const TextMatcher matcher(term, options);
            const std::vector<TextMatch> whole = matcher.findAll(text);
            // Checking the single search first tells the two causes apart: if this holds and the
            // last comparison fails, the slicing is at fault.
            QCOMPARE(described(whole), described(reference(text, term, options)));
            std::vector<TextMatch> sliced;
            // Slices of 1 to 17 units are short enough for many of their ends to fall inside a
            // match or a two-unit character, where a match could be lost, doubled or cut.
            QVERIFY(findInSlices(matcher, text, 1 + rng.bounded(17), {}, sliced));
            QCOMPARE(described(sliced), described(whole));
        }
    }
};

// No application object is created, as the tests need no event loop.
QTEST_APPLESS_MAIN(TextMatcherTest)
#include "textmatcher_test.moc"
