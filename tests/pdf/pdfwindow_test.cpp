/*
 * Drives PdfWindow and PDFKitView as real widgets, with the dialogs answered from a script. Each
 * test with a window builds a Fixture first, queues the answers, and then calls choose(), which
 * presses the button and waits for the file check to end; the assertions read the window, the
 * viewer, the log and the recorded dialog requests. The sample PDFs come partly from the test data
 * folder and partly from initTestCase(), which writes them once for the whole run. The last test
 * leaves the window out and gives a viewer its document directly.
 */
#include "base/myapp.h"
#include "base/prefstore.h"
#include "pdf/pdfkitview.h"
#include "pdf/pdfopener.h"
#include "pdf/pdfwindow.h"
#include "pdf/sharedpdfdocument.h"

#include "support/scripteddialogs.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The folder macro must expand to a string literal, because the "/" is joined to it at compile
// time.
QString fixture(const char* name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA "/") + QString::fromUtf8(name);
}

// Scripted dialogs that also note what each password prompt was told, and what the log held
// when the file chooser opened.
class WatchedDialogs final : public Dialogs
{
public:
    // Tests queue their answers here before the dialog is due, and many end with allUsed() to show
    // that each queued answer was really asked for.
    ScriptedDialogs script;
    QList<QPair<QString, bool>> passwordRequests; // file name, previous answer was wrong
    std::function<void()> onChooseFile;

    std::optional<QString> chooseFile(const FileChooserSpec& spec) override
    {
        // Calling an empty std::function throws, and most tests set no hook. The hook runs before
        // the answer is given, so it sees the state as it is when the chooser opens.
        if (onChooseFile)
            onChooseFile();
        return script.chooseFile(spec);
    }
    std::optional<QString> chooseFolder(const FolderChooserSpec& spec) override
    {
        return script.chooseFolder(spec);
    }
    std::optional<QString> chooseSaveFile(const SaveChooserSpec& spec) override
    {
        return script.chooseSaveFile(spec);
    }
    bool confirm(const ConfirmSpec& spec) override { return script.confirm(spec); }
    void alert(const QString& message, const QString& informative) override
    {
        script.alert(message, informative);
    }
    bool runInBackground(const QString& label, const BackgroundWork& work) override
    {
        return script.runInBackground(label, work);
    }
    std::optional<QString> askPassword(const QString& fileName, bool previousWasWrong) override
    {
        // Noted before the script answers, so a cancelled prompt is counted too.
        passwordRequests.append({fileName, previousWasWrong});
        return script.askPassword(fileName, previousWasWrong);
    }
};

// The order of the members matters: `state` is built from `store` and `dialogs`, and `document`
// from `state`. Windows are declared after the Fixture in the tests, so they are destroyed before
// the objects they refer to.
struct Fixture
{
    PrefStore store;
    WatchedDialogs dialogs;
    myApp state{store, dialogs};
    // The checker's time limit is not under test here: a busy machine must not turn into a note.
    SharedPdfDocument document{state,
                               PdfCheckOptions{QStringLiteral(PDFCHECK_PATH), std::chrono::minutes(2)}};
    QString log() const { return store.text(Keys::ActivityLog); }

    // Presses "PDFを開く" in `window` with the chooser answering `file`, and waits until the
    // chosen file has been checked (pdfcheck_test.cpp shows the window while it is).
    void choose(PdfWindow& window, const std::optional<QString>& file)
    {
        // Queued before the click, which is what leads to the chooser. An answer of std::nullopt
        // stands for a cancelled chooser.
        dialogs.script.fileAnswers << file;
        QPushButton* open = nullptr;
        for (QPushButton* b : window.findChildren<QPushButton*>())
            if (b->text() == u"PDFを開く")
                open = b;
        // In a helper a failed QVERIFY2 by default returns from the helper only: the test is
        // marked as failed, but the lines after the call to choose() still run.
        QVERIFY2(open, "no button PDFを開く");
        open->click();
        // The macro keeps the event loop running while it waits, so the end of the check can be
        // delivered. Its 120000 ms equal the two minutes allowed to the checker above.
        QTRY_VERIFY_WITH_TIMEOUT(!document.checking(), 120000);
    }
};

// A PDF of `pages` pages, each with a black bar whose length grows with the page number.
void writePdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    // Set before the painter starts, so that the first page has this size as well.
    writer.setPageSize(QPageSize(QPageSize::A5));
    // Declared after the writer and so destroyed before it, which ends the painting and completes
    // the file while the writer still exists.
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The first page is there as soon as painting begins; a new page for index 0 too would
        // leave a blank one in front and give one page too many.
        if (page > 0)
            writer.newPage();
        // The length repeats every ten pages: 200 for index 0, 1100 for index 9 and 200 again for
        // index 10.
        painter.fillRect(QRect(0, 0, 200 + (page % 10) * 100, 600), Qt::black);
    }
}

// A PDF of A5 pages, then landscape A4 pages from `landscapeFrom` on.
void writeMixedPdf(const QString& path, int pages, int landscapeFrom)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // A changed layout counts from the next newPage(), so it is set just before that call.
        // With `landscapeFrom` 200, index 199 is the last A5 page and index 200 the first
        // landscape one; later pages keep the new layout.
        if (page == landscapeFrom) {
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setPageOrientation(QPageLayout::Landscape);
        }
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRect(0, 0, 200 + (page % 10) * 100, 600), Qt::black);
    }
}

// Looks for the exact text. isVisibleTo() asks whether the label would be seen if the window were,
// so a hidden label does not count, while a window that has not been shown can still be searched.
bool labelShows(QWidget* window, const QString& text)
{
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(window))
            return true;
    return false;
}

// Separators are given as "--", so that one list comparison covers both the wording and the
// grouping of the entries.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? u"--"_s : a->text());
    return texts;
}

// Returns null when no entry has exactly this text. Callers use the result at once, so the text
// they pass must match the menu to the letter.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class PdfWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths inside m_dir, set by initTestCase() and only read afterwards. The tests share these
    // files, so a test that wants to change one needs a copy of its own.
    QString m_fivePages;
    QString m_thousandPages;
    QString m_mixedPages;

private Q_SLOTS:
    void initTestCase()
    {
        // When initTestCase() fails, QtTest runs none of the tests, so they can rely on the folder
        // and the files being there.
        QVERIFY(m_dir.isValid());
        m_fivePages = m_dir.filePath(u"five.pdf"_s);
        writePdf(m_fivePages, 5);
        m_thousandPages = m_dir.filePath(u"thousand.pdf"_s);
        writePdf(m_thousandPages, 1000);
        m_mixedPages = m_dir.filePath(u"mixed.pdf"_s);
        // 300 pages: indexes 0 to 199 are A5, 200 to 299 landscape A4.
        writeMixedPdf(m_mixedPages, 300, 200);
    }

    // Goes through the states in order: nothing chosen, chooser cancelled, file chosen, chooser
    // cancelled again. The later checks build on the earlier steps.
    void windowShowsPromptUntilAFileIsChosen()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.show();
        QCOMPARE(window.windowTitle(), u"簡易PDF"_s);
        QCOMPARE(window.tabs()->count(), 1);
        QCOMPARE(window.tabs()->tabText(0), u"Viewer"_s);
        QCOMPARE(window.tabs()->tabBar()->tabToolTip(0), u"手軽にPDFを見て読書中の休憩しよう"_s);

        QLabel* prompt = nullptr;
        for (QLabel* l : window.findChildren<QLabel*>())
            if (l->text() == u"PDFファイルを選択してください")
                prompt = l;
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->toolTip(), u"開いたらマウスの右クリック"_s);
        auto* button = window.findChild<QPushButton*>();
        QCOMPARE(button->text(), u"PDFを開く"_s);
        QCOMPARE(button->toolTip(), u"開いたらマウスの右クリック"_s);
        // geometry() is relative to the parent widget, so this comparison holds only while the
        // prompt and the button have the same parent.
        QVERIFY(prompt->geometry().bottom() < button->geometry().top());
        QVERIFY(!window.viewer());

        f.choose(window, std::nullopt);
        QVERIFY(prompt->isVisible());
        QVERIFY(!window.viewer());

        f.choose(window, fixture("two-pages.pdf"));
        QVERIFY(!prompt->isVisible());
        QVERIFY(window.viewer() && window.viewer()->isVisible());
        QCOMPARE(window.viewer()->document()->pageCount(), 2);
        QCOMPARE(window.viewer()->pageIndicator(), u"1 / 2"_s);
        QVERIFY(window.viewer()->geometry().bottom() < button->geometry().top());
        // Two requests so far: the cancelled one and the one that gave the file.
        QCOMPARE(f.dialogs.script.fileRequests.size(), 2);
        QCOMPARE(f.dialogs.script.fileRequests[0].nameFilters, QStringList{u"PDF (*.pdf)"_s});

        // A cancelled chooser keeps the document shown.
        PDFKitView* shown = window.viewer();
        f.choose(window, std::nullopt);
        // The same pointer, so cancelling must not even replace the viewer by a new one for the
        // same file, which would lose the reader's page and zoom.
        QCOMPARE(window.viewer(), shown);
        QCOMPARE(window.viewer()->url(), QUrl::fromLocalFile(fixture("two-pages.pdf")));
        QVERIFY(f.dialogs.script.allUsed());
    }

    // Varies the log found at the start and the chooser's answer, since the line must be written
    // whatever either of them is.
    void everyPressLogsThePlanBeforeTheChooserOpens_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("file chosen, empty log")
            << QString() << std::optional<QString>(fixture("two-pages.pdf"));
        QTest::newRow("chooser cancelled, empty log") << QString() << std::optional<QString>();
        QTest::newRow("file chosen after earlier entries")
            << u"出席しました。 2024年03月05日 09時00分00秒\n"_s
            << std::optional<QString>(fixture("two-pages.pdf"));
        QTest::newRow("chooser cancelled, log without final newline")
            << u"手で書いた行"_s << std::optional<QString>();
    }
    void everyPressLogsThePlanBeforeTheChooserOpens()
    {
        QFETCH(QString, before);
        QFETCH(std::optional<QString>, answer);
        Fixture f;
        // A null `before` leaves the key unset, so these rows start from a store in which no log
        // was ever written.
        if (!before.isNull())
            f.store.setText(Keys::ActivityLog, before);
        QStringList logWhenChooserOpened;
        // Reading the log inside the hook is what shows the order: a line added only after the
        // chooser had closed would be missing from this copy.
        f.dialogs.onChooseFile = [&] { logWhenChooserOpened << f.log(); };
        PdfWindow window(f.state, f.document);

        f.choose(window, answer);
        // One element means one chooser for one press. No line break is put in before the entry,
        // so in the row without a final newline it continues the handwritten line. The blank
        // before the "\n" belongs to the text.
        QCOMPARE(logWhenChooserOpened, QStringList{before + u"PDF読書の予定 \n"_s});
        // The second press is always cancelled, and it must add its line all the same.
        f.choose(window, std::nullopt);
        QCOMPARE(f.log(), before + u"PDF読書の予定 \nPDF読書の予定 \n"_s);
        QVERIFY(f.dialogs.script.allUsed());
    }

    void unreadableFileGivesAnEmptyViewerWithANote_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("text file named .pdf") << fixture("not-a-pdf.pdf");
        QTest::newRow("truncated PDF") << fixture("truncated.pdf");
        // This name and the next are only markers; the test turns them into paths in a temporary
        // folder that does not exist yet when the rows are built.
        QTest::newRow("empty file") << u"empty.pdf"_s;
        QTest::newRow("file gone since it was chosen") << u"gone.pdf"_s;
    }
    void unreadableFileGivesAnEmptyViewerWithANote()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        if (path == u"empty.pdf") {
            path = dir.filePath(path);
            // Opening for writing creates the file with no bytes in it, and the temporary QFile
            // closes it at the end of the statement.
            QFile(path).open(QIODevice::WriteOnly);
        } else if (path == u"gone.pdf") {
            // Only the path is made. As no file is created there, it looks to the window like one
            // that vanished after it was chosen.
            path = dir.filePath(path);
        }
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.show();
        f.choose(window, path);
        PDFKitView* viewer = window.viewer();
        QVERIFY(viewer && viewer->isVisible());
        // A viewer without a document is a regular state: the widget exists and carries the note,
        // so code that uses viewer() must still check document() for null.
        QVERIFY(!viewer->document());
        QCOMPARE(viewer->note(), u"このファイルはPDFとして表示できません"_s);
        QVERIFY(labelShows(&window, u"このファイルはPDFとして表示できません"_s));
        QCOMPARE(viewer->pageIndicator(), QString());
        QVERIFY(!labelShows(&window, u"PDFファイルを選択してください"_s));
        // The caller owns the menu that createContextMenu() returns, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(viewer->createContextMenu());
        for (QAction* a : menu->actions())
            QVERIFY2(a->isSeparator() || !a->isEnabled(), qPrintable(a->text()));
        // Called directly, past the disabled menu entries: keys could reach these methods too, so
        // they must do nothing when there is no document.
        viewer->nextPage();
        viewer->zoomIn();
        QCOMPARE(viewer->pageIndicator(), QString());
        // Quiet: no message box, no password prompt.
        QVERIFY(f.dialogs.script.alerts.isEmpty());
        QVERIFY(f.dialogs.passwordRequests.isEmpty());

        // A readable file chosen next replaces the note.
        f.choose(window, fixture("two-pages.pdf"));
        QCOMPARE(window.viewer()->note(), QString());
        QVERIFY(!labelShows(&window, u"このファイルはPDFとして表示できません"_s));
        QCOMPARE(window.viewer()->pageIndicator(), u"1 / 2"_s);
    }

    void protectedPdfAsksForItsPassword_data()
    {
        // The answers are used up in order, one for each prompt, and std::nullopt stands for
        // pressing cancel.
        QTest::addColumn<QList<std::optional<QString>>>("answers");
        QTest::addColumn<bool>("opens");
        using Answers = QList<std::optional<QString>>;
        QTest::newRow("right password") << Answers{u"ostrelin"_s} << true;
        // The first answer differs from the right one only in the case of a letter, so this row
        // also shows that case counts.
        QTest::newRow("wrong, then right") << Answers{u"Ostrelin"_s, u"ostrelin"_s} << true;
        QTest::newRow("empty, wrong, then right") << Answers{u""_s, u"secret"_s, u"ostrelin"_s} << true;
        QTest::newRow("cancelled") << Answers{std::nullopt} << false;
        QTest::newRow("wrong, then cancelled") << Answers{u"secret"_s, std::nullopt} << false;
    }
    void protectedPdfAsksForItsPassword()
    {
        QFETCH(QList<std::optional<QString>>, answers);
        QFETCH(bool, opens);
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.show();
        // All answers go in before choose(), because the prompts appear while it is running.
        for (const auto& a : answers)
            f.dialogs.script.passwordAnswers << a;
        f.choose(window, fixture("protected.pdf"));

        QList<QPair<QString, bool>> expected;
        // Only the first prompt says that no wrong answer came before: three answers give false,
        // true, true. The name shown is the bare file name, without its folder.
        for (qsizetype i = 0; i < answers.size(); ++i)
            expected.append({u"protected.pdf"_s, i > 0});
        QCOMPARE(f.dialogs.passwordRequests, expected);
        QVERIFY(f.dialogs.script.allUsed());
        PDFKitView* viewer = window.viewer();
        QVERIFY(viewer);
        if (opens) {
            QCOMPARE(viewer->document()->pageCount(), 2);
            QCOMPARE(viewer->pageIndicator(), u"1 / 2"_s);
            QCOMPARE(viewer->note(), QString());
        } else {
            QVERIFY(!viewer->document());
            QCOMPARE(viewer->note(), u"パスワードがないため、このPDFは表示できません"_s);
            QVERIFY(labelShows(&window, u"パスワードがないため、このPDFは表示できません"_s));
        }
        // One press gives one line, however many times the password was asked for.
        QCOMPARE(f.log(), u"PDF読書の予定 \n"_s);
    }

    void filesWithAnyNameOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("japanese name") << u"読書ノート 第１巻.pdf"_s;
        QTest::newRow("upper-case extension") << u"BOOK.PDF"_s;
        // Both characters have a meaning in URLs. If the path were parsed as URL text instead of
        // being taken as a local file, everything from the "#" on would be cut off as a fragment.
        QTest::newRow("percent and hash") << u"100% #1.pdf"_s;
    }
    void filesWithAnyNameOpen()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The protected file is the useful one here, because its password prompt shows the name as
        // the program passes it on, next to the proof that the file opens.
        QVERIFY(QFile::copy(fixture("protected.pdf"), path));
        Fixture f;
        PdfWindow window(f.state, f.document);
        f.dialogs.script.passwordAnswers << u"ostrelin"_s;
        f.choose(window, path);
        QCOMPARE(f.dialogs.passwordRequests, (QList<QPair<QString, bool>>{{name, false}}));
        QVERIFY(window.viewer()->document());
        QCOMPARE(window.viewer()->pageIndicator(), u"1 / 2"_s);
    }

    void everyWindowFollowsTheChosenFile()
    {
        Fixture f;
        PdfWindow first(f.state, f.document);
        PdfWindow second(f.state, f.document);
        f.choose(first, fixture("two-pages.pdf"));
        // Nothing was pressed in the second window; it follows because both windows were given the
        // same shared document.
        QCOMPARE(second.viewer()->pageIndicator(), u"1 / 2"_s);

        // Choosing another file replaces the document in both windows; one password serves both.
        f.dialogs.script.passwordAnswers << u"ostrelin"_s;
        f.choose(second, m_fivePages);
        for (PdfWindow* w : {&first, &second}) {
            QCOMPARE(w->viewer()->url(), QUrl::fromLocalFile(m_fivePages));
            QCOMPARE(w->viewer()->pageIndicator(), u"1 / 5"_s);
            // The viewer of the earlier file must be gone, not merely hidden behind the new one.
            QCOMPARE(w->findChildren<PDFKitView*>().size(), 1);
        }
        QVERIFY(f.dialogs.passwordRequests.isEmpty());
        // The five-page file has no password, so the answer queued above was never taken. Left in
        // the queue, it would make allUsed() fail at the end.
        f.dialogs.script.passwordAnswers.clear();

        f.dialogs.script.passwordAnswers << u"ostrelin"_s;
        f.choose(first, fixture("protected.pdf"));
        QCOMPARE(f.dialogs.passwordRequests.size(), 1);
        // A window opened later shows the current document without asking again.
        PdfWindow later(f.state, f.document);
        QCOMPARE(later.viewer()->pageIndicator(), u"1 / 2"_s);
        QCOMPARE(f.dialogs.passwordRequests.size(), 1);
        // The windows share one document object; they do not each load the file, which is why a
        // later window needs no second prompt.
        QCOMPARE(second.viewer()->document(), later.viewer()->document());
        QVERIFY(f.dialogs.script.allUsed());
    }

    void viewerKeepsItsMinimumSize()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        f.choose(window, m_fivePages);
        window.show();
        // Far below what the viewer needs, so its minimum size has to hold against the request.
        // Events are processed before measuring so that the layout has been applied.
        window.resize(100, 100);
        QCoreApplication::processEvents();
        QVERIFY2(window.viewer()->width() >= 320, qPrintable(QString::number(window.viewer()->width())));
        QVERIFY2(window.viewer()->height() >= 240, qPrintable(QString::number(window.viewer()->height())));
        // The other direction: extra room in the window must go to the viewer and not to the
        // widgets around it.
        window.resize(1000, 1200);
        QCoreApplication::processEvents();
        QVERIFY(window.viewer()->width() > 800);
        QVERIFY(window.viewer()->height() > 900);
    }

    void contextMenuZoomsAndTurnsPages()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.resize(600, 760);
        window.show();
        f.choose(window, m_fivePages);
        PDFKitView* viewer = window.viewer();
        // Every page, one below the other, in one scrolled column.
        QCOMPARE(viewer->pageGeometry(1).top(), viewer->pageGeometry(0).bottom() + 1 + viewer->pageSpacing());
        QCOMPARE(viewer->zoomMode(), PDFKitView::ZoomMode::FitToWidth);

        std::unique_ptr<QMenu> menu(viewer->createContextMenu());
        QCOMPARE(menuTexts(menu.get()),
                 (QStringList{u"拡大"_s, u"縮小"_s, u"実際のサイズ"_s, u"--"_s, u"幅に合わせる"_s,
                              u"ページに合わせる"_s, u"--"_s, u"最初のページ"_s, u"前のページ"_s,
                              u"次のページ"_s, u"最後のページ"_s}));
        QVERIFY(menuAction(menu.get(), u"幅に合わせる"_s)->isChecked());
        QVERIFY(!menuAction(menu.get(), u"前のページ"_s)->isEnabled());
        QVERIFY(menuAction(menu.get(), u"次のページ"_s)->isEnabled());

        // Builds a new menu each time, since the enabled entries depend on the page at that
        // moment. The indicator is checked twice, as the viewer's value and as the label the
        // reader sees.
        auto trigger = [&](const QString& text, const QString& indicator) {
            menu.reset(viewer->createContextMenu());
            menuAction(menu.get(), text)->trigger();
            QCOMPARE(viewer->pageIndicator(), indicator);
            QVERIFY(labelShows(&window, indicator));
        };
        trigger(u"次のページ"_s, u"2 / 5"_s);
        trigger(u"次のページ"_s, u"3 / 5"_s);
        trigger(u"前のページ"_s, u"2 / 5"_s);
        trigger(u"最後のページ"_s, u"5 / 5"_s);
        // The menu at hand was built on page 2, before the jump to the last page, so its "next"
        // entry says nothing about page 5.
        menu.reset(viewer->createContextMenu());
        QVERIFY(!menuAction(menu.get(), u"次のページ"_s)->isEnabled());
        trigger(u"最初のページ"_s, u"1 / 5"_s);
        // "First page" within the first page goes back to its top.
        QScrollBar* bar = viewer->verticalScrollBar();
        const int pageTop = bar->value();
        QVERIFY(pageTop < 10); // at most the document's margin above the page
        bar->setValue(pageTop + 40);
        QCOMPARE(viewer->pageIndicator(), u"1 / 5"_s);
        trigger(u"最初のページ"_s, u"1 / 5"_s);
        QCOMPARE(bar->value(), pageTop);

        const qreal fitted = viewer->effectiveZoom();
        trigger(u"拡大"_s, u"1 / 5"_s);
        QCOMPARE(viewer->zoomMode(), PDFKitView::ZoomMode::Custom);
        // The first step starts from the zoom that fitting had produced, not from 1.0, so the page
        // does not jump in size when the mode changes to Custom.
        QVERIFY(qFuzzyCompare(viewer->zoomFactor(), fitted * 1.25));
        trigger(u"縮小"_s, u"1 / 5"_s);
        trigger(u"縮小"_s, u"1 / 5"_s);
        // Two steps down from fitted * 1.25 pass through `fitted` and end at fitted / 1.25. The
        // comparison is fuzzy because repeated multiplying and dividing need not give the exact
        // number back.
        QVERIFY(qFuzzyCompare(viewer->zoomFactor(), fitted / 1.25));
        trigger(u"実際のサイズ"_s, u"1 / 5"_s);
        QCOMPARE(viewer->zoomFactor(), 1.0);
        trigger(u"ページに合わせる"_s, u"1 / 5"_s);
        QCOMPARE(viewer->zoomMode(), PDFKitView::ZoomMode::FitInView);
        // This is still the menu built before the entry was triggered, so the check mark must move
        // as a result of the trigger itself.
        QVERIFY(menuAction(menu.get(), u"ページに合わせる"_s)->isChecked());
        QVERIFY(!menuAction(menu.get(), u"幅に合わせる"_s)->isChecked());
        trigger(u"幅に合わせる"_s, u"1 / 5"_s);
        QCOMPARE(viewer->zoomMode(), PDFKitView::ZoomMode::FitToWidth);

        // Zooming keeps the reader's place: the spot in the middle of the view stays there.
        viewer->goToPage(3);
        QCOMPARE(viewer->pageIndicator(), u"4 / 5"_s);
        // The whole column is maximum() + pageStep() high, and the middle of the view lies half a
        // page step below value(). As a fraction this can be compared across zooms: value 450,
        // step 100 and maximum 900 give 500 / 1000 = 0.5.
        auto middle = [bar] {
            return (bar->value() + bar->pageStep() / 2.0) / (bar->maximum() + bar->pageStep());
        };
        const qreal place = middle();
        // From fitted, one step in and two out, then fitted again, so both directions and the
        // change of mode are covered. The place is compared with the starting one each time, which
        // lets small drifts add up and show. The tolerance of 0.005 is about a fortieth of a page
        // in a column of five.
        for (auto zoom :
             {&PDFKitView::zoomIn, &PDFKitView::zoomOut, &PDFKitView::zoomOut, &PDFKitView::fitWidth}) {
            (viewer->*zoom)();
            QVERIFY2(qAbs(middle() - place) < 0.005, qPrintable(u"%1 vs %2"_s.arg(middle()).arg(place)));
            QCOMPARE(viewer->pageIndicator(), u"4 / 5"_s);
        }
    }

    void pageIndicatorFollowsZoomAtTheTop()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.resize(600, 760);
        window.show();
        f.choose(window, m_fivePages);
        PDFKitView* viewer = window.viewer();
        QScrollBar* bar = viewer->verticalScrollBar();
        QSet<QString> seen;
        // Zooming out at the top brings later pages up to the view's upper middle; the indicator
        // must say what a scroll there would say.
        for (int i = 0; i < 8; ++i) {
            viewer->zoomOut();
            QCOMPARE(bar->value(), 0);
            const QString shown = viewer->pageIndicator();
            // A scroll by one and back makes the viewer work out its page from the scroll
            // position. The text read before it must already be the same, or the indicator would
            // have been stale after the zoom.
            bar->setValue(1);
            bar->setValue(0);
            QCOMPARE(viewer->pageIndicator(), shown);
            seen << shown;
        }
        // Without a change of page during the eight steps, the comparisons above would have proved
        // nothing.
        QVERIFY(seen.size() > 1);
    }

    void zoomStaysWithinLimits()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.show();
        f.choose(window, m_fivePages);
        PDFKitView* viewer = window.viewer();
        // Forty steps of 1.25 multiply the zoom by more than 7000, so the limit is what stops it.
        for (int i = 0; i < 40; ++i)
            viewer->zoomIn();
        QCOMPARE(viewer->zoomFactor(), PDFKitView::MaxZoom);
        // Twice as many steps, because the way down starts at the upper limit.
        for (int i = 0; i < 80; ++i)
            viewer->zoomOut();
        QCOMPARE(viewer->zoomFactor(), PDFKitView::MinZoom);
    }

    void keyboardTurnsPagesAndZooms_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<bool>("fromActualSize");
        QTest::addColumn<QString>("indicator");
        QTest::addColumn<qreal>("zoom"); // 0: still fitted to the width
        // The test starts each row on page 3 of 5, so each key has room to move in both
        // directions.
        QTest::newRow("Page Down") << QKeyCombination(Qt::Key_PageDown) << false << u"4 / 5"_s << 0.0;
        QTest::newRow("Page Up") << QKeyCombination(Qt::Key_PageUp) << false << u"2 / 5"_s << 0.0;
        QTest::newRow("Home") << QKeyCombination(Qt::Key_Home) << false << u"1 / 5"_s << 0.0;
        QTest::newRow("End") << QKeyCombination(Qt::Key_End) << false << u"5 / 5"_s << 0.0;
        QTest::newRow("Ctrl+0 from fitted") << (Qt::CTRL | Qt::Key_0) << false << u"3 / 5"_s << 1.0;
        QTest::newRow("Ctrl+plus") << (Qt::CTRL | Qt::Key_Plus) << true << u"3 / 5"_s << 1.25;
        QTest::newRow("Ctrl+equals") << (Qt::CTRL | Qt::Key_Equal) << true << u"3 / 5"_s << 1.25;
        // One step down from actual size: 1 / 1.25 = 0.8.
        QTest::newRow("Ctrl+minus") << (Qt::CTRL | Qt::Key_Minus) << true << u"3 / 5"_s << 0.8;
    }
    void keyboardTurnsPagesAndZooms()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(bool, fromActualSize);
        QFETCH(QString, indicator);
        QFETCH(qreal, zoom);
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.show();
        f.choose(window, m_fivePages);
        window.activateWindow();
        // Shortcuts are only matched in an active window, so the key must not be sent before the
        // window system has made it one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PDFKitView* viewer = window.viewer();
        viewer->goToPage(2);
        if (fromActualSize)
            viewer->showActualSize();
        const qreal before = viewer->effectiveZoom();
        // If the zoom already had the expected value, a key that does nothing would pass. The rows
        // with 0 always get through here, as no real zoom is 0.
        QVERIFY(!qFuzzyCompare(before, zoom));
        // Sent to the window and not to the viewer, so the keys must work without the reader
        // clicking into the page first.
        QTest::keyClick(&window, key.key(), key.keyboardModifiers());
        QCOMPARE(viewer->pageIndicator(), indicator);
        if (zoom == 0) {
            QCOMPARE(viewer->zoomMode(), PDFKitView::ZoomMode::FitToWidth);
            // Turning pages must leave the fitted zoom exactly as it was.
            QCOMPARE(viewer->effectiveZoom(), before);
        } else {
            QVERIFY2(qFuzzyCompare(viewer->zoomFactor(), zoom),
                     qPrintable(QString::number(viewer->zoomFactor())));
        }
    }

    void thousandPagesShowAndScroll()
    {
        Fixture f;
        PdfWindow window(f.state, f.document);
        window.resize(600, 760);
        window.show();
        f.choose(window, m_thousandPages);
        PDFKitView* viewer = window.viewer();
        QCOMPARE(viewer->pageIndicator(), u"1 / 1000"_s);
        // Pages are drawn on the renderer's thread; the first one arrives without further input.
        auto showsInk = [viewer] {
            // Looks for near-black pixels on a grid of every fourth one, which is quick and still
            // finds any bar at least four pixels wide and high.
            const QImage shot = viewer->viewport()->grab().toImage();
            for (int y = 0; y < shot.height(); y += 4)
                for (int x = 0; x < shot.width(); x += 4)
                    if (qGray(shot.pixel(x, y)) < 16)
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsInk(), 60000);
        viewer->lastPage();
        QCOMPARE(viewer->pageIndicator(), u"1000 / 1000"_s);
        // Page 1 is out of sight by now, so the ink found here has to come from a page near the
        // end.
        QTRY_VERIFY_WITH_TIMEOUT(showsInk(), 60000);
        viewer->goToPage(499);
        QCOMPARE(viewer->pageIndicator(), u"500 / 1000"_s);
        // Fitting the whole page changes the height of the 499 pages above, so the scroll position
        // has to be worked out anew to stay on page 500.
        viewer->fitPage();
        QCOMPARE(viewer->pageIndicator(), u"500 / 1000"_s);
    }

    // A long document is shown without measuring every page first: the pages out of sight get the
    // size of the page before them until they are measured, after the pages in sight are drawn.
    // Once every page is measured, the layout is that of each page's own size, and the page the
    // reader went to is still the one at the top of the view.
    void longDocumentIsMeasuredAfterThePagesInSight()
    {
        // Opened without the window and its checker. The file has no password, so the callback has
        // none to offer.
        const PdfOpenResult pdf = openPdfFile(m_mixedPages, [](bool) { return std::optional<QString>(); });
        QCOMPARE(pdf.status, PdfOpenResult::Opened);
        PDFKitView viewer(QUrl::fromLocalFile(m_mixedPages), pdf.document, QString());
        viewer.resize(600, 760);
        QCOMPARE(viewer.pageCount(), 300);
        QVERIFY2(viewer.measuredPages() < 100, qPrintable(QString::number(viewer.measuredPages())));
        // Still A5 as far as the view knows: the landscape pages are not measured yet.
        QVERIFY(viewer.pageGeometry(250).height() > viewer.pageGeometry(250).width());

        // Shown, but no event handled yet: nothing is drawn, so nothing more is measured.
        viewer.show();
        viewer.goToPage(250);
        QCOMPARE(viewer.pageIndicator(), u"251 / 300"_s);
        // The page gone to is measured as it comes into sight.
        QVERIFY(viewer.pageGeometry(250).height() < viewer.pageGeometry(250).width());
        // Going to page 251 must not have measured the 250 pages above it on the way.
        QVERIFY(viewer.measuredPages() < 100);

        QTRY_COMPARE_WITH_TIMEOUT(viewer.measuredPages(), 300, 60000);
        QCOMPARE(viewer.pageIndicator(), u"251 / 300"_s);
        // Measuring changes the size of landscape pages above this one, so its top moves; the
        // scroll bar has to move along with it.
        QCOMPARE(viewer.verticalScrollBar()->value(), viewer.pageGeometry(250).top());
        // Proportions are compared, not sizes, because the view scales pages and rounds them to
        // pixels: A5 gives about 1.41 and landscape A4 about 0.71. The spacing check adds 1
        // because QRect::bottom() is the last row inside the rectangle.
        for (int page = 0; page < 300; ++page) {
            const QSizeF points = pdf.document->pagePointSize(page);
            const QRect place = viewer.pageGeometry(page);
            QVERIFY2(qAbs(qreal(place.height()) / place.width() - points.height() / points.width()) < 0.01,
                     qPrintable(QString::number(page)));
            if (page > 0)
                QCOMPARE(place.top(), viewer.pageGeometry(page - 1).bottom() + 1 + viewer.pageSpacing());
        }
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(PdfWindowTest)
#include "pdfwindow_test.moc"
