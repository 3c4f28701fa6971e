// Main-thread cost of the store with a 10 MB activity log: one keystroke in the log editor and one
// appended entry, end to end (editor update, binding, delta into the store, write scheduled), and
// the batch that the writer thread later gets. Target: at most 2 ms each.
//
//   bench_store

#include "boundtextedit.h"
#include "prefstore.h"
#include "storepersistence.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kLogChars = 10 * 1024 * 1024 / 3; // about 10 MB of Japanese text as UTF-8

QString makeLog()
{
    const QString line = u"出席しました。 2024年03月05日 09時00分00秒\n読書の予定 10進めた。\n"_s;
    QString log;
    log.reserve(kLogChars + line.size());
    while (log.size() < kLogChars)
        log += line;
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
        store.setText(Keys::ActivityLog, makeLog());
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

void BM_KeystrokeAtEnd(benchmark::State& state) { typeOneCharacter(state, true); }
void BM_KeystrokeInMiddle(benchmark::State& state) { typeOneCharacter(state, false); }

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

} // namespace

BENCHMARK(BM_KeystrokeAtEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeInMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BatchAfterKeystroke)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
