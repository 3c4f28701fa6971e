/*
 * Composes Japanese texts from values handed in: a log line from a message and a time, the closing
 * of a report, dictionary links and the header's lines. Nothing is stored or written here, and the
 * time always comes from the caller; only headerLines() asks the host for anything.
 */
#include "panel/activityentries.h"

#include "base/hostinfo.h"

using namespace Qt::Literals::StringLiterals;

namespace ActivityEntries {

namespace {
const QString DictionaryWord = u"デスクトップメタファー"_s;

QString twoDigits(int n)
{
    return QString::number(n).rightJustified(2, u'0');
}
} // namespace

// Month, day and clock fields are padded to two digits, so 5 March gives "03月05日". The fields are
// read as `time` holds them, with no conversion to local time.
QString formatTimestamp(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.year()).rightJustified(4, u'0') + u'年' + twoDigits(d.month()) + u'月' +
           twoDigits(d.day()) + u"日 "_s + twoDigits(t.hour()) + u'時' + twoDigits(t.minute()) + u'分' +
           twoDigits(t.second()) + u'秒';
}

// Any gap before the timestamp has to be part of `message`.
QString entryLine(QStringView message, const QDateTime& time)
{
    return message.toString() + formatTimestamp(time) + u'\n';
}

QString reportClosingText(const QString& hostName, const QString& userName)
{
    return u"以上の作業日報を報告いたします。 \n "_s + hostName + u" \n "_s + userName + u'\n';
}

QString hostNameOrAdvice(const std::optional<QString>& hostName)
{
    // An empty name counts as no name.
    if (hostName && !hostName->isEmpty())
        return *hostName;
    return u"システム環境設定の共有のコンピュータ名を確認ください"_s;
}

QString dictionaryUrl()
{
    // The query character set leaves ASCII letters and digits alone; every byte of the word is
    // outside it, so each becomes %XX with upper-case hex.
    const QByteArray encoded = QUrl::toPercentEncoding(DictionaryWord, "!$&'()*+,;=:@/?");
    return u"dict://"_s + QString::fromLatin1(encoded);
}

QString dictionaryWebSearchUrl()
{
    // With no exclusions given, "&" and "=" would be encoded too, so the word cannot spill out of
    // the q parameter.
    return u"https://www.google.com/search?hl=ja&q="_s +
           QString::fromLatin1(QUrl::toPercentEncoding(DictionaryWord));
}

HeaderLines headerLines(const HostInfo& host, const QString& hostName)
{
    HeaderLines lines;
    lines.computer = u"コンピュータ名："_s + hostName;
    const QString zoneId = host.timeZoneId();
    lines.zoneId = u"この地域は"_s + zoneId;
    lines.zoneName = host.timeZoneLocalizedName().value_or(zoneId);
    lines.login = host.userName() + u"さんがログインしました。"_s;
    // Without a symbol the line starts directly with "が".
    lines.currency = host.currencySymbol().value_or(QString()) + u"が通貨記号です。"_s;
    return lines;
}

} // namespace ActivityEntries
