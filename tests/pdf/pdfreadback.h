#pragma once

// Reading exported PDFs back the way other programs do: poppler's pdftotext for the text layer
// and word boxes, and a structural check of the cross-reference table (poppler silently repairs
// a broken one, so extraction alone would not notice).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <vector>

namespace pdfreadback {

inline QString pdftotext(const QString& path, const QStringList& options = {})
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            options +
                QStringList{QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromLocal8Bit(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Whitespace that line wrapping and text extraction may add, drop or change: blanks (the
// ideographic one included), tabs, line and page breaks. Runs become one blank.
inline QString squeezed(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("[\\s\\x{3000}]+"));
    return QString(text).replace(space, QStringLiteral(" ")).trimmed();
}

inline QString withoutSpace(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("[\\s\\x{3000}]+"));
    return QString(text).remove(space);
}

inline QStringList nonBlankLines(const QString& text)
{
    QStringList out;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\n\\f]")))) {
        if (!withoutSpace(line).isEmpty())
            out << withoutSpace(line);
    }
    return out;
}

// Every code point that the file's ToUnicode CMaps name a glyph by.
inline QSet<char32_t> toUnicodeTargets(const QByteArray& pdf)
{
    QSet<char32_t> out;
    static const QRegularExpression stream(QStringLiteral("<< /Length (\\d+) >>\\nstream\\n"));
    static const QRegularExpression mapping(QStringLiteral("<([0-9A-F]{4})> <([0-9A-F]{4,8})>\\n"));
    const QString latin = QString::fromLatin1(pdf);
    for (auto m = stream.globalMatch(latin); m.hasNext();) {
        const auto s = m.next();
        const QString body = latin.mid(s.capturedEnd(), s.captured(1).toInt());
        if (!body.contains(QStringLiteral("begincmap")))
            continue;
        for (auto e = mapping.globalMatch(body); e.hasNext();) {
            const QString hex = e.next().captured(2);
            const char16_t hi = char16_t(hex.left(4).toUInt(nullptr, 16));
            out.insert(hex.size() == 8 ? QChar::surrogateToUcs4(hi, char16_t(hex.mid(4).toUInt(nullptr, 16)))
                                       : hi);
        }
    }
    return out;
}

struct Word
{
    int page = 0;
    QRectF box;
    QString text;
};

// Word boxes in points, page top-left origin, as `pdftotext -bbox` reports them.
inline std::vector<Word> words(const QString& path)
{
    std::vector<Word> out;
    QXmlStreamReader xml(pdftotext(path, {QStringLiteral("-bbox")}).toUtf8());
    int page = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            const qreal x0 = a.value(QLatin1String("xMin")).toDouble();
            const qreal y0 = a.value(QLatin1String("yMin")).toDouble();
            const qreal x1 = a.value(QLatin1String("xMax")).toDouble();
            const qreal y1 = a.value(QLatin1String("yMax")).toDouble();
            out.push_back({page, QRectF(QPointF(x0, y0), QPointF(x1, y1)), xml.readElementText()});
        }
    }
    return out;
}

// Empty when every in-use cross-reference entry points at its object and startxref at the
// table; otherwise what is wrong.
inline QString xrefProblem(const QByteArray& pdf)
{
    const qsizetype xref = pdf.lastIndexOf("\nxref\n") + 1;
    if (xref <= 0)
        return QStringLiteral("no xref");
    static const QRegularExpression startRe(QStringLiteral("startxref\\s+(\\d+)"));
    const auto start = startRe.match(QString::fromLatin1(pdf.sliced(xref)));
    if (!start.hasMatch() || start.captured(1).toLongLong() != xref)
        return QStringLiteral("startxref does not point at the table");
    const qsizetype headEnd = pdf.indexOf('\n', xref + 5);
    const QList<QByteArray> head = pdf.sliced(xref + 5, headEnd - xref - 5).trimmed().split(' ');
    const int count = head.value(1).toInt();
    for (int i = 0; i < count; ++i) {
        const QByteArray entry = pdf.sliced(headEnd + 1 + 20 * qsizetype(i), 20);
        if (entry.at(17) != 'n')
            continue;
        const qsizetype offset = entry.left(10).toLongLong();
        if (!pdf.sliced(offset).startsWith(QByteArray(QByteArray::number(i) + " 0 obj")))
            return QStringLiteral("object %1 is not at %2").arg(i).arg(offset);
    }
    return {};
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace pdfreadback
