/*
 * Writes a folder of awkward text, RTF and PDF files and draws paths from it. build() has to fill
 * the folder before a Corpus is constructed on it, because the constructor lists it just once,
 * into m_all. pick() then draws either from the paths of one kind, gathered by filesOf(), or from
 * the whole list, and does not check that a path can be opened.
 */
#include "corpus.h"

#include "soakrandom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace SoakRandom;

namespace {

// A diary's kind of lines, with what makes text hard: characters outside the BMP, combining
// marks, joined emoji, flags, right-to-left script, tabs, markup-like text, half-width kana.
const QStringList kLines = {
    u"今日は図書館で本を三冊借りました。"_s,
    u"読書メモ：第3章「境界」まで読んだ。明日は第4章から。"_s,
    u"𠮷野家で昼食🍜😋、午後は𩸽の干物を買う"_s,
    u"Ostrelin — 日記 2024年03月05日"_s,
    u"ｶﾀｶﾅ ﾊﾝｶｸ ﾃｷｽﾄ"_s,
    u"か\u3099き\u3099く\u3099 (結合文字)"_s,
    u"👨‍👩‍👧‍👦 家族で 🇯🇵 🇫🇷 👍🏽 ❤️"_s,
    u"مرحبا بالعالم — עברית"_s,
    u"列1\t列2\t列3"_s,
    u"<b>not markup</b> & \"quotes\" %1 %n \\r\\n"_s,
    u"全角スペース　と\u00a0ノーブレーク\u200bゼロ幅"_s,
};

QString lineAt(QRandomGenerator64& rng)
{
    return oneOf(rng, kLines);
}

QString lines(QRandomGenerator64& rng, int count, const QString& eol)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QString::number(i + 1) + u' ' + lineAt(rng) + eol;
    return out;
}

// Copies the UTF-16 units as they lie in memory behind the mark FF FE, so the two agree on a
// little-endian machine. No encoder runs, so unpaired surrogates reach the file unchanged.
QByteArray utf16le(const QString& text)
{
    QByteArray out("\xff\xfe", 2);
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

QByteArray randomBytes(QRandomGenerator64& rng, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(below(rng, 256));
    return out;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The prefix keeps equal names from different folders apart, which matters because QFile::copy
// does not overwrite. Subfolders are not entered.
void copyFixtures(const QString& from, const QString& prefix, const QString& to)
{
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString suffix = file.suffix();
        if (suffix == u"py" || suffix == u"expected")
            continue;
        QFile::copy(file.filePath(), to + u'/' + prefix + file.fileName());
    }
}

} // namespace

void Corpus::build(const QString& dir, const QString& sourceDir, quint64 seed)
{
    // The random content comes from this one generator in sequence, so an added or moved draw
    // changes the random files after it for the same seed.
    QRandomGenerator64 rng(seed);
    QDir().mkpath(dir);
    copyFixtures(sourceDir + u"/tests/reading/data"_s, u"reading-"_s, dir);
    copyFixtures(sourceDir + u"/tests/reading/data/foreign"_s, u"foreign-"_s, dir);
    copyFixtures(sourceDir + u"/tests/pdf/data"_s, u"pdf-"_s, dir);

    const auto at = [&dir](const QString& name) -> QString { return dir + u'/' + name; };

    // Texts: line breaks of every kind, very long lines, large files, bad encodings.
    write(at(u"crlf.txt"_s), lines(rng, 2000, u"\r\n"_s).toUtf8());
    write(at(u"crlf-utf16le.txt"_s), utf16le(lines(rng, 1500, u"\r\n"_s)));
    QString longLine;
    while (longLine.size() < 60000)
        longLine += lineAt(rng);
    write(at(u"long-line.txt"_s), longLine.toUtf8());
    QString breaks;
    // The last two kinds test pairing: a reader that takes CR LF as one break finds two breaks in
    // each of them.
    const QStringList kinds = {u"\r"_s,     u"\n"_s,     u"\r\n"_s,   u"\x0b"_s,   u"\x0c"_s,
                               u"\u0085"_s, u"\u2028"_s, u"\u2029"_s, u"\r\r\n"_s, u"\n\r"_s};
    for (int i = 0; i < 400; ++i)
        breaks += lineAt(rng) + oneOf(rng, kinds);
    write(at(u"breaks.txt"_s), breaks.toUtf8());
    QByteArray nul = lines(rng, 50, u"\n"_s).toUtf8();
    // Positions count bytes of UTF-8, so a NUL can split a multi-byte character.
    for (int i = 0; i < 20; ++i)
        nul.insert(below(rng, nul.size()), '\0');
    write(at(u"nul.txt"_s), nul);
    QString lone = u"あ"_s;
    // A whole line follows each unit, so DBFF and DFFF, neighbours in this list, do not join into
    // a valid pair.
    for (char16_t unit : {0xD800, 0x0041, 0xDC00, 0x3044, 0xDBFF, 0xDFFF, 0xDFFF, 0xD83D})
        lone += QChar(unit) + lineAt(rng);
    write(at(u"lone-surrogates.txt"_s), utf16le(lone));
    write(at(u"random.txt"_s), randomBytes(rng, 32 * 1024));
    write(at(u"big.txt"_s), lines(rng, 3000, u"\n"_s).toUtf8());

    // RTF: styled text, Unicode escapes, and what a hostile file does to a reader.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\fnil MS Gothic;}}\n";
    for (int i = 0; i < 1500; ++i) {
        rtf += i % 3 == 0 ? "{\\b " : (i % 3 == 1 ? "{\\i\\fs36 " : "{\\ul ");
        rtf += "\\u35501?\\u26360?\\u12513?\\u12514? line ";
        rtf += QByteArray::number(i) + " \\'82\\'a0}\\par\n";
    }
    rtf += "}";
    write(at(u"big.rtf"_s), rtf);
    // Balanced, but 20000 groups deep: a reader that recurses for each group needs as many stack
    // frames.
    write(at(u"deep.rtf"_s), "{\\rtf1 " + QByteArray(20000, '{') + "x" + QByteArray(20000, '}') + "}");
    // The count claims 2147483647 raw bytes where four follow, so a reader has to limit it to what
    // is left.
    write(at(u"bin-huge.rtf"_s), "{\\rtf1 text \\bin2147483647 abc}");
    // After the oversized numbers, 55357 and 56832 are D83D and DE00, one emoji split over two
    // escapes; zz is not a hex byte.
    write(at(u"overflow.rtf"_s),
          "{\\rtf1\\uc99999999 \\u-99999999? \\fs999999999999999999999 \\u55357?\\u56832? "
          "\\'zz\\'e3\\'81\\'82 x}");
    write(at(u"unterminated.rtf"_s), "{\\rtf1\\ansi {\\b bold {\\i italic");
    write(at(u"random.rtf"_s), "{\\rtf1 " + randomBytes(rng, 16 * 1024));

    // PDFs that are not what they claim.
    write(at(u"garbage.pdf"_s), "%PDF-1.7\n" + randomBytes(rng, 8 * 1024));
    write(at(u"empty.pdf"_s), {});
    write(at(u"header-only.pdf"_s), "%PDF-1.4\n");
    QFile twoPages(at(u"pdf-two-pages.pdf"_s));
    if (twoPages.open(QIODevice::ReadOnly)) {
        QByteArray damaged = twoPages.readAll();
        // Bytes are overwritten in place, never inserted, so the file keeps its length and the
        // untouched parts their offsets.
        for (int i = 0; i < 12 && !damaged.isEmpty(); ++i)
            damaged[below(rng, damaged.size())] = char(below(rng, 256));
        write(at(u"damaged.pdf"_s), damaged);
    }

    // What a chooser lets a user pick although it is no file to read.
    ::mkfifo(QFile::encodeName(at(u"fifo.txt"_s)).constData(), 0600);
    QFile::link(u"/dev/zero"_s, at(u"zero.txt"_s));
    QDir(dir).mkdir(u"folder.pdf"_s);
    QFile::link(at(u"loop.rtf"_s), at(u"loop.rtf"_s));
}

Corpus::Corpus(QString dir, QString exportsDir)
    : m_dir(std::move(dir))
    , m_exports(std::move(exportsDir))
{
    const QDir folder(m_dir);
    // QDir::System is needed for the FIFO and for the link to itself, which counts as broken.
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        m_all << folder.filePath(name);
    // Added by hand, as no listing can find them; they also keep m_all from being empty, which
    // pick() relies on.
    m_all << folder.filePath(u"missing.txt"_s) << folder.filePath(u"missing.pdf"_s);
}

QStringList Corpus::filesOf(const QString& kind) const
{
    QStringList out;
    const QString suffix = u'.' + kind;
    for (const QString& path : m_all) {
        if (path.endsWith(suffix))
            out << path;
    }
    // Unlike m_all, the exports are listed again at each call, so copies made since the last one
    // are found.
    if (kind == u"pdf") {
        const QDir exports(m_exports);
        for (const QString& name : exports.entryList(QDir::Files, QDir::Name))
            out << exports.filePath(name);
    }
    return out;
}

QString Corpus::pick(const QString& kind, QRandomGenerator64& rng) const
{
    const QStringList ofKind = filesOf(kind);
    // The whole list also serves when no path has the wanted suffix, so there is something to draw
    // from.
    if (ofKind.isEmpty() || chance(rng, 15))
        return oneOf(rng, m_all);
    return oneOf(rng, ofKind);
}
