// Reading benchmarks: decoding 50 MB texts (Shift_JIS full of kanji, CP932 of mixed lines with
// CRLF and with LF, EUC-JP, UTF-8), counting the lines of a 100 MB text and reading a 20 MB RTF
// document, each beside a peer measured in the same run where one exists in-process (iconv(3)
// for decoding, a memchr count of '\n' as `wc -l` does for lines). Repetitions of ours and the
// peer's are interleaved, so that both see the same moments of the machine's load.
//
//   bench_reading                      run the benchmarks (5 repetitions) and print RESULT lines
//   bench_reading --write-data DIR     write the generated inputs (sjis50.txt, cp932crlf50.txt,
//                                      cp932lf50.txt, eucjp50.txt, utf8_50.txt, text100.txt,
//                                      doc20.rtf) for the command-line comparisons of reading.sh

#include "base/linebreaks.h"
#include "reading/rtfreader.h"
#include "reading/textdecoder.h"
#include "resultreporter.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kSjisBytes = 50'000'000;
constexpr qsizetype kTextBytes = 100'000'000;
constexpr qsizetype kRtfBytes = 20'000'000;

const QStringList& sentences()
{
    static const QStringList list = {
        u"今日は朝から雨が降っていたので、図書館で本を読むことにした。"_s,
        u"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"_s,
        u"作業日報を書き終えてから、駅前の喫茶店でコーヒーを飲んだ。"_s,
        u"この章では、文字コードの歴史と日本語の表記について説明します。"_s,
        u"①　会議の資料を準備する　②　メールに返信する　③　ﾃｽﾄを実行する"_s,
        u"明日の天気は晴れのち曇り、最高気温は２５度の予想です～。"_s,
        u"ソフトウェアの設計において最も大切なことは、単純さを保つことである。"_s,
        u"Version 2.1 では、起動時間が約３０％短縮されました。"_s,
        u"The quick brown fox jumps over the lazy dog, then reads a book."_s,
        u"「ありがとう」と言って、少年は走り去った。"_s,
    };
    return list;
}

// Lines of the sample sentences until the UTF-8 (or the given encoding's) size reaches `bytes`.
QByteArray makeText(qsizetype bytes, const char* encoding, const char* lineEnd)
{
    QStringEncoder encoder(encoding);
    QRandomGenerator rng(42);
    QByteArray out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        QString line;
        const int parts = 1 + rng.bounded(3);
        for (int i = 0; i < parts; ++i)
            line += sentences()[rng.bounded(int(sentences().size()))];
        out += encoder.encode(line);
        out += lineEnd;
    }
    return out;
}

QByteArray hexEscaped(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 4);
    for (char c : bytes) {
        const uchar b = uchar(c);
        if (b < 0x80 && b != '\\' && b != '{' && b != '}') {
            out += c;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\'%02x", b);
            out += buf;
        }
    }
    return out;
}

// A document shaped like what Word and TextEdit write for Japanese text: Shift_JIS in \'hh bytes,
// \u with fallbacks, formatting groups, tables, fields, pictures and a header full of tables.
QByteArray makeRtf(qsizetype bytes)
{
    QStringEncoder sjis("cp932");
    QRandomGenerator rng(7);
    QByteArray out = "{\\rtf1\\ansi\\ansicpg932\\deff0\n"
                     "{\\fonttbl{\\f0\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9;}"
                     "{\\f1\\fswiss\\fcharset0 Arial;}}\n"
                     "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
                     "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Bench}{\\author Ostrelin}}\n";
    out.reserve(bytes + 4096);
    QByteArray picture = "{\\pict\\pngblip\\picw100\\pich100 ";
    for (int i = 0; i < 4096; ++i)
        picture += "0123456789abcdef"[rng.bounded(16)];
    picture += "}";
    for (int para = 0; out.size() < bytes; ++para) {
        const QString& s = sentences()[rng.bounded(int(sentences().size()))];
        out += "\\pard\\plain\\f0\\fs24 ";
        out += hexEscaped(sjis.encode(s));
        out += " {\\b\\cf1 bold words} ";
        for (QChar c : sentences()[rng.bounded(int(sentences().size()))].left(12)) {
            // Values above 32767 are written negative, each followed by a one-byte fallback.
            out +=
                "\\u" + QByteArray::number(c.unicode() > 32767 ? int(c.unicode()) - 65536 : int(c.unicode()));
            out += "?";
        }
        out += " {\\f1\\i\\fs20 Some English text, with a few words.}\\par\n";
        if (para % 50 == 0)
            out += "\\trowd\\cellx2000\\cellx4000\\pard\\intbl A\\cell B\\cell\\row\n";
        if (para % 200 == 0)
            out += "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt link}}\\par\n";
        if (para % 500 == 0)
            out += picture + "\n";
    }
    out += "}";
    return out;
}

const QByteArray& sjisData()
{
    static const QByteArray data = makeText(kSjisBytes, "cp932", "\r\n");
    return data;
}

// What most Japanese files hold: a 7-digit number, a Japanese sentence with half-width kana and
// full-width blanks, an English sentence, line after line.
QByteArray makeMixedText(qsizetype bytes, const char* encoding, const char* lineEnd)
{
    static const QStringList japanese = {
        u"本日の作業　ﾃｽﾄ結果を確認し、ﾚﾋﾞｭｰ依頼を出しました。"_s,
        u"会議室Ａで打ち合わせ　議事録はｻｰﾊﾞｰの共有フォルダへ。"_s,
        u"図書館で『吾輩は猫である』を借りた　返却期限は２週間後。"_s,
        u"ｶﾀｶﾅの半角と　全角の空白が混じった行です。"_s,
    };
    static const QStringList english = {
        u"The quick brown fox jumps over the lazy dog."_s,
        u"Meeting notes were uploaded to the shared folder."_s,
        u"Version 2.1 reduces the start-up time by about 30 percent."_s,
    };
    QStringEncoder encoder(encoding);
    QRandomGenerator rng(1214);
    QByteArray out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        out += QByteArray::number(1000000 + rng.bounded(9000000));
        out += ' ';
        out += encoder.encode(japanese[rng.bounded(int(japanese.size()))]);
        out += ' ';
        out += encoder.encode(english[rng.bounded(int(english.size()))]);
        out += lineEnd;
    }
    return out;
}

// iconv's EUC-JP is the plain JIS X 0208 set; the text holds NEC's circled digits, which Windows
// and the converter here read, so the peer reads it as EUC-JP-MS, its name for that set.
struct DecodeInput
{
    const char* file;     // its name in --write-data's folder
    const char* iconv;    // the name iconv knows it by
    const char* encoding; // what the reader must report
    QByteArray (*make)();
};

const DecodeInput decodeInputs[] = {
    {"sjis50.txt", "CP932", "CP932", [] { return sjisData(); }},
    {"cp932crlf50.txt", "CP932", "CP932", [] { return makeMixedText(kSjisBytes, "cp932", "\r\n"); }},
    {"cp932lf50.txt", "CP932", "CP932", [] { return makeMixedText(kSjisBytes, "cp932", "\n"); }},
    {"eucjp50.txt", "EUC-JP-MS", "EUC-JP", [] { return makeText(kSjisBytes, "EUC-JP", "\n"); }},
    {"utf8_50.txt", "UTF-8", "UTF-8", [] { return makeMixedText(kSjisBytes, "UTF-8", "\n"); }},
};

const QByteArray& decodeData(const DecodeInput& input)
{
    static std::map<const DecodeInput*, QByteArray> made;
    auto it = made.find(&input);
    if (it == made.end())
        it = made.emplace(&input, input.make()).first;
    return it->second;
}

const QByteArray& utf8Data()
{
    static const QByteArray data = makeText(kTextBytes, "UTF-8", "\n");
    return data;
}

const QString& utf16Text()
{
    static const QString text = QString::fromUtf8(utf8Data());
    return text;
}

const QByteArray& rtfData()
{
    static const QByteArray data = makeRtf(kRtfBytes);
    return data;
}

void BM_Decode_ours(benchmark::State& state, const DecodeInput* input)
{
    const QByteArray& data = decodeData(*input);
    for (auto _ : state) {
        DecodeResult r = decodeText(data);
        if (!r.ok || r.encoding != QLatin1StringView(input->encoding))
            state.SkipWithError("not decoded as expected");
        benchmark::DoNotOptimize(r.text.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_Decode_iconv(benchmark::State& state, const DecodeInput* input)
{
    const QByteArray& data = decodeData(*input);
    QByteArray out(data.size() * 2, Qt::Uninitialized);
    for (auto _ : state) {
        iconv_t cd = iconv_open("UTF-8", input->iconv);
        char* in = const_cast<char*>(data.constData());
        size_t inLeft = size_t(data.size());
        char* o = out.data();
        size_t outLeft = size_t(out.size());
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1))
            state.SkipWithError("iconv failed");
        iconv_close(cd);
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_CountLines_ours(benchmark::State& state)
{
    const QString& text = utf16Text();
    for (auto _ : state)
        benchmark::DoNotOptimize(countLines(text));
    state.SetBytesProcessed(state.iterations() * utf8Data().size());
}

// What `wc -l` does: memchr for '\n' over the UTF-8 bytes.
void BM_CountLines_memchr(benchmark::State& state)
{
    const QByteArray& data = utf8Data();
    for (auto _ : state) {
        qint64 n = 0;
        const char* p = data.constData();
        const char* end = p + data.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
            ++n;
            ++p;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_ReadRtf_ours(benchmark::State& state)
{
    const QByteArray& data = rtfData();
    for (auto _ : state) {
        RtfResult r = readRtf(data);
        if (!r.ok)
            state.SkipWithError("RTF refused");
        benchmark::DoNotOptimize(r.doc.text.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Registered by name, "BM_Decode_ours/<file>", so that each input's pair is found for its RESULT line.
void registerDecodeBenchmarks()
{
    for (const DecodeInput& input : decodeInputs) {
        benchmark::RegisterBenchmark((std::string("BM_Decode_ours/") + input.file).c_str(), BM_Decode_ours,
                                     &input)
            ->Apply(configure);
        benchmark::RegisterBenchmark((std::string("BM_Decode_iconv/") + input.file).c_str(), BM_Decode_iconv,
                                     &input)
            ->Apply(configure);
    }
}
BENCHMARK(BM_CountLines_ours)->Apply(configure);
BENCHMARK(BM_CountLines_memchr)->Apply(configure);
BENCHMARK(BM_ReadRtf_ours)->Apply(configure);

int writeData(const QString& dir)
{
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(dir + u'/' + name);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    bool ok = write(u"text100.txt"_s, utf8Data()) && write(u"doc20.rtf"_s, rtfData());
    for (const DecodeInput& input : decodeInputs)
        ok = ok && write(QString::fromLatin1(input.file), decodeData(input));
    if (!ok)
        std::fprintf(stderr, "cannot write the data into %s\n", qPrintable(dir));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-data") == 0)
        return writeData(QFile::decodeName(argv[2]));
    registerDecodeBenchmarks();
    initializeBenchmarks(argc, argv);
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* const what[] = {
        "Decode 50 MB Shift_JIS (kanji), in-process", "Decode 50 MB CP932 mixed lines, CRLF, in-process",
        "Decode 50 MB CP932 mixed lines, LF, in-process", "Decode 50 MB EUC-JP, in-process",
        "Decode 50 MB UTF-8 mixed lines, in-process"};
    for (size_t i = 0; i < std::size(decodeInputs); ++i) {
        const std::string file = decodeInputs[i].file;
        reporter.result(what[i], "BM_Decode_ours/" + file, "ratio <= 0.5", "iconv(3)",
                        "BM_Decode_iconv/" + file);
    }
    reporter.result("Count lines of 100 MB, in-process", "BM_CountLines_ours", "ratio <= 1",
                    "memchr, as wc -l", "BM_CountLines_memchr");
    reporter.result("Read 20 MB RTF, in-process", "BM_ReadRtf_ours", "-");
    benchmark::Shutdown();
    return 0;
}
