// The writer that the crash tests kill. It resumes from what the store holds and goes on writing
// until it is killed, announcing on standard output how far it got.
//   storecrashchild DIR steps   one scripted step every 10 ms; "saved N" when the first N steps
//                               are sure to be on disk
//   storecrashchild DIR huge    replaces the notes by a 30-million-character text and flushes at
//                               once, again and again: "begin N" before each write, "end N" after
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "crashscript.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

void announce(const char* what, qint64 n)
{
    std::printf("%s%lld\n", what, static_cast<long long>(n));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QByteArray mode = argv[2];
    PrefStore store;
    StorePersistence persistence(store, QString::fromLocal8Bit(argv[1]) + u"/ostrelin.db"_s);
    persistence.start();
    qint64 next = store.integer(CrashScript::StepsDone);
    qint64 madeBeforeLastSave = next;
    QTimer tick;
    if (mode == "steps") {
        QObject::connect(&tick, &QTimer::timeout, [&] { CrashScript::step(store, next++); });
        tick.start(10);
        // What was made before one save is on disk by the next one.
        QObject::connect(&persistence, &StorePersistence::saved, [&] {
            announce("saved ", madeBeforeLastSave);
            madeBeforeLastSave = next;
        });
    } else if (mode == "huge") {
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++next;
            store.setText(Keys::NotesText, CrashScript::hugeNotes(next));
            store.setInteger(CrashScript::StepsDone, next);
            announce("begin ", next);
            persistence.flush();
            announce("end ", next);
        });
        tick.start(0);
    } else {
        return 2;
    }
    return app.exec();
}
