/*
 * Checks the text functions of ActivityEntries on their own, with no panel and no application
 * object. Most tests are table driven: the function ending in _data fills named columns, the test
 * of the same name runs once per row, and QFETCH or QTEST reads a column by that name. The header
 * test starts from a fully filled FakeHostInfo and removes values, so it shows how missing host
 * data appears in the finished lines.
 */
#include "panel/activityentries.h"

#include "../support/fakehostinfo.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class ActivityEntriesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timestamp_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("evening") << QDateTime({2024, 3, 5}, {19, 8, 9}) << u"2024年03月05日 19時08分09秒"_s;
        QTest::newRow("midnight") << QDateTime({2024, 12, 31}, {0, 0, 0}) << u"2024年12月31日 00時00分00秒"_s;
        QTest::newRow("last second") << QDateTime({1999, 1, 1}, {23, 59, 59})
                                     << u"1999年01月01日 23時59分59秒"_s;
        // The year needs padding to four digits; as plain 987 the stamp would be one character
        // short.
        QTest::newRow("early year") << QDateTime({987, 6, 7}, {8, 9, 10}) << u"0987年06月07日 08時09分10秒"_s;
    }
    void timestamp()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        const QString stamp = ActivityEntries::formatTimestamp(time);
        QCOMPARE(stamp, expected);
        // Eleven characters for the date, one blank and nine for the time, whatever the row,
        // because each field has a fixed width.
        QCOMPARE(stamp.size(), 21);
    }

    void closingText_data()
    {
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named computer") << std::optional<QString>(u"studyroom"_s)
                                        << u"以上の作業日報を報告いたします。 \n studyroom \n hanako\n"_s;
        QTest::newRow("no name")
            << std::optional<QString>()
            << u"以上の作業日報を報告いたします。 \n システム環境設定の共有のコンピュータ名を確認ください \n hanako\n"_s;
    }
    void closingText()
    {
        QFETCH(std::optional<QString>, host);
        QFETCH(QString, expected);
        // The two calls are chained: the optional is resolved first, so the closing text receives
        // a plain string and puts either the name or the advice on its second line.
        QCOMPARE(ActivityEntries::reportClosingText(ActivityEntries::hostNameOrAdvice(host), u"hanako"_s),
                 expected);
    }

    void dictionaryUrlIsPercentEncodedWithUpperCaseHex()
    {
        // Each of the word's eleven characters takes three UTF-8 bytes, so デ becomes %E3%83%87.
        // The comparison is case sensitive and would fail on %e3.
        QCOMPARE(ActivityEntries::dictionaryUrl(),
                 u"dict://%E3%83%87%E3%82%B9%E3%82%AF%E3%83%88%E3%83%83%E3%83%97"
                 u"%E3%83%A1%E3%82%BF%E3%83%95%E3%82%A1%E3%83%BC"_s);
        // StrictMode keeps QUrl from repairing a malformed address, so isValid() judges the string
        // exactly as it was built.
        const QUrl web(ActivityEntries::dictionaryWebSearchUrl(), QUrl::StrictMode);
        QVERIFY(web.isValid());
        QCOMPARE(web.scheme(), u"https"_s);
        QVERIFY(web.query(QUrl::FullyDecoded).contains(u"デスクトップメタファー"_s));
    }

    void headerFallbacks_data()
    {
        QTest::addColumn<bool>("hasZoneName");
        QTest::addColumn<bool>("hasCurrency");
        QTest::addColumn<QString>("zoneLine");
        QTest::addColumn<QString>("currencyLine");
        QTest::newRow("everything known") << true << true << u"日本標準時"_s << u"￥が通貨記号です。"_s;
        QTest::newRow("no zone name") << false << true << u"Asia/Tokyo"_s << u"￥が通貨記号です。"_s;
        // A missing currency leaves the symbol out and keeps the rest of the sentence, whereas a
        // missing zone name is replaced by the zone id.
        QTest::newRow("no currency") << true << false << u"日本標準時"_s << u"が通貨記号です。"_s;
    }
    void headerFallbacks()
    {
        QFETCH(bool, hasZoneName);
        QFETCH(bool, hasCurrency);
        FakeHostInfo host;
        if (!hasZoneName)
            host.zoneName.reset();
        if (!hasCurrency)
            host.currency.reset();
        const auto lines = ActivityEntries::headerLines(host, u"studyroom"_s);
        QCOMPARE(lines.computer, u"コンピュータ名：studyroom"_s);
        QCOMPARE(lines.zoneId, u"この地域はAsia/Tokyo"_s);
        QTEST(lines.zoneName, "zoneLine");
        QCOMPARE(lines.login, u"hanakoさんがログインしました。"_s);
        QTEST(lines.currency, "currencyLine");
    }
};

QTEST_APPLESS_MAIN(ActivityEntriesTest)
#include "activityentries_test.moc"
