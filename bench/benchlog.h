#pragma once

// The activity log that the benchmarks start from: what months of use leave behind, entry lines
// with their timestamps and the reading windows' progress lines, in UTF-8 as large as asked.

#include <QString>

namespace BenchLog {

inline constexpr qsizetype TenMegabytes = 10 * 1024 * 1024;

inline QString make(qsizetype utf8Bytes = TenMegabytes)
{
    using namespace Qt::Literals::StringLiterals;
    static const QString messages[] = {u"出席しました。 "_s, u"着席しました。"_s, u"離席しました。"_s,
                                       u"読書を予定しました。"_s, u"退席しました。 "_s};
    QString log;
    log.reserve(utf8Bytes / 2);
    qsizetype bytes = 0;
    for (int i = 0; bytes < utf8Bytes; ++i) {
        const int day = i / 40 % 28 + 1, hour = 8 + i / 4 % 12, minute = i * 7 % 60, second = i * 13 % 60;
        QString line = messages[i % 5] + u"2024年03月%1日 %2時%3分%4秒\n"_s.arg(day, 2, 10, QChar(u'0'))
                                             .arg(hour, 2, 10, QChar(u'0'))
                                             .arg(minute, 2, 10, QChar(u'0'))
                                             .arg(second, 2, 10, QChar(u'0'));
        if (i % 5 == 3)
            line += u"読書の予定 "_s + QString::number(i % 500 * 10) + u"進めた。\n"_s;
        bytes += line.toUtf8().size();
        log += line;
    }
    return log;
}

} // namespace BenchLog
