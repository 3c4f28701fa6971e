#include "reading/filebytes.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// Large enough that a 1 GiB file needs few system calls, small enough to poll a cancel often.
constexpr qint64 kReadChunk = qint64(8) << 20;

FileBytes failure(LoadError code)
{
    FileBytes r;
    r.code = code;
    r.error = loadErrorText(code);
    return r;
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

QString loadErrorText(LoadError code)
{
    switch (code) {
    case LoadError::None:
        return {};
    case LoadError::NotFound:
        return u"ファイルが見つかりません"_s;
    case LoadError::Unreadable:
        return u"ファイルを読み込めません"_s;
    case LoadError::TooBig:
        return u"ファイルが大きすぎます（1 GiB まで）"_s;
    case LoadError::Cancelled:
        return u"読み込みを中止しました"_s;
    case LoadError::Binary:
        return u"テキストファイルではありません（バイナリデータを含んでいます）"_s;
    case LoadError::Undecodable:
        return u"文字コードを判別できません"_s;
    case LoadError::OtherKind:
        return u"テキストファイルではありません"_s;
    case LoadError::Empty:
        return u"ファイルが空です"_s;
    case LoadError::NotRtf:
        return u"RTF 形式のファイルではありません"_s;
    case LoadError::Truncated:
        return u"RTF が途中で終わっています"_s;
    case LoadError::Unbalanced:
        return u"RTF の括弧 { } の対応が取れていません"_s;
    case LoadError::TooDeep:
        return u"RTF のグループの入れ子が深すぎます"_s;
    }
    return {};
}

FileBytes readWholeFile(const QString& path, qint64 sizeLimit, const std::atomic<bool>* cancel,
                        const PercentProgress& progress)
{
    const QFileInfo info(path);
    if (!info.exists())
        return failure(LoadError::NotFound);
    // A FIFO would block the open until some writer comes, and a device may never end: only
    // regular files (and links to them) are read.
    if (!info.isFile())
        return failure(LoadError::Unreadable);
    if (info.size() > sizeLimit)
        return failure(LoadError::TooBig);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(LoadError::Unreadable);

    // The size may change between the stat and the read: trust the reads, not the size.
    const qint64 expected = file.size();
    FileBytes r;
    r.data.resize(qsizetype(expected));
    qint64 got = 0;
    PercentReporter percent(progress);
    percent.report(0, expected);
    for (;;) {
        if (cancelled(cancel))
            return failure(LoadError::Cancelled);
        if (got == r.data.size()) {
            // Usually just the end of the file; but a file that grew, or one that reports no size
            // (a /proc entry), goes on: make room and keep reading.
            char probe[4096];
            const qint64 n = file.read(probe, sizeof probe);
            if (n < 0)
                return failure(LoadError::Unreadable);
            if (n == 0)
                break;
            if (got + n > sizeLimit)
                return failure(LoadError::TooBig);
            r.data.resize(qsizetype(std::min(sizeLimit, std::max(got * 2, got + kReadChunk))));
            std::memcpy(r.data.data() + got, probe, size_t(n));
            got += n;
            continue;
        }
        const qint64 want = std::min(kReadChunk, r.data.size() - got);
        const qint64 n = file.read(r.data.data() + got, want);
        if (n < 0)
            return failure(LoadError::Unreadable);
        if (n == 0)
            break;
        got += n;
        percent.report(std::min(got, expected), expected);
    }
    if (got > sizeLimit)
        return failure(LoadError::TooBig);
    r.data.truncate(qsizetype(got));
    r.ok = true;
    percent.report(expected, expected);
    return r;
}
