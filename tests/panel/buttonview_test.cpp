/*
 * Clicks the buttons of a ButtonView by their labels and compares what follows with literal texts:
 * the activity log in the store, the labels, and the recorded addresses, window ids, exports and
 * alerts. A test builds its own Fixture, prepares the store, host or directory check where needed,
 * calls create() to build and show the panel, and then presses buttons. Time moves just when a
 * test advances the clock, so the expected stamps are exact. The directory check runs through
 * DirectoryCheckFlow or through a check that the test supplies, and where its result comes later
 * the test polls for it with a timeout.
 */
#include "panel/buttonview.h"

#include "dircheck/directorycheckflow.h"

#include "base/prefstore.h"
#include "ui/boundtextedit.h"

#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Fixture clocks start here, so the stamps written out below are offsets from it: advance(10min)
// makes the next reading 2024年03月05日 09時10分00秒.
const QDateTime Start({2024, 3, 5}, {9, 0, 0});
}

// Qt Test runs the private slots as separate tests, except entry_data(), which it calls to supply
// the rows for entry(). No state passes from one test to the next, because the Fixture is a local
// variable in the test that uses it.
class ButtonViewTest : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        PrefStore store;
        FixedClock clock{Start};
        FakeHostInfo host;
        RecordingUrlOpener urls;
        ScriptedDialogs dialogs;
        DirectoryCheckFlow check;
        // Has to be set before create(), which chooses between the two checks once. The object it
        // points to must outlive the panel, so the tests declare it ahead of their Fixture.
        DirectoryCheck* otherCheck = nullptr; // in place of `check`
        QStringList openedWindows;
        QList<QPair<QString, QString>> exports;
        // Declared last so that it is destroyed first, while the lists its callbacks write to and
        // the services it was given still exist.
        std::unique_ptr<ButtonView> panel;

        // Kept apart from construction so that a test can first change what the panel reads as it
        // appears, such as a stored log or a computer name that is not set.
        void create()
        {
            // The last two callbacks stand where the program would open a window or export a
            // document. They just record their arguments, in call order, for the tests to compare.
            PanelServices services{store,
                                   clock,
                                   host,
                                   urls,
                                   dialogs,
                                   otherCheck ? *otherCheck : check,
                                   [this](const QString& id) { openedWindows << id; },
                                   [this](const QString& text, const QString& name) {
                                       exports.append({text, name});
                                   }};
            panel = std::make_unique<ButtonView>(services);
            panel->show();
        }
        // Clicks the first button whose text matches exactly, emoji included. When there is none,
        // QFAIL marks the test as failed but returns from press() alone, so the calling test
        // carries on with its next statement.
        void press(const QString& label)
        {
            for (QPushButton* b : panel->findChildren<QPushButton*>()) {
                if (b->text() == label) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            }
            QFAIL(qPrintable(u"no button "_s + label));
        }
        // Reads the store and not the editor, so a passing comparison means that the entry was
        // saved.
        QString log() const { return store.text(Keys::ActivityLog); }
        // Compares the whole text of a label, not a part of it. Visibility is not looked at, so a
        // hidden label with that text counts as well.
        bool showsLine(const QString& text) const
        {
            for (QLabel* l : panel->findChildren<QLabel*>())
                if (l->text() == text)
                    return true;
            return false;
        }
    };

private Q_SLOTS:
    // The order rests on findChildren() listing the buttons as they were added to the panel, so
    // moving one in the layout code can change the expected list.
    void buttonsInOrder()
    {
        Fixture f;
        f.create();
        QStringList labels;
        for (QPushButton* b : f.panel->findChildren<QPushButton*>()) {
            // Leaves out "詳細", which stays hidden until a directory check has found something.
            if (!b->isHidden())
                labels << b->text();
        }
        QCOMPARE(labels, (QStringList{u"更新"_s, u"出席🐱🐦"_s, u"退席🐱🐦"_s, u"着席🐱🐦"_s, u"離席🐱🐦"_s,
                                      u"読書🐱🐦"_s, u"読書など🐱🐦"_s, u"辞書コーナー"_s, u"しおり"_s,
                                      u"PDF読書"_s, u"PDF出力"_s, u"ディレクトリチェック起動"_s}));
        // Covers hidden buttons too, so "詳細" also needs its accessible name.
        for (QPushButton* b : f.panel->findChildren<QPushButton*>())
            QCOMPARE(b->accessibleName(), b->text());
    }

    // "line" is the complete log after one press and "window" the id passed to the window
    // callback, empty for none. The 出席 and 退席 texts have a space between the full stop and the
    // stamp and the others have none; the comparison is exact, so that difference must stay.
    void entry_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("window");
        QTest::newRow("present") << u"出席🐱🐦"_s << u"出席しました。 2024年03月05日 09時10分00秒\n"_s
                                 << QString();
        QTest::newRow("leaving") << u"退席🐱🐦"_s << u"退席しました。 2024年03月05日 09時10分00秒\n"_s
                                 << QString();
        QTest::newRow("seated") << u"着席🐱🐦"_s << u"着席しました。2024年03月05日 09時10分00秒\n"_s
                                << QString();
        // The clock has moved on to 09:10 by the time of the press, but the panel last read it at
        // 09:00 when it was created, and this entry reuses that reading.
        QTest::newRow("away keeps the last reading")
            << u"離席🐱🐦"_s << u"離席しました。2024年03月05日 09時00分00秒\n"_s << QString();
        QTest::newRow("reading") << u"読書🐱🐦"_s << u"読書を予定しました。2024年03月05日 09時10分00秒\n"_s
                                 << u"1"_s;
        QTest::newRow("reading and more")
            << u"読書など🐱🐦"_s << u"読書などを予定しました。2024年03月05日 09時10分00秒\n"_s << u"2"_s;
        QTest::newRow("pdf reading") << u"PDF読書"_s
                                     << u"PDF読書を予定しました。2024年03月05日 09時10分00秒\n"_s << u"4"_s;
        QTest::newRow("bookmark writes nothing") << u"しおり"_s << QString() << u"3"_s;
    }
    void entry()
    {
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(QString, window);
        Fixture f;
        f.create();
        f.clock.advance(10min);
        f.press(button);
        QCOMPARE(f.log(), line);
        QCOMPARE(f.openedWindows, window.isEmpty() ? QStringList() : QStringList{window});
        // A log() that compares equal to an empty string does not show whether an empty text was
        // saved, so the key itself must be absent.
        if (line.isEmpty())
            QVERIFY(!f.store.holdsValue(u"StringKeyST90"));
    }

    // An entry such as 出席 or 着席 takes a new reading of the clock, and so does 更新, while 離席 repeats
    // the last reading. Here the first 離席 is pressed at 09:15:00 and logs 09:05:00, and the second
    // is pressed at 09:16:30 and logs 09:16:00. Repeated presses are not merged: both 出席 lines
    // stay.
    void entriesFollowTheClockRules()
    {
        Fixture f;
        f.create();
        f.press(u"出席🐱🐦"_s);
        f.press(u"出席🐱🐦"_s); // same second, same stamp
        f.clock.advance(5min);
        f.press(u"着席🐱🐦"_s);
        f.clock.advance(10min);
        f.press(u"離席🐱🐦"_s); // the time of the seat entry
        f.clock.advance(1min);
        f.press(u"更新"_s);
        QVERIFY(f.showsLine(u"2024年03月05日 09時16分00秒"_s));
        f.clock.advance(30s);
        f.press(u"離席🐱🐦"_s); // the time of the refresh
        QCOMPARE(f.log(), u"出席しました。 2024年03月05日 09時00分00秒\n"
                          u"出席しました。 2024年03月05日 09時00分00秒\n"
                          u"着席しました。2024年03月05日 09時05分00秒\n"
                          u"離席しました。2024年03月05日 09時05分00秒\n"
                          u"離席しました。2024年03月05日 09時16分00秒\n"_s);
    }

    // Entries are added directly to the stored text, with no separator in front. The line break
    // belongs to the end of an entry, so text left without one shares its line with the next
    // entry.
    void entryContinuesALogWithoutFinalNewline()
    {
        Fixture f;
        f.store.setText(Keys::ActivityLog, u"手で書いた行"_s);
        f.create();
        f.press(u"出席🐱🐦"_s);
        QCOMPARE(f.log(), u"手で書いた行出席しました。 2024年03月05日 09時00分00秒\n"_s);
    }

    void dictionaryOpensTheWordAndFallsBackToTheWeb()
    {
        Fixture f;
        f.create();
        f.clock.advance(1h);
        f.press(u"辞書コーナー"_s);
        QCOMPARE(f.urls.opened.size(), 1);
        // The three escaped bytes are the UTF-8 form of デ, the first character of デスクトップメタファー.
        QVERIFY(f.urls.opened[0].startsWith(u"dict://%E3%83%87"_s));
        // Makes the next press try twice, first dict and then the web. Attempts that fail are
        // recorded too, so the list grows from one address to three and the web address is at
        // index 2.
        f.urls.unhandledSchemes << u"dict"_s;
        f.press(u"辞書コーナー"_s);
        QCOMPARE(f.urls.opened.size(), 3);
        QVERIFY(f.urls.opened[2].startsWith(u"https://"_s));
        QVERIFY(!f.store.holdsValue(u"StringKeyST90"));
        // An hour has passed, yet the panel still shows its first reading: looking up a word
        // neither reads the clock nor writes to the log.
        QCOMPARE(f.panel->now(), Start);
    }

    // Neither a dictionary nor a browser on the desktop: the user is told, with the address.
    void dictionaryWithNothingToOpenItSaysSo()
    {
        Fixture f;
        f.create();
        // Refuses the web address as well as the dictionary one, so both attempts fail and the
        // alert is the last resort.
        f.urls.accept = false;
        f.press(u"辞書コーナー"_s);
        QCOMPARE(f.urls.opened.size(), 2);
        // Comparing the whole list also proves that a single alert was shown for the two failed
        // attempts.
        QCOMPARE(
            f.dialogs.alerts,
            QStringList{
                u"辞書もウェブブラウザも見つからないため、「デスクトップメタファー」を引けませんでした。\n"
                u"次のアドレスをコピーして、ブラウザで開いてください。\n"
                u"https://www.google.com/search?hl=ja&q=デスクトップメタファー"_s}); // readable, to copy
        QVERIFY(f.urls.opened[1].startsWith(u"https://"_s));
    }

    // Each press adds the closing text again and then exports the log as it stands. After two
    // presses the log holds the entry and two closings, and the second export carries exactly that
    // text.
    void reportAppendsTheClosingTextThenExportsTheWholeLog()
    {
        Fixture f;
        f.create();
        f.press(u"出席🐱🐦"_s);
        f.clock.advance(8h);
        f.press(u"PDF出力"_s);
        f.press(u"PDF出力"_s);
        const QString closing = u"以上の作業日報を報告いたします。 \n studyroom \n hanako\n"_s;
        const QString expected = u"出席しました。 2024年03月05日 09時00分00秒\n"_s + closing + closing;
        QCOMPARE(f.log(), expected);
        QCOMPARE(f.exports.size(), 2);
        QCOMPARE(f.exports[1], qMakePair(expected, u"作業日報"_s));
        // The closing text has no stamp, but the report still reads the clock: eight hours are
        // 28800 seconds after the start.
        QCOMPARE(f.panel->now(), Start.addSecs(8 * 3600));
    }

    void reportWithoutAComputerNameCarriesTheAdvice()
    {
        Fixture f;
        // Done before create(), because the name is read when the panel appears. The same advice
        // then takes the place of the name in the header line and in the closing text of the
        // report.
        f.host.host.reset();
        f.create();
        QVERIFY(f.showsLine(u"コンピュータ名：システム環境設定の共有のコンピュータ名を確認ください"_s));
        f.press(u"PDF出力"_s);
        QCOMPARE(
            f.log(),
            u"以上の作業日報を報告いたします。 \n システム環境設定の共有のコンピュータ名を確認ください \n hanako\n"_s);
    }

    void headerLines()
    {
        Fixture f;
        f.create();
        for (const QString& line :
             {u"2024年03月05日 09時00分00秒"_s, u"コンピュータ名：studyroom"_s, u"この地域はAsia/Tokyo"_s,
              u"日本標準時"_s, u"hanakoさんがログインしました。"_s, u"￥が通貨記号です。"_s,
              u"今日も読書を始めましょう🐱🐦"_s, u"14 pt"_s})
            QVERIFY2(f.showsLine(line), qPrintable(line));
        // label6() gives the state of the check and label7() its result, which is empty until a
        // first check has ended.
        QCOMPARE(f.panel->label6(), u"ディレクトリチェックオフ : 停止中"_s);
        QCOMPARE(f.panel->label7(), u""_s);
        QVERIFY(f.showsLine(u"ディレクトリチェックオフ : 停止中"_s));
    }

    // The header's and the status's lines take the mouse for selecting once they are drawn (the
    // first frame draws them plain, which looks the same); hidden ones, or those scrolled out of
    // sight, once they are drawn.
    void linesAreSelectableOnceDrawn()
    {
        Fixture f;
        f.create();
        f.panel->resize(560, 980); // the main window's size: every line in sight
        // Lines become selectable through being drawn, so the window must really be on screen
        // before the polling below can succeed.
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        // Judges the first label with the given text, and gives false when there is none, so the
        // polling also covers a line that has yet to appear.
        const auto selectable = [&](const QString& text) {
            for (QLabel* l : f.panel->findChildren<QLabel*>()) {
                if (l->text() == text)
                    return bool(l->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
            return false;
        };
        for (const QString& line :
             {u"2024年03月05日 09時00分00秒"_s, u"コンピュータ名：studyroom"_s, u"日本標準時"_s,
              u"今日も読書を始めましょう🐱🐦"_s, u"14 pt"_s, u"ディレクトリチェックオフ : 停止中"_s})
            QTRY_VERIFY2_WITH_TIMEOUT(selectable(line), qPrintable(line), 30000);
        const QString warning = u"バックアップできませんでした。"_s;
        // This line gets its text after the others were drawn, so it has to go through its own
        // first drawing before it can be selected.
        f.panel->setWarningLine(warning);
        QTRY_VERIFY_WITH_TIMEOUT(selectable(warning), 30000);
    }

    // The zone, login and currency lines are read anew after "更新" and after every entry, "離席"
    // (which keeps the clock) included: the user may have travelled or switched locale meanwhile.
    void headerFollowsTheHostAfterUpdateAndEntries()
    {
        Fixture f;
        f.create();
        // Changes the host alone. The panel is not told, so the new values show up after the next
        // button press.
        auto moveTo = [&f](const QString& zone, const QString& name, const QString& user,
                           const QString& currency) {
            f.host.zone = zone;
            f.host.zoneName = name;
            f.host.user = user;
            f.host.currency = currency;
        };
        moveTo(u"Europe/Paris"_s, u"中央ヨーロッパ標準時"_s, u"taro"_s, u"€"_s);
        f.press(u"更新"_s);
        for (const QString& line : {u"この地域はEurope/Paris"_s, u"中央ヨーロッパ標準時"_s,
                                    u"taroさんがログインしました。"_s, u"€が通貨記号です。"_s})
            QVERIFY2(f.showsLine(line), qPrintable(line));
        moveTo(u"America/New_York"_s, u"米国東部標準時"_s, u"jiro"_s, u"$"_s);
        f.press(u"離席🐱🐦"_s);
        for (const QString& line : {u"この地域はAmerica/New_York"_s, u"米国東部標準時"_s,
                                    u"jiroさんがログインしました。"_s, u"$が通貨記号です。"_s})
            QVERIFY2(f.showsLine(line), qPrintable(line));
        QVERIFY(f.showsLine(u"2024年03月05日 09時00分00秒"_s)); // 離席 keeps the clock
        // The computer name is read when the panel appears, and the report keeps it.
        QVERIFY(f.showsLine(u"コンピュータ名：studyroom"_s));
    }

    // The slider runs from 10 to 40 points, and its size line and the editor follow it while the
    // font of the other labels stays as it was.
    void fontSizeMovesOnlyTheLogEditor()
    {
        Fixture f;
        f.create();
        auto* slider = f.panel->findChild<QSlider*>();
        auto* editor = f.panel->findChild<BoundTextEdit*>();
        QCOMPARE(slider->accessibleName(), u"Font Size"_s);
        QCOMPARE(slider->toolTip(), u"フォントサイズを変更できます"_s);
        QCOMPARE(editor->toolTip(), u"読書を行なう"_s);
        const QFont labelFont = f.panel->findChild<QLabel*>()->font();
        // Takes in both ends, a value beyond each and one in between: 99 becomes 40, 3 becomes 10
        // and 23 stays. The two values out of range come right after the end they are cut to, so
        // the slider does not move and the size line must still be right.
        for (int target : {40, 99, 10, 3, 23}) {
            slider->setValue(target);
            const int expected = std::clamp(target, 10, 40);
            QCOMPARE(slider->value(), expected);
            QVERIFY(f.showsLine(QString::number(expected) + u" pt"_s));
            QCOMPARE(editor->font().pointSizeF(), double(expected));
        }
        QCOMPARE(f.panel->findChild<QLabel*>()->font(), labelFont);
    }

    void directoryCheckCancelLeavesLogAndClock()
    {
        Fixture f;
        f.create();
        // An empty answer is how the folder dialog reports that the user cancelled.
        f.dialogs.folderAnswers.enqueue(std::nullopt);
        QString duringChooser;
        // Samples the status while the chooser is open. By the time press() returns it is back to
        // idle, so the starting text could not be seen afterwards.
        f.dialogs.onFolderRequest = [&] { duringChooser = f.panel->label6(); };
        f.clock.advance(1h);
        f.press(u"ディレクトリチェック起動"_s);
        QCOMPARE(duringChooser, u"ディレクトリチェック : 起動処理中..."_s);
        QCOMPARE(f.dialogs.folderRequests.size(), 1);
        QCOMPARE(f.dialogs.folderRequests[0].title, u"対象ディレクトリを選択してください"_s);
        QCOMPARE(f.dialogs.folderRequests[0].message, u"処理するディレクトリを選択してください"_s);
        QCOMPARE(f.panel->label6(), u"ディレクトリチェックオフ : 停止中"_s);
        QCOMPARE(f.panel->label7(), u""_s);
        QVERIFY(!f.store.holdsValue(u"StringKeyST90"));
        QCOMPARE(f.panel->now(), Start);
        // Fails if a queued answer is left over, which would mean that the chooser was not asked
        // as often as expected.
        QVERIFY(f.dialogs.allUsed());
    }

    void directoryCheckReportsInTheStatusLines()
    {
        Fixture f;
        f.create();
        QTemporaryDir folder;
        QDir(folder.path()).mkpath(u"a/b/c"_s);
        f.dialogs.folderAnswers.enqueue(folder.path());
        f.press(u"ディレクトリチェック起動"_s);
        // The result arrives after press() has returned, so it is polled for, with a long limit
        // for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->label6(), u"ディレクトリチェック : 完了"_s, 60000);
        QCOMPARE(f.panel->label7(), u"すべてのディレクトリが読込可能です。"_s);
        QVERIFY(f.showsLine(u"すべてのディレクトリが読込可能です。"_s));
        // A later cancel goes back to idle and keeps the last result.
        f.dialogs.folderAnswers.enqueue(std::nullopt);
        f.press(u"ディレクトリチェック起動"_s);
        QCOMPARE(f.panel->label6(), u"ディレクトリチェックオフ : 停止中"_s);
        QCOMPARE(f.panel->label7(), u"すべてのディレクトリが読込可能です。"_s);
        f.dialogs.folderAnswers.enqueue(folder.path() + u"/missing"_s);
        f.press(u"ディレクトリチェック起動"_s);
        // label7() still held the success text when this check began, so the wait is for a text
        // that the failed check alone brings.
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->label7(), u"ディレクトリチェックの実行に失敗しました。"_s, 60000);
        QCOMPARE(f.panel->label6(), u"ディレクトリチェック : 完了"_s);
    }

    // What the check found is where a user sees it, not only on standard output: the first few
    // on the result line's tooltip, and all that the check listed under "詳細", with the count.
    void directoryCheckFindingsAreShown()
    {
        // A check whose results the test sets directly. Starting it asks for no folder and just
        // emits labelsChanged() at once, so the panel has taken in the new values when press()
        // returns and no polling is needed.
        class FoundCheck : public DirectoryCheck
        {
        public:
            QStringList lines;
            QString reason;
            QString failureReason() const override { return reason; }
            QString label6() const override { return u"ディレクトリチェック : 完了"_s; }
            QString label7() const override { return u"読込権限のないディレクトリが検出されました。"_s; }
            QStringList findings() const override { return lines; }
            // Larger than the list on purpose: a check can count more places than it keeps, and
            // the panel must show the count and not the length of the list.
            qsizetype findingCount() const override { return lines.isEmpty() ? 0 : 400; }
            void startDirectoryCheck(const FolderChooser&) override { Q_EMIT labelsChanged(); }
            void shutdown() override {}
        } found;
        Fixture f;
        f.otherCheck = &found;
        f.create();
        QPushButton* details = nullptr;
        for (QPushButton* b : f.panel->findChildren<QPushButton*>())
            if (b->text() == u"詳細")
                details = b;
        QVERIFY(details);
        QVERIFY(details->isHidden()); // nothing found yet

        // Twelve lines are more than the tooltip holds. It names the first ten and gives the rest
        // as a number taken from the count, 400 - 10 = 390, while "詳細" lists all twelve.
        for (int i = 1; i <= 12; ++i)
            found.lines.append(u"読込不可ディレクトリ: /home/taro/箱%1"_s.arg(i));
        f.press(u"ディレクトリチェック起動"_s);
        QLabel* line = nullptr;
        for (QLabel* l : f.panel->findChildren<QLabel*>())
            if (l->text() == u"読込権限のないディレクトリが検出されました。")
                line = l;
        QVERIFY(line);
        QCOMPARE(line->toolTip(), found.lines.mid(0, 10).join(u'\n') + u"\nほか 390 件"_s);
        QVERIFY(details->isVisible());
        f.press(u"詳細"_s);
        QCOMPARE(
            f.dialogs.alerts,
            QStringList{u"ディレクトリチェックで見つかった場所: 400 件（最初の 12 件を表示しています）\n"_s +
                        found.lines.join(u'\n')});

        found.lines.clear(); // a later check that finds nothing
        f.press(u"ディレクトリチェック起動"_s);
        QVERIFY(details->isHidden());
        QCOMPARE(line->toolTip(), QString());
        // With no findings listed, the tooltip is free to carry the reason.
        found.reason = u"見つかりません"_s; // one that could not start says why
        f.press(u"ディレクトリチェック起動"_s);
        QCOMPARE(line->toolTip(), u"見つかりません"_s);
    }

    // The result comes at the first finding and the list fills in after it: while the walk is held
    // there, the tooltip and "詳細" name the first finding and say that the check is still
    // looking; once it has walked on, they name the rest. A new check stops the listing, and they
    // say so until its own result comes.
    void directoryCheckListFillsInAfterTheResult()
    {
        // Points where the walk and the test wait for each other, so that the states in between
        // can be checked without relying on timing. A promise can be set once and hand out its
        // future once, so each folder may be walked a single time.
        struct Gates
        {
            std::promise<void> taroMayGoOn;
            std::promise<void> hanakoCancelled;
            std::promise<void> cleanMayEnd;
        };
        // Shared, because the walk keeps its own copy and runs beside the test, which goes on
        // while the walk waits at a gate.
        auto gates = std::make_shared<Gates>();
        const auto unreadable = [](const QByteArray& path) {
            return DirectoryWalk::Finding{DirectoryWalk::Outcome::Unreadable, path, EACCES};
        };
        const FileProcessor::Walk walk = [gates, unreadable](const QByteArray& folder,
                                                             const std::atomic<bool>* cancel,
                                                             const DirectoryWalk::FindingHandler& onFinding) {
            // Held before its result, so that the test can look at the panel while the new check
            // runs and the old listing has been stopped.
            if (folder == "/clean") {
                gates->cleanMayEnd.get_future().wait();
                return DirectoryWalk::Finding{DirectoryWalk::Outcome::Clean, {}};
            }
            DirectoryWalk::Finding first = unreadable(folder + "/箱1"_ba);
            // Reported at once through the handler and returned again at the end as the result of
            // the walk.
            onFinding(first);
            if (folder == "/home/taro") {
                gates->taroMayGoOn.get_future().wait();
                onFinding(unreadable("/home/taro/箱2"));
            } else {
                // Blocks for as long as the flag is false. Whoever cancels must also notify the
                // atomic after setting it, or the walk stays here.
                cancel->wait(false);
                gates->hanakoCancelled.set_value();
            }
            return first;
        };
        DirectoryCheckFlow check(DirectoryCheckFlow::ListingCheckFunction(
            [walk](const QString& folder, const std::atomic<bool>* cancel,
                   const FileProcessor::ResultHandler& report, const FileProcessor::LineHandler& listLater) {
                // Passing the walk in leaves the disk out of it, so the findings are the same on
                // every machine while checkAndList() still turns them into results and lines.
                FileProcessor::checkAndList(folder, nullptr, cancel, report, listLater, walk);
            }));
        Fixture f;
        f.otherCheck = &check;
        f.create();
        QPushButton* details = nullptr;
        for (QPushButton* b : f.panel->findChildren<QPushButton*>())
            if (b->text() == u"詳細")
                details = b;
        QVERIFY(details);
        const QString taro1 = u"読込不可ディレクトリ: /home/taro/箱1"_s;
        const QString taro2 = u"読込不可ディレクトリ: /home/taro/箱2"_s;

        f.dialogs.folderAnswers.enqueue(u"/home/taro"_s);
        f.press(u"ディレクトリチェック起動"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.panel->label7(), u"読込権限のないディレクトリが検出されました。"_s,
                                  60000);
        QLabel* line = nullptr;
        for (QLabel* l : f.panel->findChildren<QLabel*>())
            if (l->text() == u"読込権限のないディレクトリが検出されました。")
                line = l;
        QVERIFY(line);
        // The walk is held after its first finding.
        QCOMPARE(f.panel->label6(), u"ディレクトリチェック : 完了"_s);
        // One finding is known and the walk has not ended, so the note that it is still looking
        // stands in place of a further line.
        QCOMPARE(line->toolTip(), taro1 + u"\nほかにも調べています…"_s);
        QVERIFY(details->isVisible());
        f.press(u"詳細"_s);
        QCOMPARE(f.dialogs.alerts.last(),
                 u"ディレクトリチェックで見つかった場所: 1 件\nほかにも調べています…\n"_s + taro1);

        // Lets the walk report its second finding and end. The note must then go from both the
        // tooltip and the alert, and the count rise from 1 to 2.
        gates->taroMayGoOn.set_value();
        QTRY_COMPARE_WITH_TIMEOUT(line->toolTip(), taro1 + u'\n' + taro2, 60000);
        f.press(u"詳細"_s);
        QCOMPARE(f.dialogs.alerts.last(),
                 u"ディレクトリチェックで見つかった場所: 2 件\n"_s + taro1 + u'\n' + taro2);

        const QString hanako1 = u"読込不可ディレクトリ: /home/hanako/箱1"_s;
        f.dialogs.folderAnswers.enqueue(u"/home/hanako"_s);
        f.press(u"ディレクトリチェック起動"_s);
        // The result text is the same as for the previous folder, so it cannot show that the new
        // check has reported. The path in the tooltip can.
        QTRY_COMPARE_WITH_TIMEOUT(line->toolTip(), hanako1 + u"\nほかにも調べています…"_s, 60000);
        f.dialogs.folderAnswers.enqueue(u"/clean"_s);
        f.press(u"ディレクトリチェック起動"_s);
        // Waits without running the event loop, so the cancel has to come from the press itself.
        // The comparisons that follow likewise need the stopped note to be in place when press()
        // returns.
        gates->hanakoCancelled.get_future().wait();
        const QString stopped = u"調べるのを途中でやめました。ほかにもあるかもしれません。"_s;
        // The old result and its finding stay on show while the new check has nothing to report;
        // they are replaced when its own result comes.
        QCOMPARE(line->text(), u"読込権限のないディレクトリが検出されました。"_s);
        QCOMPARE(line->toolTip(), hanako1 + u'\n' + stopped);
        f.press(u"詳細"_s);
        QCOMPARE(f.dialogs.alerts.last(),
                 u"ディレクトリチェックで見つかった場所: 1 件\n"_s + stopped + u'\n' + hanako1);

        gates->cleanMayEnd.set_value();
        QTRY_COMPARE_WITH_TIMEOUT(line->text(), u"すべてのディレクトリが読込可能です。"_s, 60000);
        QCOMPARE(line->toolTip(), QString());
        QVERIFY(details->isHidden());
        QVERIFY(f.dialogs.allUsed());
    }

    void typingInTheLogIsStored()
    {
        Fixture f;
        f.create();
        f.press(u"出席🐱🐦"_s);
        auto* editor = f.panel->findChild<BoundTextEdit*>();
        editor->setFocus();
        // The typed text has to follow the entry made by the button, wherever the cursor stood
        // before.
        editor->moveCursor(QTextCursor::End);
        QInputMethodEvent typed;
        // Japanese text reaches a widget as a commit from the input method and not as key presses,
        // so storing must work for both. The Return key after it covers the other way.
        typed.setCommitString(u"メモ"_s);
        QApplication::sendEvent(editor, &typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(f.log(), u"出席しました。 2024年03月05日 09時00分00秒\nメモ\n"_s);
        // The binding works in both directions: the editor must show an entry written by a button
        // without losing what was typed.
        f.press(u"退席🐱🐦"_s);
        QCOMPARE(editor->toPlainText(), f.log());
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(ButtonViewTest)
#include "buttonview_test.moc"
