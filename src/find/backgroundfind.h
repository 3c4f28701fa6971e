#pragma once

#include "find/textmatcher.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

template <typename T>
class QFutureWatcher;

// Searches `text` one slice of `sliceLength` units after another, appending every match to `out`;
// `cancelled` is asked before each slice. Returns false, with the matches found so far, when
// it said to stop.
bool findInSlices(const TextMatcher& matcher, QStringView text, qsizetype sliceLength,
                  const std::function<bool()>& cancelled, std::vector<TextMatch>& out);

// Moves matches found in a stored text to where the editors show them: an editor shows each
// "\r\n" of the text it is bound to as one line break, and every other character as it is.
void toEditorPositions(QStringView text, std::vector<TextMatch>& matches);

// The search behind a find bar. A big text is searched on a worker thread, slice by slice, so
// that counting the matches of a 10 MB log never holds up typing; starting a new search cancels
// the one under way, whose matches are never reported. A text of up to InlineLength units is
// searched at once: that takes well under a millisecond.
class BackgroundFind : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype InlineLength = 64 * 1024;
    // About a millisecond of searching: a cancelled search stops that soon.
    static constexpr qsizetype SliceLength = 256 * 1024;

    explicit BackgroundFind(QObject* parent = nullptr);
    ~BackgroundFind() override;

    // Searches `text` (the editor's stored text: positions come back as the editor shows them).
    // A short text is searched before this returns, `finished` included.
    void start(const QString& text, const QString& term, FindOptions options);
    void cancel();
    bool isRunning() const { return m_watcher != nullptr; }

    // The matches of the search that just finished; once.
    std::vector<TextMatch> takeMatches() { return std::exchange(m_result, {}); }
    // Gives a list of matches back when it is of no more use. The next search fills its memory:
    // a list of 100,000 matches is megabytes, and touching fresh memory (which the C library
    // hands back to the system after each search) cost more than the whole search of a 10 MB log
    // where it was measured.
    void recycle(std::vector<TextMatch> matches);

Q_SIGNALS:
    void finished();

private:
    struct Buffers;
    std::shared_ptr<Buffers> m_buffers;
    QFutureWatcher<std::vector<TextMatch>>* m_watcher = nullptr;
    std::vector<TextMatch> m_result;
};
