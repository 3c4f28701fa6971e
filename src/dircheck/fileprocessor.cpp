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

} // namespace

DirectoryCheckResult FileProcessor::checkDirectories(const QString& folder, std::FILE* out,
                                                     const std::atomic<bool>* cancel, qsizetype listAtMost)
{
    return checkDirectories(QFile::encodeName(folder), out, cancel, listAtMost);
}

DirectoryCheckResult FileProcessor::checkDirectories(const QByteArray& nativeFolder, std::FILE* out,
                                                     const std::atomic<bool>* cancel, qsizetype listAtMost)
{
    DirectoryWalk::AllFindings all;
    all.keep = listAtMost;
    const DirectoryWalk::Finding found = DirectoryWalk::run(
        nativeFolder, cancel, DirectoryWalk::EntryKinds::FromListing, listAtMost > 0 ? &all : nullptr);
    switch (found.outcome) {
    case DirectoryWalk::Outcome::CannotStart:
        return {true, u"ディレクトリチェックの実行に失敗しました。"_s, {}, 0, readFailureReason(found.error)};
    case DirectoryWalk::Outcome::Clean:
        return {false, u"すべてのディレクトリが読込可能です。"_s};
    case DirectoryWalk::Outcome::Unreadable:
    case DirectoryWalk::Outcome::CannotExamine:
        // One line, the first finding's, however many the walk then went on to find.
        printLine(out, prefixOf(found.outcome), found.path);
        break;
    }
    QStringList lines;
    for (const DirectoryWalk::Finding& each : all.kept) {
        QString line = prefixOf(each.outcome) + QFile::decodeName(each.path);
        // An unreadable directory says why by its prefix; an entry that could not be looked at
        // may have one of several causes.
        if (each.outcome == DirectoryWalk::Outcome::CannotExamine && each.error != 0)
            line += u"（%1）"_s.arg(readFailureReason(each.error));
        lines.append(line);
    }
    return {true, u"読込権限のないディレクトリが検出されました。"_s, lines, all.count};
}
