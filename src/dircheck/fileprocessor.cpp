/*
 * Turns the findings of a directory walk into Japanese messages for the user and lines on an
 * output stream. The checkDirectories overloads stop at the first finding and return its result.
 * The checkAndList overloads walk on: the first finding becomes the result passed to `report`, and
 * later ones go to `listLater` as text only. Both routes build the result in resultFor, which also
 * does the printing, so a check prints at most one line.
 */
#include "dircheck/fileprocessor.h"

#include "base/storefailure.h"
#include "dircheck/directorywalk.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// One line per finding, written and flushed under the stream's lock so that
// checks running side by side never interleave their lines. The path goes out
// as raw bytes: a name need not be valid UTF-8.
void printLine(std::FILE* out, const QString& prefix, const QByteArray& path)
{
    if (!out)
        return;
    const QByteArray head = prefix.toUtf8();
    ::flockfile(out);
    std::fwrite(head.constData(), 1, std::size_t(head.size()), out);
    std::fwrite(path.constData(), 1, std::size_t(path.size()), out);
    std::fputc('\n', out);
    std::fflush(out);
    ::funlockfile(out);
}

QString prefixOf(DirectoryWalk::Outcome outcome)
{
    return outcome == DirectoryWalk::Outcome::Unreadable ? u"読込不可ディレクトリ: "_s
                                                         : u"チェックできませんでした: "_s;
}

// A finding as the user reads it: an unreadable directory says why by its prefix; an entry that
// could not be looked at may have one of several causes.
QString lineFor(const DirectoryWalk::Finding& found)
{
    // Decoding is for display and may not round-trip for a name that is not valid in the
    // file-system encoding, so printLine is given found.path itself and not this text.
    QString line = prefixOf(found.outcome) + QFile::decodeName(found.path);
    if (found.outcome == DirectoryWalk::Outcome::CannotExamine && found.error != 0)
        line += u"（%1）"_s.arg(readFailureReason(found.error));
    return line;
}

// Fixes the entry kinds, which leaves the three arguments that checkAndList passes to its `walk`.
DirectoryWalk::Finding walkFileSystem(const QByteArray& folder, const std::atomic<bool>* cancel,
                                      const DirectoryWalk::FindingHandler& onFinding)
{
    return DirectoryWalk::run(folder, cancel, DirectoryWalk::EntryKinds::FromListing, onFinding);
}

} // namespace

DirectoryCheckResult FileProcessor::checkDirectories(const QString& folder, std::FILE* out,
                                                     const std::atomic<bool>* cancel)
{
    return checkDirectories(QFile::encodeName(folder), out, cancel);
}

DirectoryCheckResult FileProcessor::checkDirectories(const QByteArray& nativeFolder, std::FILE* out,
                                                     const std::atomic<bool>* cancel)
{
    return resultFor(DirectoryWalk::run(nativeFolder, cancel), out);
}

void FileProcessor::checkAndList(const QString& folder, std::FILE* out, const std::atomic<bool>* cancel,
                                 const ResultHandler& report, const LineHandler& listLater)
{
    checkAndList(folder, out, cancel, report, listLater, walkFileSystem);
}

void FileProcessor::checkAndList(const QString& folder, std::FILE* out, const std::atomic<bool>* cancel,
                                 const ResultHandler& report, const LineHandler& listLater, const Walk& walk)
{
    bool reported = false;
    const DirectoryWalk::Finding first =
        walk(QFile::encodeName(folder), cancel, [&](const DirectoryWalk::Finding& found) {
            // With three findings, the first is printed and reported, and the second and third
            // reach listLater without being printed.
            if (reported) {
                listLater(lineFor(found));
            } else {
                reported = true;
                report(resultFor(found, out));
            }
            // Keeps the walk going after each finding, so only `cancel` or the end of the tree
            // stops it.
            return true;
        });
    // CannotStart and Clean come only as the walk's return value, never through the handler;
    // without this call such a check would report nothing.
    if (!reported)
        report(resultFor(first, out));
}

DirectoryCheckResult FileProcessor::resultFor(const DirectoryWalk::Finding& found, std::FILE* out)
{
    switch (found.outcome) {
    case DirectoryWalk::Outcome::CannotStart:
        // The flag is true here although no directory was found unreadable; the empty finding and
        // the filled reason tell this case apart.
        return {true, u"ディレクトリチェックの実行に失敗しました。"_s, {}, readFailureReason(found.error)};
    case DirectoryWalk::Outcome::Clean:
        return {false, u"すべてのディレクトリが読込可能です。"_s};
    case DirectoryWalk::Outcome::Unreadable:
    case DirectoryWalk::Outcome::CannotExamine:
        break;
    }
    printLine(out, prefixOf(found.outcome), found.path);
    return {true, u"読込権限のないディレクトリが検出されました。"_s, lineFor(found)};
}
