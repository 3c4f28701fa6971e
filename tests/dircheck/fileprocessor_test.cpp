/*
 * Tests a check that walks a folder tree and reports directories it cannot read. Table rows carry
 * functions rather than paths: a test makes a fresh DirTree, lets the row's function fill it and
 * set the modes, then runs the check on it. Apart from the test of failure reasons, which calls
 * the check directly, the work is done in another process, and its result comes back as bytes that
 * are unpacked into a report. Expected lines hold the placeholder {base} until the tree's real
 * location is known. Which finding comes first depends on the file system's listing order, so
 * tests with several findings read that order back or accept more than one candidate.
 */
#include "dircheck/directorywalk.h"
#include "dircheck/fileprocessor.h"
#include "dirtree.h"
#include "walkrunner.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace Qt::Literals::StringLiterals;

// Sets up a tree; false when the fixture itself could not be made.
using Builder = std::function<bool(DirTree&)>;
// Sets up a tree and returns where the walk must stop (empty on failure).
using FindingBuilder = std::function<QByteArray(DirTree&)>;
// QTest columns hold values through Qt's meta-type system, so the function types are declared
// here, at global scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Builder)
Q_DECLARE_METATYPE(FindingBuilder)

namespace {

// The _data functions run before a DirTree exists, so the line is built with {base}, and the test
// replaces it with tree.base(). The trailing newline belongs to standard output; lists of findings
// have it chopped off.
QByteArray unreadableLine(const QByteArray& rel)
{
    return u"読込不可ディレクトリ: "_s.toUtf8() + "{base}/" + rel + '\n';
}

// The counterpart of unreadableLine for an entry whose properties could not be read. It names the
// entry, such as t/d/f, and not the directory t/d whose missing search permission is the cause.
QByteArray unexaminedLine(const QByteArray& rel)
{
    return u"チェックできませんでした: "_s.toUtf8() + "{base}/" + rel + '\n';
}

// Runs the check through runWalk with the overload that fits the folder's name, so the rows of
// check_data exercise both the QString and the byte overload. The child has its own copy of the
// cancel flag: setting the parent's after the fork would not reach it.
WalkReport checkInChild(const QByteArray& folder, const std::atomic<bool>* cancel = nullptr,
                        int fdHeadroom = 0)
{
    const QString asText = QString::fromUtf8(folder);
    // A name counts as text if it survives the trip to QString and back. For example, the lone
    // byte 0xc3 decodes to U+FFFD, which encodes as three other bytes, so that folder has to be
    // passed as bytes.
    const bool isText = QFile::encodeName(asText) == folder;
    return runWalk(
        [&](std::FILE* out) {
            return isText ? FileProcessor::checkDirectories(asText, out, cancel)
                          : FileProcessor::checkDirectories(folder, out, cancel);
        },
        fdHeadroom);
}

} // namespace

// QTest pairs each slot with the slot of the same name ending in _data and runs it once per row;
// slots without such a partner run once.
class FileProcessorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_data();
    void check();
    // Shares the rows of check_data, so a case added there is also tried with the kinds asked per
    // entry. The columns this test does not fetch are ignored.
    void kindsAskedPerEntryGiveSameFinding_data() { check_data(); }
    void kindsAskedPerEntryGiveSameFinding();
    void stopsAtFirstFindingInWalkOrder_data();
    void stopsAtFirstFindingInWalkOrder();
    void listsEveryFindingAfterTheResult();
    void resultComesBeforeTheWalkGoesOn();
    void failureToStartSaysWhy_data();
    void failureToStartSaysWhy();
    void cancelledWalkPrintsNothing();
    void toolWritesToStandardOutput_data();
    void toolWritesToStandardOutput();
};

// Each row gives a tree, the folder to check relative to the tree's base, and the three things
// check() compares. Modes that would hinder building the tree are set last.
void FileProcessorTest::check_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QByteArray>("folder");
    // True when something was found and also when the walk could not start; the message tells the
    // two apart.
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("output");

    const QString allReadable = u"すべてのディレクトリが読込可能です。"_s;
    const QString found = u"読込権限のないディレクトリが検出されました。"_s;
    const QString failed = u"ディレクトリチェックの実行に失敗しました。"_s;

    QTest::newRow("empty folder") << Builder([](DirTree& t) { return t.dir("t"); }) << "t"_ba << false
                                  << allReadable << QByteArray();
    // The link target is relative to the link's own directory, so t/a/link leads to t/a/b. The
    // fifo has no writer: a walk that opened it for plain reading would block.
    QTest::newRow("readable tree with files, fifo and links") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.dir("t/a/b") && t.file("t/a/f") && t.fifo("t/a/pipe") &&
               t.symlink("t/a/link", "b") && t.file("t/g");
    }) << "t"_ba << false << allReadable << QByteArray();
    // Mode 0 on a regular file is no finding, since the check is about directories.
    QTest::newRow("unreadable regular file")
        << Builder([](DirTree& t) { return t.dir("t") && t.file("t/secret", 0); }) << "t"_ba << false
        << allReadable << QByteArray();
    // 0311 leaves the search bit but no read bit for owner, group and others alike, so the
    // directory can be entered but not listed, whichever class the child falls in.
    QTest::newRow("directory without read permission")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/a") && t.dir("t/a/locked", 0311); })
        << "t"_ba << true << found << unreadableLine("t/a/locked");
    QTest::newRow("directory without any permission")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0); }) << "t"_ba << true << found
        << unreadableLine("t/locked");
    QTest::newRow("unreadable hidden directory")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/.secret", 0); }) << "t"_ba << false
        << allReadable << QByteArray();
    // The hidden parent is readable here, so this shows that hidden directories are not descended
    // into, beyond not being reported themselves.
    QTest::newRow("unreadable directory inside a hidden directory")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/.cache") && t.dir("t/.cache/locked", 0); })
        << "t"_ba << false << allReadable << QByteArray();
    QTest::newRow("unreadable directory below a readable one") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.dir("t/a/b") && t.dir("t/a/b/c") && t.dir("t/a/b/c/locked", 0);
    }) << "t"_ba << true << found << unreadableLine("t/a/b/c/locked");
    // The closed directory lies beside t, not in it, so the link is the one way to reach it from
    // the walked folder.
    QTest::newRow("unreadable directory behind a symbolic link") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("outside", 0) && t.symlink("t/link", "../outside");
    }) << "t"_ba << false << allReadable << QByteArray();
    // up leads from t/a back to t, top leads to the base above t, and self leads to itself. A walk
    // that followed links would go round or leave the folder.
    QTest::newRow("symbolic link loops") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/a") && t.symlink("t/a/up", "..") && t.symlink("t/self", "self") &&
               t.symlink("t/a/top", "../..");
    }) << "t"_ba << false << allReadable << QByteArray();

    // A directory that can be listed but not searched: its entries' properties
    // cannot be read, whatever their kind; hidden ones are never looked at.
    QTest::newRow("file in a directory that cannot be searched") << Builder([](DirTree& t) {
        // 0555 & ~0111 is 0444: read without search. The mode is set after the file is made,
        // because creating an entry needs search permission on its directory.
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
    // The closed subdirectory must not show up in the output: without read permission on t its
    // entries cannot be listed, so this ends as a failed start and not as a finding.
    QTest::newRow("folder that cannot be read")
        << Builder([](DirTree& t) { return t.dir("t") && t.dir("t/locked", 0) && t.setMode("t", 0311); })
        << "t"_ba << true << failed << QByteArray();
    // The builder makes nothing but returns true, because false would mean that the fixture itself
    // had failed.
    QTest::newRow("missing folder") << Builder([](DirTree&) { return true; }) << "t"_ba << true << failed
                                    << QByteArray();
    QTest::newRow("regular file as folder")
        << Builder([](DirTree& t) { return t.file("t"); }) << "t"_ba << true << failed << QByteArray();
    // Besides failing, the check has to come back at all: a plain blocking open of a fifo without
    // a writer would hang the test.
    QTest::newRow("fifo as folder") << Builder([](DirTree& t) { return t.fifo("t"); }) << "t"_ba << true
                                    << failed << QByteArray();
    // A link given as the folder is followed, unlike a link met during the walk. The finding keeps
    // the name that was passed in: t/locked, not real/locked.
    QTest::newRow("symbolic link as folder") << Builder([](DirTree& t) {
        return t.dir("real") && t.dir("real/locked", 0) && t.symlink("t", "real");
    }) << "t"_ba << true << found << unreadableLine("t/locked");
    // The extra slashes do not reach the report, which says t/locked and not t///locked.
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
    // The folder's own name ends in a lone 0xc3, which sends checkInChild to the byte overload.
    // The name below it starts with the first two bytes of a three-byte sequence and must come out
    // just as broken.
    QTest::newRow("folder name that is not UTF-8")
        << Builder([](DirTree& t) { return t.dir("t\xc3") && t.dir("t\xc3/\xe3\x81locked", 0); })
        << "t\xc3"_ba << true << found << unreadableLine("t\xc3/\xe3\x81locked");
    QTest::newRow("Japanese names") << Builder([](DirTree& t) {
        return t.dir("t") && t.dir("t/日報") && t.dir("t/日報/読めない", 0);
    }) << "t"_ba << true << found << unreadableLine("t/日報/読めない");
}

// Builds the row's tree, checks it in a child and compares output, message and flag.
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
    // Looked at first because a default WalkReport, returned when the child gave no usable reply,
    // would otherwise be compared as if it were a result.
    QVERIFY(report.ran);
    // replace() works in place on this run's copy of the column; the row itself keeps its
    // placeholder.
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

    // Packs a finding into one comparable value: the outcome as a number, a space, then the path.
    // No cancel flag is passed, so both walks run to their end.
    const auto walk = [&](DirectoryWalk::EntryKinds kinds) {
        return runInChild([&]() -> QByteArray {
            const DirectoryWalk::Finding found = DirectoryWalk::run(tree.path(folder), nullptr, kinds);
            return QByteArray::number(int(found.outcome)) + ' ' + found.path;
        });
    };
    // Both walks read the same unchanged tree, so they meet the entries in the same order and
    // their first findings can be compared directly.
    const std::optional<QByteArray> listed = walk(DirectoryWalk::EntryKinds::FromListing);
    const std::optional<QByteArray> asked = walk(DirectoryWalk::EntryKinds::FromEntry);
    // An empty optional means that the child gave no reply. Without this check the dereferences on
    // the next line would be undefined.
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
        // value(0) gives an empty name for an empty listing instead of asserting.
        return "t/" + t.listing("t").value(0);
    });
    // The walk has to finish with the subtree listed first. If b is listed before a, the expected
    // finding is t/b/y, though a was made first.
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
        // Five thousand levels of "/d" make a path of about 10000 bytes, while PATH_MAX on Linux
        // is 4096.
        const QByteArray bottom = t.chain("t", "d", 5000);
        return !bottom.isEmpty() && t.dir(bottom + "/locked", 0) ? bottom + "/locked" : QByteArray();
    });
    // The walk climbs back through directories it had to close on the way down.
    QTest::newRow("after climbing back from 5000 levels") << FindingBuilder([](DirTree& t) -> QByteArray {
        if (!(t.dir("t") && t.dir("t/m") && t.dir("t/m/a") && t.dir("t/m/b") && t.dir("t/m/c")))
            return {};
        const QByteArrayList order = t.listing("t/m");
        // The chain hangs under the sibling listed first and the closed directory is the one
        // listed last. The walk must therefore go down 5000 levels, come all the way back to t/m
        // and pass the middle sibling before it finds anything.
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
    // An empty path is the builder's sign of failure; it would otherwise turn into an expected
    // line naming the base folder.
    QVERIFY(!first.isEmpty());

    // The headroom of 48 descriptors is far below the 5000 levels of the deep rows, so a walk that
    // kept one open per level would run out.
    const WalkReport report = checkInChild(tree.path("t"), nullptr, 48);
    QVERIFY(report.ran);
    QCOMPARE(report.output, unreadableLine(first).replace("{base}", tree.base()));
    QCOMPARE(report.message, u"読込権限のないディレクトリが検出されました。"_s);
    QVERIFY(report.unreadable);
}

namespace {

// What checkAndList gave, and when: standard output as it stood when the result came, and how many
// later findings had come by then.
struct ListingReport
{
    bool ran = false;
    QString message;
    QByteArray finding;
    QByteArray outputAtResult;
    // -1 is no possible count, so a report that was never filled in cannot pass for one with no
    // later findings.
    int laterAtResult = -1;
    QByteArrayList later;
    QByteArray output;
};

// Runs checkAndList in a child; `atResult` runs there when the result comes, on the walking thread.
ListingReport listInChild(const QByteArray& folder, const std::function<void()>& atResult = {})
{
    // Everything learned in the child has to travel back as bytes. The same holds for atResult:
    // what it does to the file system is seen by the parent, but changes to captured variables are
    // not.
    const std::optional<QByteArray> reply = runInChild([&] {
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* out = ::open_memstream(&text, &length);
        // Four slots exist from the start, so the reply has the same number of parts even if the
        // result callback never runs.
        QByteArrayList fields{"", "", "", ""};
        QByteArrayList later;
        int results = 0;
        FileProcessor::checkAndList(
            QString::fromUtf8(folder), out, nullptr,
            [&](const DirectoryCheckResult& result) {
                // Counted so that the parent can insist on exactly one result.
                ++results;
                // text and length are brought up to date by a flush or close of the memory stream;
                // before that they may be stale or null.
                std::fflush(out);
                fields[0] = result.message.toUtf8();
                fields[1] = result.finding.toUtf8();
                fields[2] = QByteArray(text, qsizetype(length));
                fields[3] = QByteArray::number(later.size());
                if (atResult)
                    atResult();
            },
            [&](const QString& line) { later.append(line.toUtf8()); });
        // Closing completes text and length. The buffer outlives the stream and is freed below,
        // after its bytes have been copied into the reply.
        std::fclose(out);
        // NUL separates the parts because paths cannot contain it. The later findings are joined
        // with newlines, so a file name with a newline in a fixture would be split into two
        // findings.
        QByteArray bytes = QByteArray::number(results) + '\0' + fields.join('\0') + '\0' +
                           QByteArray(text, qsizetype(length)) + '\0' + later.join('\n');
        std::free(text);
        return bytes;
    });
    if (!reply)
        return {};
    const QByteArrayList parts = reply->split('\0');
    // One result count, four fields, the whole output and the later findings make seven parts. A
    // count other than 1 leaves ran false, which fails the calling test.
    if (parts.size() != 7 || parts[0] != "1")
        return {};
    ListingReport report;
    report.ran = true;
    report.message = QString::fromUtf8(parts[1]);
    report.finding = parts[2];
    report.outputAtResult = parts[3];
    report.laterAtResult = parts[4].toInt();
    report.output = parts[5];
    // Splitting an empty array gives a list with one empty element, which would look like a
    // finding.
    if (!parts[6].isEmpty())
        report.later = parts[6].split('\n');
    return report;
}

} // namespace

// For the user, the walk goes on past the first finding once it has given the result: every
// unreadable directory is listed, the first in the result and the rest after it, but a directory
// that cannot be searched counts once, not once per entry. Standard output names the first alone,
// and did so by the time the result came.
void FileProcessorTest::listsEveryFindingAfterTheResult()
{
    DirTree tree;
    QVERIFY(tree.isValid());
    // Five findings are expected: x, y, a/z, a/b/w and one for d as a whole. d is closed last,
    // after its three files are made.
    QVERIFY(tree.dir("t") && tree.dir("t/x", 0) && tree.dir("t/y", 0) && tree.dir("t/a") &&
            tree.dir("t/a/z", 0) && tree.dir("t/a/b") && tree.dir("t/a/b/w", 0311) && tree.dir("t/d") &&
            tree.file("t/d/f1") && tree.file("t/d/f2") && tree.file("t/d/f3") && tree.setMode("t/d", 0444));
    const QByteArray base = tree.base();
    const ListingReport report = listInChild(tree.path("t"));
    QVERIFY(report.ran);
    QCOMPARE(report.message, u"読込権限のないディレクトリが検出されました。"_s);
    QCOMPARE(report.laterAtResult, 0);

    // Each finding as standard output names it, and as the list shows it.
    QList<QPair<QByteArray, QByteArray>> expected;
    for (const QByteArray& rel : {"t/x"_ba, "t/y"_ba, "t/a/z"_ba, "t/a/b/w"_ba}) {
        const QByteArray line = unreadableLine(rel).replace("{base}", base);
        // chopped(1) drops the newline, the one difference between the two forms for an unreadable
        // directory.
        expected.append({line, line.chopped(1)});
    }
    QByteArrayList inD;
    for (const QByteArray& rel : {"t/d/f1"_ba, "t/d/f2"_ba, "t/d/f3"_ba}) {
        const QByteArray line = unexaminedLine(rel).replace("{base}", base);
        // In the list the line also carries the reason in brackets, which standard output leaves
        // out.
        inD.append(line.chopped(1) + u"（読む権限がありません）"_s.toUtf8());
        expected.append({line, inD.last()});
    }
    const QByteArrayList listed = QByteArrayList{report.finding} + report.later;
    // Four unreadable directories plus one entry of d. Which of the three files stands for d
    // depends on the listing order, so seven lines are acceptable but five must come.
    QCOMPARE(listed.size(), 5);
    int fromD = 0;
    for (const QByteArray& line : listed) {
        const auto known = std::find_if(expected.cbegin(), expected.cend(),
                                        [&](const auto& each) { return each.second == line; });
        QVERIFY2(known != expected.cend(), line.constData());
        QCOMPARE(listed.count(line), 1); // none twice
        if (inD.contains(line))
            ++fromD;
    }
    // Together with the size of 5 and no line coming twice, one entry from d means that all four
    // other directories were listed.
    QCOMPARE(fromD, 1);

    // One line on standard output, the result's finding, already there when the result came.
    const auto first = std::find_if(expected.cbegin(), expected.cend(),
                                    [&](const auto& each) { return each.second == report.finding; });
    // The loop above has shown that the result's finding is among the expected ones, so first
    // points at an element. The comparison is with the whole output, so a second line would fail
    // it.
    QCOMPARE(report.outputAtResult, first->first);
    QCOMPARE(report.output, first->first);
}

// The result comes at the first finding, before the walk has read any further: a directory made
// unreadable while the result is being taken, in a part of the tree the walk has not reached yet,
// is then found by the walk that goes on.
void FileProcessorTest::resultComesBeforeTheWalkGoesOn()
{
    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.dir("t") && tree.dir("t/p") && tree.dir("t/q"));
    // Read before the modes are set, to know which of p and q the walk meets first.
    const QByteArrayList order = tree.listing("t");
    QCOMPARE(order.size(), 2);
    const QByteArray first = "t/" + order[0];
    const QByteArray later = "t/" + order[1];
    // The second directory is open to everybody because the child that creates an entry in it may
    // run as another user than the one that owns it.
    QVERIFY(tree.setMode(first, 0) && tree.setMode(later, 0777));
    const QByteArray made = tree.path(later + "/made-at-the-result");

    // mkdir's return value is not looked at here: if it fails, the later findings are empty and
    // the comparison with the made path fails.
    const ListingReport report = listInChild(tree.path("t"), [&] { ::mkdir(made.constData(), 0); });
    QVERIFY(report.ran);
    QCOMPARE(report.finding, unreadableLine(first).replace("{base}", tree.base()).chopped(1));
    QCOMPARE(report.later, QByteArrayList{u"読込不可ディレクトリ: "_s.toUtf8() + made});
    QCOMPARE(report.output, unreadableLine(first).replace("{base}", tree.base()));
}

void FileProcessorTest::failureToStartSaysWhy_data()
{
    // Both rows fail for reasons other than permissions, so the test can call the check in its own
    // process, whoever runs it.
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
    // No output stream is given, since this test is about the returned message and reason.
    const DirectoryCheckResult result = FileProcessor::checkDirectories(tree.path("t"), nullptr);
    QCOMPARE(result.message, u"ディレクトリチェックの実行に失敗しました。"_s);
    QCOMPARE(result.reason, reason);
}

void FileProcessorTest::cancelledWalkPrintsNothing()
{
    DirTree tree;
    QVERIFY(tree.isValid());
    QVERIFY(tree.dir("t") && tree.dir("t/locked", 0));

    // Set before the walk starts, so the test does not depend on timing. The closed directory in
    // the tree would produce a line if the flag were ignored.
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
    // The tool writes the finding first and the result line after it, both to standard output.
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
    // Permission bits do not stop root from reading a directory, so the tool has to run as another
    // user for the closed directory to count.
    if (::geteuid() == 0) {
        // The build tree may be closed to "nobody": run a copy from the fixture.
        const QString copy = QFile::decodeName(tree.path("ostrelin-dircheck"));
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
        program = copy;
        // Prepared before the start and captured by value: the modifier runs in the new process
        // between fork and exec, where few library calls are allowed.
        const Unprivileged who = Unprivileged::lookUp();
        process.setChildProcessModifier([who] {
            // If the user cannot be changed the tool must not run at all. _exit skips the parent's
            // exit handlers, and the code 3 fails the check for 0 below.
            if (!who.become())
                ::_exit(3);
        });
    }
    process.start(program, {QFile::decodeName(tree.path("t"))});
    // -1 waits without a time limit. The call also returns false if the program could not be
    // started.
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The exit code is 0 in every row, also for a missing folder: the outcome is told by the text
    // on standard output.
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), expected.replace("{base}", tree.base()));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(FileProcessorTest)
#include "fileprocessor_test.moc"
