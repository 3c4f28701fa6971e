// Main-thread cost of the store with a 10 MB activity log: one keystroke in the log editor and one
// appended entry, end to end (editor update, binding, delta into the store, write scheduled), and
// the batch that the writer thread later gets. Target: at most 2 ms each. Then the line count
// under a 10 MB reading text after a keystroke (store delta, count, label): at most 0.5 ms.
//
//   bench_store [--benchmark_repetitions=N ...]   (median and spread of 5 repetitions by default)

#include "base/dialogs.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "benchlog.h"
#include "reading/readingentries.h"
#include "resultreporter.h"
#include "ui/boundtextedit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString& tenMegabyteLog()
{
    static const QString log = BenchLog::make();
    return log;
}

struct LogFixture
{
    QTemporaryDir dir;
    PrefStore store;
    StorePersistence persistence{store, dir.path() + u"/ostrelin.db"_s};
    std::unique_ptr<BoundTextEdit> editor;

    LogFixture()
    {
        persistence.start();
        store.setText(Keys::ActivityLog, tenMegabyteLog());
        persistence.flush();
        editor = std::make_unique<BoundTextEdit>(store, Keys::ActivityLog);
        editor->resize(600, 400);
        editor->show();
        QApplication::processEvents();
    }
};

void typeOneCharacter(benchmark::State& state, bool atEnd)
{
    LogFixture f;
    QTextCursor cursor = f.editor->textCursor();
    if (atEnd)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(f.editor->document()->characterCount() / 2);
    f.editor->setTextCursor(cursor);
    f.editor->setFocus();
    for (auto _ : state) {
        QInputMethodEvent typed;
        typed.setCommitString(u"あ"_s);
        QApplication::sendEvent(f.editor.get(), &typed);
    }
    benchmark::DoNotOptimize(f.store.lineCount(Keys::ActivityLog));
    state.counters["log_chars"] = double(f.store.text(Keys::ActivityLog).size());
}

void BM_KeystrokeAtEnd(benchmark::State& state)
{
    typeOneCharacter(state, true);
}
void BM_KeystrokeInMiddle(benchmark::State& state)
{
    typeOneCharacter(state, false);
}

void BM_AppendEntry(benchmark::State& state)
{
    LogFixture f;
    const QString entry = u"離席しました。2024年03月05日 19時08分09秒\n"_s;
    for (auto _ : state)
        f.store.appendText(Keys::ActivityLog, entry);
}

// What the writer gets after a burst of typing: built on the main thread, so it must stay small.
void BM_BatchAfterKeystroke(benchmark::State& state)
{
    LogFixture f;
    for (auto _ : state) {
        f.store.editText(Keys::ActivityLog, 1'000'000, 0, u"い");
        benchmark::DoNotOptimize(f.store.takeBatch());
    }
}

// The line count has no dialogs to show.
class NoDialogs : public Dialogs
{
public:
    std::optional<QString> chooseFile(const FileChooserSpec&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(const FolderChooserSpec&) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const SaveChooserSpec&) override { return std::nullopt; }
    bool confirm(const ConfirmSpec&) override { return false; }
    void alert(const QString&, const QString&) override {}
    bool runInBackground(const QString&, const BackgroundWork&) override { return false; }
    std::optional<QString> askPassword(const QString&, bool) override { return std::nullopt; }
};

// A line break typed at the end of a 10 MB reading text and taken back, in turn, so that the count
// changes every time: the store's delta, the count kept from it and the "改行数" label redrawn.
void BM_LineCountAfterKeystroke(benchmark::State& state)
{
    PrefStore store;
    store.setText(Keys::ReadingText, tenMegabyteLog());
    NoDialogs dialogs;
    myApp shared(store, dialogs);
    std::unique_ptr<QLabel> label(ReadingEntries::lineCountLabel(shared, Keys::ReadingText, nullptr));
    const qint64 lines = store.lineCount(Keys::ReadingText);
    bool typed = false;
    for (auto _ : state) {
        const qsizetype end = store.storedText(Keys::ReadingText.name)->size();
        if (typed)
            store.editText(Keys::ReadingText, end - 1, 1, {});
        else
            store.appendText(Keys::ReadingText, u"\n");
        typed = !typed;
    }
    if (label->text() != u"改行数: "_s + QString::number(lines + (typed ? 1 : 0)))
        state.SkipWithError("the label does not show the count");
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_KeystrokeAtEnd)->Apply(configure);
BENCHMARK(BM_KeystrokeInMiddle)->Apply(configure);
BENCHMARK(BM_AppendEntry)->Apply(configure);
BENCHMARK(BM_BatchAfterKeystroke)->Apply(configure);
BENCHMARK(BM_LineCountAfterKeystroke)->Apply(configure);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initializeBenchmarks(argc, argv);
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.result("Store: keystroke at the end, 10 MB log", "BM_KeystrokeAtEnd", "<= 2");
    reporter.result("Store: keystroke in the middle, 10 MB log", "BM_KeystrokeInMiddle", "<= 2");
    reporter.result("Store: appended entry, 10 MB log", "BM_AppendEntry", "<= 2");
    reporter.result("Store: batch for the writer after a keystroke", "BM_BatchAfterKeystroke", "-");
    reporter.result("Line count: keystroke's update, 10 MB text", "BM_LineCountAfterKeystroke", "<= 0.5");
    benchmark::Shutdown();
    return 0;
}
