// The whole program's directory check on a real tree, run as a user who cannot read parts of it:
// standard output gets exactly one line, the first finding's, however many the tree holds, while
// "詳細" goes on to list them all.
#include "app/application.h"
#include "panel/buttonview.h"

#include "dircheck/dirtree.h"
#include "support/scriptedseams.h"
#include "support/unprivilegedchild.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// The whole text of the panel's line: lineShowing compares for equality, so a change in the
// program's wording or its final "。" would end in exit code 4.
const QString Found = u"読込権限のないディレクトリが検出されました。"_s;

// What the child saw, on standard error: standard output is the check's alone.
void tell(const QString& text)
{
    // Flushed at once, so what was said before an early exit still reaches the parent's failure
    // message.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Null while no label shows the text, which is what lets runChild poll it until the first finding
// appears.
QLabel* lineShowing(QWidget* panel, const QString& text)
{
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

// The child's half of the test. Exit codes tell the parent which step failed: 3 for changing user,
// 4 for no finding shown in time, 5 for a check that did not end.
int runChild(const QString& root, const QString& folder)
{
    // Comes before any Qt object exists. A superuser can list a directory of mode 0, so without
    // this step the tree would give no findings.
    if (!Unprivileged::lookUp().become())
        return 3;
    int argc = 1;
    char name[] = "directorycheck-child";
    char* argv[] = {name, nullptr};
    QApplication qtApp(argc, argv);
    ScriptedSeams seams;
    seams.dialogs.folderAnswers.enqueue(folder);
    Application app(seams.environment(root + u"/data"_s));
    app.start();
    app.panel()->startDirectoryCheck();
    QLabel* line = nullptr;
    if (!QTest::qWaitFor([&] { return (line = lineShowing(app.panel(), Found)) != nullptr; }, 120000))
        return 4;
    tell(u"result"_s);
    // The tooltip carries this phrase while the search goes on. Clicking "詳細" sooner could list
    // fewer than all four places.
    if (!QTest::qWaitFor([&] { return !line->toolTip().contains(u"ほかにも調べています…"_s); }, 120000))
        return 5;
    for (QPushButton* b : app.panel()->findChildren<QPushButton*>())
        if (b->text() == u"詳細")
            QTest::mouseClick(b, Qt::LeftButton);
    tell(u"list"_s);
    // With no alert raised, value(0) gives an empty string, and the parent's comparison of the
    // count line fails instead of the child crashing.
    tell(seams.dialogs.alerts.value(0));
    return 0;
}

} // namespace

class DirectoryCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLineOnStandardOutputAndAllUnderDetails()
    {
        DirTree tree;
        QVERIFY(tree.isValid());
        // Four directories lack read permission: x, y and z have mode 0, and w with 0311 can be
        // entered but not listed. The readable a and b lead down to z and w; the file f must not
        // count.
        QVERIFY(tree.dir("t") && tree.dir("t/x", 0) && tree.dir("t/y", 0) && tree.dir("t/a") &&
                tree.dir("t/a/z", 0) && tree.dir("t/a/b") && tree.dir("t/a/b/w", 0311) && tree.file("t/f"));
        // The program's own folders, which the unprivileged child must be able to write.
        QVERIFY(tree.dir("home", 0777));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const QString home = QFile::decodeName(tree.path("home"));
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--child"_s, home, QFile::decodeName(tree.path("t"))});
        QVERIFY(child.waitForStarted());
        // Allows for both of the child's waits, 120 s each.
        QVERIFY(child.waitForFinished(240000));
        const QByteArray said = child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, said.constData());

        const QByteArray base = tree.base();
        QByteArrayList expected;
        for (const QByteArray& rel : {"t/x"_ba, "t/y"_ba, "t/a/z"_ba, "t/a/b/w"_ba})
            expected << u"読込不可ディレクトリ: "_s.toUtf8() + base + '/' + rel;
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(output.count('\n') == 1 && output.endsWith('\n'), output.constData());
        const QByteArray first = output.chopped(1);
        QVERIFY2(expected.contains(first), first.constData());

        // "詳細": the count and every finding, the one on standard output first.
        const qsizetype from = said.indexOf("list\n");
        QVERIFY2(from >= 0, said.constData());
        // Skips the five bytes of "list\n". Four findings leave five lines: the count, taken off
        // first, then the paths.
        QByteArrayList listed = said.mid(from + 5).trimmed().split('\n');
        QCOMPARE(QString::fromUtf8(listed.takeFirst()), u"ディレクトリチェックで見つかった場所: 4 件"_s);
        QCOMPARE(listed.value(0), first);
        // Sorted on both sides because the order of discovery is not fixed.
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(listed, expected);
    }
};

int main(int argc, char* argv[])
{
    // Decided before the parent's QCoreApplication is built, since runChild makes its own
    // QApplication and a process may hold only one.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    DirectoryCheckTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "directorycheck_test.moc"
