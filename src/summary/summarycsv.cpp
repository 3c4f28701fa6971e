/*
 * Turns a work summary into CSV bytes and writes bytes to a file whole or not at all. summaryCsv()
 * chains the steps: a header and one record per day, then quoted text, then UTF-8 behind a
 * byte-order mark. writeFileAtomically() takes any bytes and reports a failure through its result.
 */
#include "summary/summarycsv.h"

#include "base/storefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

QString csvField(const QString& field)
{
    // Only a comma, a quote or a line break forces quoting; inner quotes are doubled, so a"b
    // becomes "a""b".
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    QString quoted = field;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

QString dateTimeText(const QDateTime& time)
{
    return time.isValid() ? time.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
}

} // namespace

QString csvText(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records) {
        for (qsizetype i = 0; i < record.size(); ++i) {
            if (i > 0)
                text += u',';
            text += csvField(record[i]);
        }
        text += u"\r\n"_s;
    }
    return text;
}

QList<QStringList> summaryCsvRecords(const WorkSummary& summary)
{
    // The six titles must keep the order of the fields appended below.
    QList<QStringList> records{
        {u"日付"_s, u"最初の出席"_s, u"最後の退席"_s, u"離席時間"_s, u"在席時間"_s, u"読書の回数"_s}};
    for (const WorkDay& day : summary.days) {
        // An empty field means there is no value, which differs from a duration of zero: away time
        // needs a first arrival, present time a stored value.
        records.append({day.date.toString(u"yyyy-MM-dd"_s), dateTimeText(day.firstArrival),
                        dateTimeText(day.lastDeparture),
                        day.firstArrival.isValid() ? durationText(day.awaySeconds) : QString(),
                        day.presentSeconds ? durationText(*day.presentSeconds) : QString(),
                        QString::number(day.readings)});
    }
    return records;
}

QByteArray summaryCsv(const WorkSummary& summary)
{
    // The byte-order mark tells a spreadsheet that the file is UTF-8: without it, Japanese Excel
    // reads it as Shift_JIS and garbles every name. LibreOffice and Python's utf-8-sig take it too.
    return "\xEF\xBB\xBF" + csvText(summaryCsvRecords(summary)).toUtf8();
}

CsvWriteResult writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    CsvWriteResult result{false, path, {}};
    const QDir folder = QFileInfo(path).absoluteDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        result.error = u"フォルダを作成できません"_s;
        return result;
    }
    // QSaveFile writes to a temporary file that replaces the target only in commit(), so a failure
    // before that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = systemTextReason(file.errorString());
        return result;
    }
    // Catches a short write as well as the -1 of an error.
    if (file.write(bytes) != bytes.size()) {
        result.error = systemTextReason(file.errorString());
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = systemTextReason(file.errorString());
        return result;
    }
    result.written = true;
    return result;
}
