#include "dircheck/directorywalk.h"
#include "dircheck/fileprocessor.h"
#include "dirtree.h"
#include "walkrunner.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>

using namespace Qt::Literals::StringLiterals;

// Sets up a tree; false when the fixture itself could not be made.
using Builder = std::function<bool(DirTree&)>;
// Sets up a tree and returns where the walk must stop (empty on failure).
using FindingBuilder = std::function<QByteArray(DirTree&)>;
Q_DECLARE_METATYPE(Builder)
Q_DECLARE_METATYPE(FindingBuilder)

namespace {

QByteArray unreadableLine(const QByteArray& rel)
{
    return u"読込不可ディレクトリ: "_s.toUtf8() + "{base}/" + rel + '\n';
}

QByteArray unexaminedLine(const QByteArray& rel)
{
    return u"チェックできませんでした: "_s.toUtf8() + "{base}/" + rel + '\n';
}

WalkReport checkInChild(const QByteArray& folder, const std::atomic<bool>* cancel = nullptr,
                        int fdHeadroom = 0)
{
    const QString asText = QString::fromUtf8(folder);
    const bool isText = QFile::encodeName(asText) == folder;
    return runWalk(
        [&](std::FILE* out) {
            return isText ? FileProcessor::checkDirectories(asText, out, cancel)
                          : FileProcessor::checkDirectories(folder, out, cancel);
        },
        fdHeadroom);
}

} // namespace

class FileProcessorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_data();
    void check();
    void kindsAskedPerEntryGiveSameFinding_data() { check_data(); }
    void kindsAskedPerEntryGiveSameFinding();
    void stopsAtFirstFindingInWalkOrder_data();
    void stopsAtFirstFindingInWalkOrder();
    void listsEveryFindingWhenAsked_data();
    void listsEveryFindingWhenAsked();
    void failureToStartSaysWhy_data();
    void failureToStartSaysWhy();
    void cancelledWalkPrintsNothing();
    void toolWritesToStandardOutput_data();
    void toolWritesToStandardOutput();
};

void FileProcessorTest::check_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("output");

    const QString allReadable = u"すべてのディレクトリが読込可能です。"_s;
    const QString found = u"読込権限のないディレクトリが検出されました。"_s;
    const QString failed = u"ディレクトリチェックの実行に失敗しました。"_s;

    QTest::newRow("empty folder") << Builder([](DirTree& t) { return t.dir("t"); }) << "t"_ba << false
                                  << allReadable << QByteArray();
    QTest::newRow("readable tree with files, fifo and links") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.dir("t/a/b") && t.file("t/a/f") && t.fifo("t/a/pipe") &&
               t.symlink("t/a/link", "b") && t.file("t/g");
    }) << "t"_ba << false << allReadable << QByteArray();
    QTest::newRow("unreadable regular file")
        << Builder([](DirTree& t) { return t.dir("t") && t.file("t/secret", 0); }) << "t"_ba << false
        << allReadable << QByteArray();
    QTest::newRow("directory without read permission")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/a") && t.dir("t/a/locked", 0311); })
        << "t"_ba << true << found << unreadableLine("t/a/locked");
    QTest::newRow("directory without any permission")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0); }) << "t"_ba << true << found
        << unreadableLine("t/locked");
    QTest::newRow("unreadable hidden directory")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/.secret", 0); }) << "t"_ba << false
        << allReadable << QByteArray();
    QTest::newRow("unreadable directory inside a hidden directory")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/.cache") && t.dir("t/.cache/locked", 0); })
        << "t"_ba << false << allReadable << QByteArray();
    QTest::newRow("unreadable directory below a readable one") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.dir("t/a/b") && t.dir("t/a/b/c") && t.dir("t/a/b/c/locked", 0);
    }) << "t"_ba << true << found << unreadableLine("t/a/b/c/locked");
    QTest::newRow("unreadable directory behind a symbolic link") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("outside", 0) && t.symlink("t/link", "../outside");
    }) << "t"_ba << false << allReadable << QByteArray();
    QTest::newRow("symbolic link loops") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.symlink("t/a/up", "..") && t.symlink("t/self", "self") &&
               t.symlink("t/a/top", "../..");
    }) << "t"_ba << false << allReadable << QByteArray();

    // A directory that can be listed but not searched: its entries' properties
    // cannot be read, whatever their kind; hidden ones are never looked at.
    QTest::newRow("file in a directory that cannot be searched") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/d") && t.file("t/d/f") && t.setMode("t/d", 0555 & ~0111);
    }) << "t"_ba << true << found << unexaminedLine("t/d/f");
    QTest::newRow("subdirectory in a directory that cannot be searched") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/d") && t.dir("t/d/sub") && t.setMode("t/d", 0444);
    }) << "t"_ba << true << found << unexaminedLine("t/d/sub");
    QTest::newRow("only hidden entries in a directory that cannot be searched") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/d") && t.file("t/d/.f") && t.setMode("t/d", 0444);
    }) << "t"_ba << false << allReadable << QByteArray();

    // The folder itself is never reported: it is either opened for the walk
    // or the walk cannot start.
    QTest::newRow("folder that cannot be searched, empty")
        << Builder([](DirTree& t) { return t.dir("t", 0444); }) << "t"_ba << false << allReadable
        << QByteArray();
    QTest::newRow("folder that cannot be searched, with a file")
        << Builder([](DirTree& t) { return t.dir("t") && t.file("t/f") && t.setMode("t", 0444); }) << "t"_ba
        << true << found << unexaminedLine("t/f");
    QTest::newRow("folder that cannot be read")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0) && t.setMode("t", 0311); })
        << "t"_ba << true << failed << QByteArray();
    QTest::newRow("missing folder") << Builder([](DirTree&) { return true; }) << "t"_ba << true << failed
                                    << QByteArray();
    QTest::newRow("regular file as folder")
        << Builder([](DirTree& t) { return t.file("t"); }) << "t"_ba << true << failed << QByteArray();
    QTest::newRow("fifo as folder") << Builder([](DirTree& t) { return t.fifo("t"); }) << "t"_ba << true
                                    << failed << QByteArray();
    QTest::newRow("symbolic link as folder") << Builder([](DirTree& t) {
        return t.dir("real") && t.dir("real/locked", 0) && t.symlink("t", "real");
    }) << "t"_ba << true << found << unreadableLine("t/locked");
    QTest::newRow("folder with trailing slashes")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0); }) << "t//"_ba << true << found
        << unreadableLine("t/locked");

    // Names are bytes: they reach standard output exactly as on disk.
    QTest::newRow("directory name that is not UTF-8") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/\xff\xfe"
                                   "-locked",
                                   0);
    }) << "t"_ba << true << found
                                                      << unreadableLine("t/\xff\xfe"
                                                                        "-locked");
    QTest::newRow("folder name that is not UTF-8")
        << Builder([](DirTree& t) { return t.dir("t\xc3") && t.dir("t\xc3/\xe3\x81locked", 0); })
        << "t\xc3"_ba << true << found << unreadableLine("t\xc3/\xe3\x81locked");
    QTest::newRow("Japanese names") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/日報") && t.dir("t/日報/読めない", 0);
    }) << "t"_ba << true << found << unreadableLine("t/日報/読めない");
}

void FileProcessorTest::check()
{
    QFETCH(Builder, build);
    QFETCH(QByteArray, folder);
    QFETCH(bool, unreadable);
    QFETCH(QString, message);
    QFETCH(QByteArray, output);

    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(build(tree));

    const WalkReport report = checkInChild(tree.path(folder));
    QVERIFY(report.ran);
    QCOMPARE(report.output, output.replace("{base}", tree.base()));
    QCOMPARE(report.message, message);
    QCOMPARE(report.unreadable, unreadable);
}

// File systems whose listings carry no entry kinds take another path through
// the walk; every case must end the same way on it.
void FileProcessorTest::kindsAskedPerEntryGiveSameFinding()
{
    QFETCH(Builder, build);
    QFETCH(QByteArray, folder);

    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(build(tree));

    const auto walk = [&](DirectoryWalk::EntryKinds kinds) {
        return runInChild([&]() -> QByteArray {
            const DirectoryWalk::Finding found = DirectoryWalk::run(tree.path(folder), nullptr, kinds);
            return QByteArray::number(int(found.outcome)) + ' ' + found.path;
        });
    };
    const std::optional<QByteArray> listed = walk(DirectoryWalk::EntryKinds::FromListing);
    const std::optional<QByteArray> asked = walk(DirectoryWalk::EntryKinds::FromEntry);
    QVERIFY(listed && asked);
    QCOMPARE(*asked, *listed);
}

void FileProcessorTest::stopsAtFirstFindingInWalkOrder_data()
{
    QTest::addColumn<FindingBuilder>("build");

    // Siblings come in the file system's listing order, which the fixture reads back.
    QTest::newRow("two unreadable siblings") << FindingBuilder([](DirTree& t) -> QByteArray {
        if (!(t.dir("t") && t.dir("t/x", 0) && t.dir("t/y", 0)))
            return {};
        return "t/" + t.listing("t").value(0);
    });
    QTest::newRow("unreadable directories in two subtrees") << FindingBuilder([](DirTree& t) -> QByteArray {
        if (!(t.dir("t") && t.dir("t/a") && t.dir("t/b") && t.dir("t/a/x", 0) && t.dir("t/b/y", 0)))
            return {};
        return t.listing("t").value(0) == "a" ? "t/a/x" : "t/b/y";
    });
    // Deeper than PATH_MAX allows a path to be, and deeper than the
    // descriptors the child may open.
    QTest::newRow("5000 levels down") << FindingBuilder([](DirTree& t) -> QByteArray {
        if (!t.dir("t"))
            return {};
        const QByteArray bottom = t.chain("t", "d", 5000);
        return !bottom.isEmpty() && t.dir(bottom + "/locked", 0) ? bottom + "/locked" : QByteArray();
    });
    // The walk climbs back through directories it had to close on the way down.
    QTest::newRow("after climbing back from 5000 levels") << FindingBuilder([](DirTree& t) -> QByteArray {
        if (!(t.dir("t") && t.dir("t/m") && t.dir("t/m/a") && t.dir("t/m/b") && t.dir("t/m/c")))
            return {};
        const QByteArrayList order = t.listing("t/m");
        const QByteArray bottom = t.chain("t/m/" + order.first(), "d", 5000);
        return !bottom.isEmpty() && t.file(bottom + "/f") && t.setMode("t/m/" + order.last(), 0)
                   ? "t/m/" + order.last()
                   : QByteArray();
    });
}

void FileProcessorTest::stopsAtFirstFindingInWalkOrder()
{
    QFETCH(FindingBuilder, build);

    DirTree tree;
    QVERIFY(tree.isValid());
    const QByteArray first = build(tree);
    QVERIFY(!first.isEmpty());

    const WalkReport report = checkInChild(tree.path("t"), nullptr, 48);
    QVERIFY(report.ran);
    QCOMPARE(report.output, unreadableLine(first).replace("{base}", tree.base()));
    QCOMPARE(report.message, u"読込権限のないディレクトリが検出されました。"_s);
    QVERIFY(report.unreadable);
}

void FileProcessorTest::listsEveryFindingWhenAsked_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("kept");
    QTest::newRow("all of them kept") << 10 << 5;
    QTest::newRow("more than are kept") << 2 << 2;
}

// For the user, the walk goes on past the first finding: every unreadable directory is counted
// and the first ones listed, but a directory that cannot be searched counts once, not once per
// entry. Standard output still names the first finding alone.
void FileProcessorTest::listsEveryFindingWhenAsked()
{
    QFETCH(int, keep);
    QFETCH(int, kept);

    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.dir("t") && tree.dir("t/x", 0) && tree.dir("t/y", 0) && tree.dir("t/a") &&
            tree.dir("t/a/z", 0) && tree.dir("t/a/b") && tree.dir("t/a/b/w", 0311) && tree.dir("t/d") &&
            tree.file("t/d/f1") && tree.file("t/d/f2") && tree.file("t/d/f3") && tree.setMode("t/d", 0444));
    const QByteArray base = tree.base();
    const std::optional<QByteArray> reply = runInChild([&] {
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* out = ::open_memstream(&text, &length);
        const DirectoryCheckResult result =
            FileProcessor::checkDirectories(tree.path("t"), out, nullptr, keep);
        std::fclose(out);
        QByteArray bytes = QByteArray::number(result.findingCount) + '\n' + result.message.toUtf8() + '\n' +
                           result.findings.join(u'\n').toUtf8() + '\0' + QByteArray(text, qsizetype(length));
        std::free(text);
        return bytes;
    });
    QVERIFY(reply);
    const qsizetype nul = reply->indexOf('\0');
    QVERIFY(nul > 0);
    QByteArrayList lines = reply->left(nul).split('\n');
    const QByteArray output = reply->mid(nul + 1);
    QCOMPARE(lines.takeFirst(), "5");
    QCOMPARE(QString::fromUtf8(lines.takeFirst()), u"読込権限のないディレクトリが検出されました。"_s);
    QCOMPARE(lines.size(), kept);

    QByteArrayList all;
    for (const QByteArray rel : {"t/x"_ba, "t/y"_ba, "t/a/z"_ba, "t/a/b/w"_ba})
        all.append(unreadableLine(rel).replace("{base}", base).chopped(1));
    QByteArrayList inD;
    for (const QByteArray rel : {"t/d/f1"_ba, "t/d/f2"_ba, "t/d/f3"_ba})
        inD.append(unexaminedLine(rel).replace("{base}", base).chopped(1) +
                   u"（読む権限がありません）"_s.toUtf8());
    int fromD = 0;
    for (const QByteArray& line : lines) {
        if (inD.contains(line))
            ++fromD;
        else
            QVERIFY2(all.contains(line), line.constData());
    }
    QVERIFY(fromD <= 1);
    QCOMPARE(lines.toList().count(lines.value(0)), 1); // none twice
    // One line on standard output: the first of the list.
    QCOMPARE(output, lines.first() + '\n');
}

void FileProcessorTest::failureToStartSaysWhy_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << Builder([](DirTree&) { return true; }) << u"見つかりません"_s;
    QTest::newRow("regular file as folder")
        << Builder([](DirTree& t) { return t.file("t"); }) << u"フォルダではありません"_s;
}

// The result line stays the specified one; the reason is there for the user besides it, in
// Japanese, not the system's English.
void FileProcessorTest::failureToStartSaysWhy()
{
    QFETCH(Builder, build);
    QFETCH(QString, reason);
    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(build(tree));
    const DirectoryCheckResult result = FileProcessor::checkDirectories(tree.path("t"), nullptr);
    QCOMPARE(result.message, u"ディレクトリチェックの実行に失敗しました。"_s);
    QCOMPARE(result.reason, reason);
}

void FileProcessorTest::cancelledWalkPrintsNothing()
{
    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.dir("t") && tree.dir("t/locked", 0));

    const std::atomic<bool> cancel{true};
    const WalkReport report = checkInChild(tree.path("t"), &cancel);
    QVERIFY(report.ran);
    QCOMPARE(report.output, QByteArray());
}

void FileProcessorTest::toolWritesToStandardOutput_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("clean folder") << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/a"); })
                                  << u"すべてのディレクトリが読込可能です。\n"_s.toUtf8();
    QTest::newRow("missing folder") << Builder([](DirTree&) { return true; })
                                    << u"ディレクトリチェックの実行に失敗しました。\n"_s.toUtf8();
    QTest::newRow("unreadable directory")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0); })
        << unreadableLine("t/locked") + u"読込権限のないディレクトリが検出されました。\n"_s.toUtf8();
}

void FileProcessorTest::toolWritesToStandardOutput()
{
    QFETCH(Builder, build);
    QFETCH(QByteArray, expected);

    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(build(tree));

    QString program = QString::fromUtf8(DIRCHECK_PATH);
    QProcess process;
    if (::geteuid() == 0) {
        // The build tree may be closed to "nobody": run a copy from the fixture.
        const QString copy = QFile::decodeName(tree.path("ostrelin-dircheck"));
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
        program = copy;
        const Unprivileged who = Unprivileged::lookUp();
        process.setChildProcessModifier([who] {
            if (!who.become())
                ::_exit(3);
        });
    }
    process.start(program, {QFile::decodeName(tree.path("t"))});
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), expected.replace("{base}", tree.base()));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(FileProcessorTest)
#include "fileprocessor_test.moc"
