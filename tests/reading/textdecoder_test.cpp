/*
 * Checks that bytes in Japanese, Korean, Chinese, Russian and Western encodings are recognised and
 * become the right text, and that other input is refused with a fitting code. Data functions fill
 * tables of bytes or fixture files, and the test of the same name puts each row through
 * loadTextFile(), decodeText(), decodeTextAs() or decodeTextTo(). A DecodeResult carries the
 * outcome: an encoding name on success, a code on refusal. The last tests build their own input to
 * reach chunk edges, the size limit, cancelling and progress. The tests share nothing but the
 * constant texts and the fixture folder.
 */
#include "reading/textdecoder.h"

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kCommon = u"吾輩は猫である。名前はまだ無い。\n"
                        u"どこで生れたかとんと見当がつかぬ。\n"
                        u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"_s;
// Characters that tell CP932 from plain Shift_JIS: circled digits and 髙 﨑 are vendor additions,
// and the bytes 0x81 0x60 must give the full-width tilde ～ (U+FF5E), not the wave dash (U+301C) of
// the JIS mapping.
const QString kCp932Extra = u"①②③ ～ ∥ － ￢ ㈱ № 髙 﨑 ｶﾀｶﾅ\n"_s;

// An empty name gives the data folder itself with a slash at the end, which streamedAsWhole() uses
// to list it.
QString fixture(const QString& name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA) + u'/' + name;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data is no test of its own: it is called for its rows before the slot
// whose name it extends, so the two names must stay in step while their places may differ.
class TextDecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesFixture_data();
    void decodesFixture();
    void decodesOtherLanguage_data();
    void decodesOtherLanguage();
    void readsCorpus_data();
    void decodesInTheNamedEncoding_data();
    void decodesInTheNamedEncoding();
    void readsCorpus();
    void rejectsFile_data();
    void rejectsFile();
    void decodesBytes_data();
    void decodesBytes();
    void rejectsBytes_data();
    void rejectsBytes();
    void multibyteAcrossChunkBoundary_data();
    void multibyteAcrossChunkBoundary();
    void streamedAsWhole();
    void sizeLimit();
    void cancelStopsLoading();
    void progressRunsToHundred();
};

// The values streamed into a row must follow the columns in number, order and type; QFETCH later
// finds them by column name.
void TextDecoderTest::decodesFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoding");

    QTest::newRow("utf-8 without BOM") << u"utf8.txt"_s << kCommon + kCp932Extra << u"UTF-8"_s;
    QTest::newRow("utf-8 with BOM") << u"utf8bom.txt"_s << kCommon << u"UTF-8"_s;
    QTest::newRow("utf-16 LE with BOM") << u"utf16le.txt"_s << kCommon << u"UTF-16LE"_s;
    QTest::newRow("utf-16 BE with BOM") << u"utf16be.txt"_s << kCommon << u"UTF-16BE"_s;
    QTest::newRow("utf-32 LE with BOM") << u"utf32le.txt"_s << kCommon + u"😀\n"_s << u"UTF-32LE"_s;
    QTest::newRow("utf-32 BE with BOM") << u"utf32be.txt"_s << kCommon + u"😀\n"_s << u"UTF-32BE"_s;
    // The decoder leaves line ends alone, so the expected text needs the same CRLF as the file.
    QString crlf = kCommon + kCp932Extra;
    crlf.replace(u"\n"_s, u"\r\n"_s);
    QTest::newRow("shift_jis with CP932-only characters and half-width kana")
        << u"sjis.txt"_s << crlf << u"CP932"_s;
    // In Shift_JIS the bytes 0xA1 to 0xDF are half-width kana of one byte each, so much EUC-JP
    // text is valid there too. Validity alone can't decide between the two.
    QTest::newRow("euc-jp that would also pass as shift_jis") << u"eucjp.txt"_s << kCommon << u"EUC-JP"_s;
    // These bytes are valid ASCII as well, and so valid UTF-8; the escape sequences are what tells
    // the encoding.
    QTest::newRow("iso-2022-jp, seven bits only") << u"iso2022jp.txt"_s << kCommon << u"ISO-2022-JP"_s;
    QTest::newRow("ascii with tab and form feed")
        << u"ascii.txt"_s << u"plain ASCII text\tis UTF-8\r\nsecond line\f\n"_s << u"UTF-8"_s;
    // An empty file is a success with empty text, not a refusal.
    QTest::newRow("empty file") << u"empty.txt"_s << QString() << u"UTF-8"_s;
    QTest::newRow("file with a Japanese name")
        << u"日本語の名前.txt"_s << u"名前が日本語のファイル\n"_s << u"UTF-8"_s;
}

void TextDecoderTest::decodesFixture()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QString, encoding);

    const DecodeResult r = loadTextFile(fixture(file));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, text);
    QCOMPARE(r.encoding, encoding);
    QCOMPARE(r.code, LoadError::None);
    QVERIFY(r.error.isEmpty());
}

// Rows hold the bare name; the test adds the folder and .txt for the input or .expected for the
// answer.
void TextDecoderTest::decodesOtherLanguage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("encoding");

    // Natural paragraphs of other languages in their legacy encodings; beside each, its text in
    // UTF-8. Korean and many Western files used to pass as CP932 or EUC-JP and came out as
    // Japanese-looking mojibake; CP949 and Mac Roman were refused.
    QTest::newRow("korean euc-kr: a rainy morning") << u"euc-kr-1"_s << u"EUC-KR"_s;
    QTest::newRow("korean euc-kr: the library") << u"euc-kr-2"_s << u"EUC-KR"_s;
    QTest::newRow("korean euc-kr: a recipe with CRLF") << u"euc-kr-3"_s << u"EUC-KR"_s;
    QTest::newRow("korean euc-kr: a meeting notice") << u"euc-kr-4"_s << u"EUC-KR"_s;
    // CP949 extends EUC-KR with more syllables. The wider name is expected where the text uses one
    // of those, the narrower one for the rows above.
    QTest::newRow("korean cp949 syllables outside euc-kr: a restaurant") << u"cp949-1"_s << u"CP949"_s;
    QTest::newRow("korean cp949 syllables outside euc-kr: internet slang") << u"cp949-2"_s << u"CP949"_s;
    QTest::newRow("chinese big5: a rainy morning") << u"big5-1"_s << u"BIG5"_s;
    QTest::newRow("chinese big5: the night market") << u"big5-2"_s << u"BIG5"_s;
    QTest::newRow("chinese big5: learning a language, CRLF") << u"big5-3"_s << u"BIG5"_s;
    QTest::newRow("chinese big5: a library notice") << u"big5-4"_s << u"BIG5"_s;
    QTest::newRow("russian koi8-r: a rainy morning") << u"koi8-r-1"_s << u"KOI8-R"_s;
    QTest::newRow("russian koi8-r: the library") << u"koi8-r-2"_s << u"KOI8-R"_s;
    QTest::newRow("russian koi8-r: a recipe with CRLF") << u"koi8-r-3"_s << u"KOI8-R"_s;
    QTest::newRow("russian koi8-r: a notice") << u"koi8-r-4"_s << u"KOI8-R"_s;
    QTest::newRow("french windows-1252 with curly apostrophes") << u"windows-1252-1"_s << u"WINDOWS-1252"_s;
    QTest::newRow("german windows-1252 with low quotes and euro") << u"windows-1252-2"_s << u"WINDOWS-1252"_s;
    // Expected as ISO-8859-1 despite the file's name. Curly quotes, the euro sign and the en dash
    // sit in 0x80 to 0x9F, where ISO-8859-1 has just control codes, so the rows with such
    // characters are WINDOWS-1252.
    QTest::newRow("spanish latin-1 that passes as shift_jis") << u"windows-1252-3"_s << u"ISO-8859-1"_s;
    QTest::newRow("portuguese windows-1252 with an en dash") << u"windows-1252-4"_s << u"WINDOWS-1252"_s;
    QTest::newRow("french mac roman") << u"mac-roman-1"_s << u"MACINTOSH"_s;
    QTest::newRow("german mac roman") << u"mac-roman-2"_s << u"MACINTOSH"_s;
    QTest::newRow("spanish mac roman with a CR line end") << u"mac-roman-3"_s << u"MACINTOSH"_s;
    QTest::newRow("swedish mac roman") << u"mac-roman-4"_s << u"MACINTOSH"_s;
}

void TextDecoderTest::decodesOtherLanguage()
{
    QFETCH(QString, file);
    QFETCH(QString, encoding);

    // Opened without QIODevice::Text, so the CRLF and CR line ends of some rows are compared
    // exactly as stored.
    QFile source(fixture(u"foreign/"_s + file + u".expected"_s));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(source.readAll());
    QVERIFY(!expected.isEmpty());

    const DecodeResult r = loadTextFile(fixture(u"foreign/"_s + file + u".txt"_s));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, expected);
    QCOMPARE(r.encoding, encoding);
}

// The detection corpus (data/make_corpus.py): each file is read as its text, or refused when no
// reading of it is right, by the whole decoder and by the streaming one alike.
void TextDecoderTest::readsCorpus_data()
{
    QTest::addColumn<QString>("file");
    const QDir corpus(fixture(u"corpus"_s));
    const QStringList files = corpus.entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
    // QDir lists a missing folder as empty. The floor turns a misplaced or emptied corpus into a
    // plain failure here.
    QVERIFY(files.size() > 50);
    // Cuts ".txt" off, since the test puts .txt, .refused or .expected after the same stem.
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name.chopped(4));
}

void TextDecoderTest::readsCorpus()
{
    QFETCH(QString, file);

    QFile source(file + u".txt"_s);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const DecodeResult r = decodeText(bytes);

    // Takes both forms in which text may arrive, UTF-16 or UTF-8, and joins them into one string.
    // Each UTF-8 piece is converted alone, so a character split between two pieces would become
    // replacement characters and fail the comparison below.
    struct Collect final : DecodedTextSink
    {
        QString all;
        bool text(QStringView piece) override
        {
            all += piece;
            return true;
        }
        bool utf8(QByteArrayView piece) override
        {
            all += QString::fromUtf8(piece);
            return true;
        }
    } streamed;
    const DecodeResult s = decodeTextTo(bytes, streamed);
    // Compared before the branch on .refused, so that both decoders must agree on refusals as well
    // as on texts.
    QCOMPARE(s.ok, r.ok);
    QCOMPARE(s.encoding, r.encoding);

    // The mere presence of the .refused file marks the case; its content isn't read. On failure
    // the message shows the wrong guess and the first 40 characters it gave.
    if (QFile::exists(file + u".refused"_s)) {
        QVERIFY2(!r.ok, qPrintable(u"read as "_s + r.encoding + u": "_s + r.text.left(40)));
        QCOMPARE(r.code, LoadError::Undecodable);
        return;
    }
    QFile expected(file + u".expected"_s);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, QString::fromUtf8(expected.readAll()));
    QCOMPARE(streamed.all, r.text);
}

void TextDecoderTest::decodesInTheNamedEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text"); // or the reason, when `encoding` is empty
    QTest::addColumn<QString>("encoding");

    QTest::newRow("shift_jis") << QByteArray("\x93\xfa\x96\x7b") << u"Shift_JIS (CP932)"_s << u"日本"_s
                               << u"CP932"_s;
    // As Shift_JIS these four bytes would be the half-width ｰ｡ｰ｢. The label must win over the
    // guess.
    QTest::newRow("euc-jp bytes that the guess would take for shift_jis")
        << QByteArray("\xb0\xa1\xb0\xa2") << u"EUC-JP"_s << u"亜唖"_s << u"EUC-JP"_s;
    QTest::newRow("euc-jis-2004") << u"剝製"_s.toUtf8() /* replaced below */ << u"EUC-JIS-2004"_s << u"剝製"_s
                                  << u"EUC-JIS-2004"_s;
    // The single byte 0x5C must come out as a backslash, though JIS X 0201 has a yen sign there.
    // The pair 0x81 0x5F is the full-width backslash and has to stay distinct from it.
    QTest::newRow("shift_jis-2004 keeps the backslash")
        << QByteArray("C:\\a\x81\x5f") << u"Shift_JIS-2004"_s << u"C:\\a＼"_s << u"SHIFT_JIS-2004"_s;
    QTest::newRow("iso-2022-jp with half-width kana")
        << QByteArray("\x1b(I6\x1b(B") << u"ISO-2022-JP"_s << u"ｶ"_s << u"ISO-2022-JP"_s;
    // E5 65 read low byte first is U+65E5, 日. The label leaves the byte order open, and the result
    // names the one used.
    QTest::newRow("utf-16 without a mark is little-endian")
        << QByteArray("\xe5\x65\x2c\x67", 4) << u"UTF-16"_s << u"日本"_s << u"UTF-16LE"_s;
    QTest::newRow("utf-16 big-endian by its mark")
        << QByteArray("\xfe\xff\x65\xe5", 4) << u"UTF-16"_s << u"日"_s << u"UTF-16BE"_s;
    QTest::newRow("utf-8 drops its mark")
        << QByteArray("\xef\xbb\xbf\xe6\x97\xa5") << u"UTF-8"_s << u"日"_s << u"UTF-8"_s;
    QTest::newRow("korean") << QByteArray("\xc7\xd1\xb1\xb9") << u"EUC-KR (CP949)"_s << u"한국"_s
                            << u"CP949"_s;
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, it
    // would read as \xa325.
    QTest::newRow("western with one high byte")
        << QByteArray("costs \xa3"
                      "25")
        << u"windows-1252（西欧）"_s << u"costs £25"_s << u"WINDOWS-1252"_s;
    // Positions in the message count from 1: "ok " fills bytes 1 to 3, so 0x93, which can't start
    // a UTF-8 character, is byte 4.
    QTest::newRow("shift_jis named utf-8: the first bad byte")
        << QByteArray("ok \x93\xfa") << u"UTF-8"_s
        << u"UTF-8 として読めないバイトがあります（4 バイト目: 0x93）"_s << QString();
    QTest::newRow("a byte windows-1252 does not map")
        << QByteArray("abc\x81") << u"windows-1252（西欧）"_s
        << u"windows-1252（西欧） として読めないバイトがあります（4 バイト目: 0x81）"_s << QString();
    // 93 FA is 日; 96 opens a second character whose other byte never comes. The file's end is
    // reported here instead of a position.
    QTest::newRow("shift_jis cut in its last character")
        << QByteArray("\x93\xfa\x96") << u"Shift_JIS (CP932)"_s
        << u"Shift_JIS (CP932) として読めません（ファイルの終わりで文字が途切れています）"_s << QString();
    // The position counts from the start of the input, not of a chunk: 1048576 letters, B0 A1 as
    // bytes 1048577 and 1048578, the lead B0 as 1048579, then 0x21. The byte named is the one that
    // breaks the pair, not its lead.
    QTest::newRow("euc-jp: the bad byte after a good megabyte")
        << QByteArray(1 << 20, 'a') + "\xb0\xa1\xb0" + "\x21" << u"EUC-JP"_s
        << u"EUC-JP として読めないバイトがあります（1048580 バイト目: 0x21）"_s << QString();
    // The explicit length keeps the bytes after the NUL, where a plain literal would end.
    QTest::newRow("binary is binary in any encoding")
        << QByteArray("a\0b", 3) << u"windows-1252（西欧）"_s
        << u"テキストファイルではありません（バイナリデータを含んでいます）"_s << QString();
    QTest::newRow("rtf is rtf in any encoding")
        << QByteArray("{\\rtf1 x}") << u"UTF-8"_s << u"テキストファイルではありません（RTF 文書です）"_s
        << QString();
}

void TextDecoderTest::decodesInTheNamedEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, encoding);
    // Row and cell are each stored with 0xA0 added: 0xAF is row 15 and 0xFE is cell 94, which
    // gives 剝. The row's own bytes are UTF-8 and serve just to fill the column.
    if (QTest::currentDataTag() == QByteArrayView("euc-jis-2004"))
        bytes = QByteArray("\xaf\xfe\xc0\xbd"); // 剝 is plane 1, row 15 of JIS X 0213
    QVERIFY(namedEncodings().size() > 10);

    const DecodeResult r = decodeTextAs(bytes, label);
    // An empty encoding marks a row that must be refused; its text column then holds the whole
    // error message.
    if (encoding.isEmpty()) {
        QVERIFY(!r.ok);
        QCOMPARE(r.error, text);
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, text);
    QCOMPARE(r.encoding, encoding);
}

// Holds full paths, unlike the tables above, because the PDF and the directory rows lie outside
// the plain fixture names.
void TextDecoderTest::rejectsFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<LoadError>("code");
    QTest::addColumn<QString>("error");

    QTest::newRow("binary, a PNG image by its signature")
        << fixture(u"binary.txt"_s) << LoadError::OtherKind
        << u"テキストファイルではありません（PNG 画像です）"_s;
    // A chooser takes any name typed into it; these would otherwise be read as text.
    QTest::newRow("rtf document") << fixture(u"styled.rtf"_s) << LoadError::OtherKind
                                  << u"テキストファイルではありません（RTF 文書です）"_s;
    // The signature must be found even when a byte order mark and blank lines come before it.
    QTest::newRow("rtf document after a utf-8 mark and blank lines")
        << fixture(u"utf8bom_rtf.txt"_s) << LoadError::OtherKind
        << u"テキストファイルではありません（RTF 文書です）"_s;
    QTest::newRow("pdf document") << QStringLiteral(OSTRELIN_TEST_DATA "/../../pdf/data/two-pages.pdf")
                                  << LoadError::OtherKind
                                  << u"テキストファイルではありません（PDF 文書です）"_s;
    QTest::newRow("bytes valid in no candidate")
        << fixture(u"undecodable.txt"_s) << LoadError::Undecodable << u"文字コードを判別できません"_s;
    QTest::newRow("utf-8 with a truncated multibyte tail")
        << fixture(u"utf8_truncated.txt"_s) << LoadError::Undecodable << u"文字コードを判別できません"_s;
    QTest::newRow("missing file") << fixture(u"no-such-file.txt"_s) << LoadError::NotFound
                                  << u"ファイルが見つかりません"_s;
    // A path that exists but can't be read as a file has a code of its own, apart from NotFound.
    QTest::newRow("directory") << QStringLiteral(OSTRELIN_TEST_DATA) << LoadError::Unreadable
                               << u"ファイルを読み込めません"_s;
}

void TextDecoderTest::rejectsFile()
{
    QFETCH(QString, path);
    QFETCH(LoadError, code);
    QFETCH(QString, error);

    const DecodeResult r = loadTextFile(path);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, code);
    QCOMPARE(r.error, error);
    // A refusal must not hand back a partly decoded text.
    QVERIFY(r.text.isEmpty());
}

void TextDecoderTest::decodesBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoding");

    // Split so that "b" and "c", which are hex digits too, don't join the escapes before them.
    QTest::newRow("SUB and ESC are text controls") << QByteArray("a\x1a"
                                                                 "b\x1b"
                                                                 "c")
                                                   << u"a\x1a"
                                                      "b\x1b"
                                                      "c"_s
                                                   << u"UTF-8"_s;
    QTest::newRow("escape that starts no ISO-2022-JP set stays ASCII")
        << QByteArray("\x1b$") << u"\x1b$"_s << u"UTF-8"_s;
    // After ESC $ B two bytes make a character, each 0x20 above its row or cell: "-!" is 0x2D
    // 0x21, row 13 cell 1, the circled one ①.
    QTest::newRow("iso-2022-jp half-width kana and NEC row 13")
        << QByteArray("\x1b(I6\x1b$B-!\x1b(B") << u"ｶ①"_s << u"ISO-2022-JP"_s;
    // Just the first mark is dropped. The second stays as U+FEFF, and C2 85 becomes U+0085 without
    // making the input binary.
    QTest::newRow("utf-8 keeps C1 controls and a second BOM")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf\xc2\x85") << u"\uFEFF\u0085"_s << u"UTF-8"_s;
    // The units are D83D and DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. The length is given
    // because the bytes contain a zero.
    QTest::newRow("utf-16 surrogate pair")
        << QByteArray("\xff\xfe\x3d\xd8\x00\xde", 6) << u"😀"_s << u"UTF-16LE"_s;
    QTest::newRow("utf-8 two- and four-byte characters")
        << QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80\n") << u"café 😀\n"_s << u"UTF-8"_s;
    // The second byte of 表 is 0x5C, an ASCII backslash, and must be consumed as part of the
    // character.
    QTest::newRow("shift_jis backslash trail byte")
        << QByteArray("\x95\x5c\x8e\xa6") << u"表示"_s << u"CP932"_s;
    // Kanji without kana, too short for the detector, which hears Western or Greek in them.
    QTest::newRow("two kanji in shift_jis that also pass as windows-1252")
        << QByteArray("\x8b\x9e\x93\x73") << u"京都"_s << u"CP932"_s;
    QTest::newRow("two kanji in shift_jis with ASCII trail bytes")
        << QByteArray("\x8e\x52\x93\x63") << u"山田"_s << u"CP932"_s;
    QTest::newRow("two kanji in euc-jp that also pass as greek")
        << QByteArray("\xc5\xec\xb5\xfe") << u"東京"_s << u"EUC-JP"_s;
    // 0xE9 would lead a two-byte character in Shift_JIS and EUC-JP, but the space after it can't
    // be a second byte in either.
    QTest::newRow("latin-1 text that no Japanese encoding takes")
        << QByteArray("caf\xe9 cr\xe8me br\xfbl\xe9"
                      "e, d\xe9j\xe0 vu, na\xefve fa\xe7"
                      "ade\n")
        << u"café crème brûlée, déjà vu, naïve façade\n"_s << u"ISO-8859-1"_s;
}

void TextDecoderTest::decodesBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, encoding);

    const DecodeResult r = decodeText(bytes);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.text, text);
    QCOMPARE(r.encoding, encoding);
}

void TextDecoderTest::rejectsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<LoadError>("code");

    QTest::newRow("NUL without a UTF-16 mark") << QByteArray("a\0b", 3) << LoadError::Binary;
    QTest::newRow("zip archive (a .docx, say)")
        << QByteArray("PK\x03\x04\x14\0\x06\0", 8) << LoadError::OtherKind;
    QTest::newRow("sqlite database") << QByteArray("SQLite format 3\0", 16) << LoadError::OtherKind;
    QTest::newRow("jpeg image") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10) << LoadError::OtherKind;
    QTest::newRow("DEL-free control 0x01") << QByteArray("abc\x01") << LoadError::Binary;
    QTest::newRow("control after a UTF-8 BOM") << QByteArray("\xef\xbb\xbf"
                                                             "a\x02")
                                               << LoadError::Binary;
    // Both units, "a" and U+0000, are well-formed UTF-16, so the NUL is what refuses the input, as
    // Binary and not as Undecodable.
    QTest::newRow("utf-16 NUL character") << QByteArray("\xff\xfe"
                                                        "a\0\0\0",
                                                        6)
                                          << LoadError::Binary;
    // Two bytes of mark, two for "a", and one left over that makes no unit.
    QTest::newRow("utf-16 odd length") << QByteArray("\xff\xfe"
                                                     "a\0b",
                                                     5)
                                       << LoadError::Undecodable;
    // D83D needs a low surrogate after it, but the next unit is 0061.
    QTest::newRow("utf-16 lone high surrogate") << QByteArray("\xff\xfe\x3d\xd8"
                                                              "a\0",
                                                              6)
                                                << LoadError::Undecodable;
    // The value is 0x110000, one past the last code point. The UTF-32 mark FF FE 00 00 also begins
    // with the UTF-16 one; taken as UTF-16, the zeros after it would be NUL characters and the
    // code Binary, as in the row above with one.
    QTest::newRow("utf-32 above U+10FFFF")
        << QByteArray("\xff\xfe\0\0\0\0\x11\0", 8) << LoadError::Undecodable;
    QTest::newRow("utf-32 surrogate") << QByteArray("\0\0\xfe\xff\0\0\xd8\0", 8) << LoadError::Undecodable;
    QTest::newRow("utf-32 length not a multiple of four") << QByteArray("\xff\xfe\0\0"
                                                                        "a\0\0",
                                                                        7)
                                                          << LoadError::Undecodable;
    // E3 81 is a character cut short. After a UTF-8 mark no other encoding may be tried in its
    // place.
    QTest::newRow("utf-8 BOM then invalid bytes")
        << QByteArray("\xef\xbb\xbf\xe3\x81") << LoadError::Undecodable;
    // "日本語のテキストです。" in Shift_JIS, then the first byte of "あ".
    const QByteArray sjis(
        "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42");
    QTest::newRow("shift_jis text cut inside its last character")
        << sjis.repeated(4) + "\x82" << LoadError::Undecodable;
    // The decoding passes look for controls as they go; one that stops early must not miss a
    // control further on, which makes the file binary rather than undecodable.
    QTest::newRow("shift_jis text with a control byte")
        << sjis.repeated(4) + "\x01" + sjis << LoadError::Binary;
    // E6 97 A5 is 日, and 0xFF then ends any UTF-8 reading before the control is reached.
    QTest::newRow("control after the first invalid utf-8 byte") << QByteArray("\xe6\x97\xa5\xff"
                                                                              "abc\x01")
                                                                << LoadError::Binary;
    QTest::newRow("utf-8 BOM, an invalid sequence, then a control") << QByteArray("\xef\xbb\xbf\xe3\x81"
                                                                                  "a\x02")
                                                                    << LoadError::Binary;
}

void TextDecoderTest::rejectsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(LoadError, code);

    const DecodeResult r = decodeText(bytes);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, code);
    QVERIFY(r.text.isEmpty());
}

void TextDecoderTest::multibyteAcrossChunkBoundary_data()
{
    QTest::addColumn<QByteArray>("character");
    QTest::addColumn<QString>("expected");

    // Enough of them for the detector to be sure, then one that straddles a megabyte.
    QTest::newRow("utf-8") << QByteArray("\xe6\x97\xa5") << u"日"_s;
    QTest::newRow("utf-8 two bytes") << QByteArray("\xc3\xa9") << u"é"_s;
    QTest::newRow("shift_jis") << QByteArray("\x93\xfa") << u"日"_s;
    QTest::newRow("euc-jp") << QByteArray("\xc6\xfc") << u"日"_s;
}

// The 4000 leading characters settle the encoding, and the letters after them move the last
// character into place. The "z" behind it shows that decoding is in step again.
void TextDecoderTest::multibyteAcrossChunkBoundary()
{
    QFETCH(QByteArray, character);
    QFETCH(QString, expected);

    // The decoder works a megabyte at a time; a character cut by a chunk edge must come out whole,
    // wherever the edge falls in it.
    const qsizetype mib = qsizetype(1) << 20;
    // The last character starts at mib - size + 1 + shift. For the three bytes of 日, shift 0 puts
    // two bytes before the edge and one after, shift 1 one before and two after, and shift 2
    // starts it exactly on the edge.
    for (qsizetype shift = 0; shift < character.size(); ++shift) {
        QByteArray bytes = character.repeated(4000);
        bytes += QByteArray(mib - bytes.size() - character.size() + 1 + shift, 'a');
        bytes += character;
        bytes += "z";
        const DecodeResult r = decodeText(bytes);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Counts UTF-16 units: 4000 characters, the filling letters, then the last character and
        // "z". It holds because each character in the table is a single unit; one outside the BMP
        // would need two.
        QCOMPARE(r.text.size(), 4000 + (mib - 4000 * character.size() - character.size() + 1 + shift) + 2);
        QCOMPARE(r.text.right(2), expected + u"z"_s);
    }
}

// decodeTextTo() hands over in pieces what decodeText() returns whole: the same text, encoding and
// refusal for every fixture, every byte row above and texts long enough for many pieces, and
// nothing at all to the sink for a refused file.
void TextDecoderTest::streamedAsWhole()
{
    // Counts the calls besides collecting, so that a refused input can be shown never to have
    // reached the sink, not even with an empty piece.
    struct Collect final : DecodedTextSink
    {
        QString collected;
        int calls = 0;
        bool text(QStringView piece) override
        {
            ++calls;
            collected += piece;
            return true;
        }
        bool utf8(QByteArrayView piece) override
        {
            ++calls;
            collected += QString::fromUtf8(piece);
            return true;
        }
    };
    QList<QByteArray> inputs;
    // entryInfoList() doesn't enter subfolders, so "foreign" is listed on its own; readsCorpus()
    // makes the same comparison for the corpus.
    for (const QString& folder : {fixture(QString()), fixture(u"foreign"_s)}) {
        for (const QFileInfo& file : QDir(folder).entryInfoList({u"*.txt"_s}, QDir::Files)) {
            QFile f(file.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            inputs << f.readAll();
        }
    }
    // Some of the byte rows above, the mark-less, the escaped, the short and the refused.
    inputs << QByteArray("a\x1a"
                         "b\x1b"
                         "c")
           << QByteArray("\x1b$(I6\x1b$B-!\x1b(B") << QByteArray("\x95\x5c\x8e\xa6")
           << QByteArray("\x8b\x9e\x93\x73") << QByteArray("\xc5\xec\xb5\xfe") << QByteArray("a\0b", 3)
           << QByteArray("\xef\xbb\xbf\xe3\x81") << QByteArray("\xff\xfe\x3d\xd8\x00\xde", 6);
    // Mixes characters of different byte lengths, half-width kana and CRLF, so that piece edges
    // can fall at many kinds of place.
    const QString mixed =
        u"1234567 本日の作業　ﾃｽﾄ結果を確認し、レビュー依頼を出しました。 The quick brown fox.\r\n"_s;
    for (const char* codec : {"cp932", "EUC-JP", "UTF-8"}) {
        // The type must be written out: encode() returns a proxy that refers to the temporary
        // encoder and converts when it is turned into a QByteArray. With auto it would outlive the
        // encoder.
        const QByteArray encoded = QStringEncoder(codec).encode(mixed.repeated(3000));
        // Whole, with one stray byte at the end, and with 0xFF in the middle, where the cut may
        // also split a character.
        inputs << encoded << encoded + "\x82" << encoded.left(encoded.size() / 2 + 1) + "\xff" + encoded;
        // A control byte that marks a binary file, and the text controls that do not, in the
        // middle and among the last bytes, where the sixteen-byte steps end.
        const qsizetype middle = encoded.indexOf('\n', encoded.size() / 2) + 1;
        // The first two make a file binary, while SUB, ESC, VT, FF and tab don't. The middle is
        // just after a line feed, so inserting there splits no character and the control is the
        // sole change.
        for (const char* control : {"\x01", "\x7f", "\x1a\x1b\x0b\x0c\t"}) {
            inputs << encoded.left(middle) + control + encoded.mid(middle);
            inputs << encoded + "abc" + control;
        }
    }
    for (const QByteArray& bytes : std::as_const(inputs)) {
        const DecodeResult whole = decodeText(bytes);
        Collect sink;
        const DecodeResult streamed = decodeTextTo(bytes, sink);
        // The first 24 bytes in hex name the failing input. Kept in a variable because the checks
        // below use its pointer.
        const QByteArray what = bytes.left(24).toHex(' ');
        QVERIFY2(streamed.ok == whole.ok, what.constData());
        QVERIFY2(streamed.code == whole.code, what.constData());
        QVERIFY2(streamed.encoding == whole.encoding, what.constData());
        // For a refused input both sides must be empty.
        QVERIFY2(sink.collected == whole.text, what.constData());
        // The text goes to the sink alone; the result carries just the outcome.
        QVERIFY(streamed.text.isEmpty());
        if (!whole.ok)
            QCOMPARE(sink.calls, 0);
    }
}

void TextDecoderTest::sizeLimit()
{
    // The real limit is a gigabyte; the loader takes it as a parameter so the rule can be shown
    // on a small file.
    QCOMPARE(kMaxReadableFileSize, qint64(1) << 30);
    const QString file = fixture(u"utf8.txt"_s);
    const qint64 size = QFileInfo(file).size();

    // The null pointer and the empty braces mean no cancel flag and no progress callback. A limit
    // one byte below the size refuses and one equal to it passes, so the limit itself is still
    // allowed.
    const DecodeResult over = loadTextFile(file, nullptr, {}, size - 1);
    QVERIFY(!over.ok);
    QCOMPARE(over.code, LoadError::TooBig);
    QCOMPARE(over.error, u"ファイルが大きすぎます（1 GiB まで）"_s);

    const DecodeResult exact = loadTextFile(file, nullptr, {}, size);
    QVERIFY2(exact.ok, qPrintable(exact.error));
}

void TextDecoderTest::cancelStopsLoading()
{
    // Set before the call, so the outcome doesn't depend on timing.
    const std::atomic<bool> cancel{true};
    const DecodeResult r = loadTextFile(fixture(u"sjis.txt"_s), &cancel);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, LoadError::Cancelled);
    QCOMPARE(r.error, u"読み込みを中止しました"_s);

    // decodeText() must heed the flag too, without a file behind it.
    const DecodeResult d = decodeText(QByteArray(3 << 20, 'a').append("\xe6\x97\xa5"), &cancel);
    QCOMPARE(d.code, LoadError::Cancelled);
}

void TextDecoderTest::progressRunsToHundred()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(u"big.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Eight characters of three bytes and a line feed make 25 bytes; 300000 lines are 7500000
    // bytes, over seven of the decoder's megabyte steps.
    const QByteArray line = QStringLiteral("日本語の行です。\n").toUtf8();
    for (int i = 0; i < 300000; ++i)
        file.write(line);
    // Writes out what QFile still buffers, before the loader opens the file by name.
    file.close();

    QList<int> seen;
    // Appends to a plain list without a lock, so the calls must come one at a time and before
    // loadTextFile() returns.
    const DecodeResult r = loadTextFile(file.fileName(), nullptr, [&](int p) { seen.append(p); });
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(seen.size() > 2);
    QCOMPARE(seen.first(), 0);
    QCOMPARE(seen.last(), 100);
    // Sorted and without equal neighbours together mean strictly rising: no percentage goes back
    // or is reported twice.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
}

QTEST_APPLESS_MAIN(TextDecoderTest)
#include "textdecoder_test.moc"
