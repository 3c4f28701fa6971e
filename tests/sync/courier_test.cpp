// The courier (support/courier.h), which the sync tests use in place of a real engine: whatever
// order, parts, duplicates and kinds of write it chose, every folder ends holding every file exactly
// as its writer left it once it has finished; on the way it shows each of the engines' habits (a
// prefix of a file, a file truncated in place, a temporary file holding a part, a duplicate,
// files out of order), and one seed gives one run.
#include "support/courier.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

using Tree = std::map<QString, QByteArray>;

// Every file under `folder`, temporary ones included, by path relative to it.
Tree treeOf(const QString& folder)
{
    Tree tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            tree[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return tree;
}

QString describe(const Tree& tree)
{
    QStringList lines;
    for (const auto& [path, bytes] : tree)
        lines.append(u"%1 (%2 bytes)"_s.arg(path).arg(bytes.size()));
    return lines.join(u", "_s);
}

QFileDevice::Permissions privateFile()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

// The mode bits of a file (Qt adds the same bits again for the user who asks).
QFileDevice::Permissions modeOf(const QString& path)
{
    constexpr auto user = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    return QFile::permissions(path) & ~user;
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | mode) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(privateFile());
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(privateFile()) && file.commit();
}

// One computer writing its own files in its own subfolder of a synced folder, as the diary's
// journals are written: it appends, starts new files, replaces a file through a rename and deletes
// one, and remembers what it left, which every folder must hold in the end.
class Writer
{
public:
    enum Changes { Appends = 1, Replacements = 2, Removals = 4 };

    Writer(QString folder, QString name, int changes, quint64 seed)
        : m_folder(std::move(folder))
        , m_name(std::move(name))
        , m_changes(changes)
        , m_random(seed)
    {
    }

    bool change()
    {
        const int what = int(m_random() % 4);
        if (m_files.empty() || what == 0)
            return append(newName());
        const auto it = std::next(m_files.begin(), qsizetype(m_random() % m_files.size()));
        if (what == 2 && (m_changes & Replacements)) {
            const QByteArray bytes = line().repeated(1 + int(m_random() % 3));
            it->second = bytes;
            return replaceFile(m_folder + u'/' + it->first, bytes);
        }
        if (what == 3 && (m_changes & Removals)) {
            const QString path = m_folder + u'/' + it->first;
            m_files.erase(it);
            return QFile::remove(path);
        }
        return append(it->first);
    }

    // What this writer's files hold, by path relative to the synced folder.
    const Tree& files() const { return m_files; }

private:
    QString newName()
    {
        // A Japanese name now and then: the courier carries names as they are.
        const int n = m_counter++;
        return u"%1/%2-%3"_s.arg(m_name, n % 5 == 4 ? u"記録"_s : u"segment"_s).arg(n, 4, 10, QChar(u'0'));
    }
    QByteArray line()
    {
        return u"%1 record %2 %3\n"_s.arg(m_name)
            .arg(m_lines++)
            .arg(QString(int(m_random() % 200), u'x'))
            .toUtf8();
    }
    bool append(const QString& relative)
    {
        const QByteArray bytes = line();
        m_files[relative] += bytes;
        return writeFile(m_folder + u'/' + relative, bytes, QIODevice::Append);
    }

    QString m_folder;
    QString m_name;
    int m_changes;
    std::mt19937_64 m_random;
    Tree m_files;
    int m_counter = 0;
    int m_lines = 0;
};

} // namespace

class CourierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyFileEndsIdentical_data()
    {
        QTest::addColumn<int>("computers");
        QTest::addColumn<int>("changes");
        QTest::newRow("two computers appending") << 2 << int(Writer::Appends);
        QTest::newRow("two computers appending, replacing and deleting")
            << 2 << int(Writer::Appends | Writer::Replacements | Writer::Removals);
        QTest::newRow("three computers, every kind of change")
            << 3 << int(Writer::Appends | Writer::Replacements | Writer::Removals);
    }
    // Each computer writes in rounds; between rounds the courier looks and takes a few steps, so
    // deliveries overlap later writes. After finish(), every folder holds exactly every writer's
    // files as their writer left them, private as they were written, and nothing else.
    void everyFileEndsIdentical()
    {
        QFETCH(int, computers);
        QFETCH(int, changes);
        const quint64 base = Courier::seedFromEnvironment();
        for (quint64 run = 0; run < 20; ++run) {
            const quint64 seed = base + run;
            QTemporaryDir dir;
            QStringList folders;
            std::vector<Writer> writers;
            for (int i = 0; i < computers; ++i) {
                folders.append(dir.path() + u"/computer-"_s + QString::number(i));
                QVERIFY(QDir().mkpath(folders.back()));
                writers.emplace_back(folders.back(), u"c"_s + QString::number(i), changes,
                                     seed * 31 + quint64(i));
            }
            Courier courier(folders, seed);
            std::mt19937_64 rounds(seed);
            for (int round = 0; round < 12; ++round) {
                for (Writer& writer : writers) {
                    for (int n = int(rounds() % 3); n >= 0; --n)
                        QVERIFY(writer.change());
                }
                courier.collect();
                for (int n = int(rounds() % 8); n > 0 && courier.step(); --n) {
                }
            }
            courier.finish();

            Tree expected;
            for (const Writer& writer : writers)
                expected.insert(writer.files().begin(), writer.files().end());
            for (const QString& folder : folders) {
                const Tree tree = treeOf(folder);
                QVERIFY2(tree == expected,
                         qPrintable(u"seed %1, %2: %3\nexpected: %4\n%5"_s.arg(seed).arg(
                             folder, describe(tree), describe(expected), courier.trace().join(u'\n'))));
                for (const auto& [path, bytes] : tree)
                    QCOMPARE(modeOf(folder + u'/' + path), privateFile());
            }
            QVERIFY2(courier.conflicts().isEmpty(), qPrintable(courier.conflicts().join(u'\n')));
            // What the courier delivered is not a change of the folder it went to.
            courier.collect();
            QVERIFY2(courier.idle(), qPrintable(u"seed %1"_s.arg(seed)));
        }
    }

    void showsEachHabitOnTheWay_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::newRow("seed 1") << quint64(1);
        QTest::newRow("seed 2") << quint64(2);
        QTest::newRow("seed 20270102") << quint64(20270102);
    }
    // Watched after every step, the receiving folder shows what engines show a reader: a file that
    // is a strict prefix of itself, a file that shrank (truncated in place and written again), a
    // temporary file, files arriving in another order than they were written; and the counts
    // say duplicates and both kinds of write happened.
    void showsEachHabitOnTheWay()
    {
        QFETCH(quint64, seed);
        QTemporaryDir dir;
        const QString a = dir.path() + u"/a"_s;
        const QString b = dir.path() + u"/b"_s;
        QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
        Tree written;
        for (int i = 0; i < 40; ++i) {
            const QString name = u"journal/%1"_s.arg(i, 3, 10, QChar(u'0'));
            written[name] = QByteArray("line of record ").repeated(1 + i % 7) + QByteArray::number(i) + '\n';
            QVERIFY(writeFile(a + u'/' + name, written[name], QIODevice::Truncate));
        }
        Courier courier({a, b}, seed);
        courier.collect();
        bool prefix = false, shrank = false, temporary = false;
        QStringList arrivals;
        Tree before;
        for (bool more = true; more;) {
            more = courier.step();
            const Tree now = treeOf(b);
            for (const auto& [path, bytes] : now) {
                if (Courier::isTemporary(QFileInfo(path).fileName())) {
                    temporary = true;
                    continue;
                }
                const QByteArray& whole = written[path];
                QVERIFY2(whole.startsWith(bytes), qPrintable(path)); // a part of itself, never other bytes
                prefix = prefix || (!bytes.isEmpty() && bytes.size() < whole.size());
                const auto old = before.find(path);
                shrank = shrank || (old != before.end() && old->second.size() > bytes.size());
                if (bytes == whole && !arrivals.contains(path))
                    arrivals.append(path);
            }
            before = now;
        }
        QCOMPARE(treeOf(b), written);
        QVERIFY(prefix);
        QVERIFY(shrank);
        QVERIFY(temporary);
        QCOMPARE(arrivals.size(), int(written.size()));
        QStringList inOrder = arrivals;
        inOrder.sort();
        QVERIFY(arrivals != inOrder);
        const Courier::Counts& counts = courier.counts();
        QVERIFY(counts.duplicates > 0);
        QVERIFY(counts.renames > 0);
        QVERIFY(counts.overwrites > 0);
        QVERIFY(counts.tempPartial > 0);
        QVERIFY(counts.prefixes > 0);
        QCOMPARE(counts.deliveries, 40 + counts.duplicates);
    }

    // The same writes and the same seed give the same run, step by step; another seed another.
    void oneSeedGivesOneRun()
    {
        const auto run = [](quint64 seed) {
            QTemporaryDir dir;
            const QString a = dir.path() + u"/a"_s;
            const QString b = dir.path() + u"/b"_s;
            QDir().mkpath(a);
            QDir().mkpath(b);
            QStringList states;
            for (int i = 0; i < 10; ++i)
                writeFile(a + u"/f"_s + QString::number(i), QByteArray("abcdefghij").repeated(i + 1),
                          QIODevice::Truncate);
            Courier courier({a, b}, seed);
            courier.collect();
            while (courier.step())
                states.append(describe(treeOf(b)));
            return courier.trace() + states;
        };
        const QStringList first = run(7);
        QCOMPARE(run(7), first);
        QVERIFY(run(8) != first);
    }

    // A file written in the receiving folder while a delivery to it is on its way has two writers:
    // the courier keeps the folder's own change, carries it on, and lists the conflict.
    void aSecondWriterIsAConflict()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + u"/a"_s;
        const QString b = dir.path() + u"/b"_s;
        QVERIFY(writeFile(a + u"/shared.txt"_s, "written on A\n", QIODevice::Truncate));
        QVERIFY(QDir().mkpath(b));
        Courier courier({a, b}, 5);
        courier.collect();
        QVERIFY(writeFile(b + u"/shared.txt"_s, "written on B\n", QIODevice::Truncate));
        courier.finish();
        QCOMPARE(courier.conflicts().size(), 1);
        QVERIFY2(courier.conflicts().front().startsWith(u"shared.txt "_s),
                 qPrintable(courier.conflicts().front()));
        QCOMPARE(treeOf(a), (Tree{{u"shared.txt"_s, "written on B\n"}}));
        QCOMPARE(treeOf(b), (Tree{{u"shared.txt"_s, "written on B\n"}}));
    }
};

QTEST_APPLESS_MAIN(CourierTest)
#include "courier_test.moc"
