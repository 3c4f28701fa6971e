#pragma once

#include "summary/worksummary.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The name the summary is saved under in the downloads folder; a new export replaces the old file.
inline constexpr QStringView SummaryCsvFileName = u"勤務集計.csv";

// CSV as RFC 4180 has it: fields separated by commas, records ended by CRLF, and a field that holds
// a comma, a double quote or a line break put in double quotes with its double quotes doubled.
QString csvText(const QList<QStringList>& records);

// The header row, then one row per day, oldest first: the date ("2024-03-05"), the first 出席 and
// the last 退席 as "2024-03-05 09:00:00", the time away and the time present as "7:45", and the
// number of reading entries. A value the log does not give is an empty field.
QList<QStringList> summaryCsvRecords(const WorkSummary& summary);

// The file's bytes: a UTF-8 byte-order mark, then csvText of summaryCsvRecords in UTF-8.
QByteArray summaryCsv(const WorkSummary& summary);

struct CsvWriteResult
{
    bool written = false;
    QString path;
    QString error; // the file system's reason when it was not written
};

// Writes `bytes` to `path` whole or not at all: the folder is made when missing, and an existing
// file is replaced only by a complete new one. A failed write leaves the old file as it was and no
// temporary file behind.
CsvWriteResult writeFileAtomically(const QString& path, const QByteArray& bytes);
