// Writes to a store without pause until it is killed, and announces on stdout each batch it hands
// to the store's writer ("writing N": the first N entries are in it) and each batch that reached
// the disk ("saved N": the first N entries are sure to be on disk).
// Used by the test of a killed writer: whatever is on disk afterwards must be a whole earlier state.
#include "base/prefstore.h"
#include "base/storepersistence.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Looks at the store after every event: a batch is taken (and handed to the writer) while one
// event is handled, and the store is clean then, before any other event, the writer's answer
// among them, comes in.
class WatchingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    std::function<void()> afterEvent;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool handled = QCoreApplication::notify(receiver, event);
        if (afterEvent)
            afterEvent();
        return handled;
    }
};

void say(const char* what, qint64 entries)
{
    std::printf("%s %lld\n", what, static_cast<long long>(entries));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    WatchingApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PrefStore store;
    StorePersistence persistence(store, QString::fromLocal8Bit(argv[1]) + u"/ostrelin.db"_s);
    persistence.start();
    // Resume after what an earlier run left, so that the log keeps counting up.
    qint64 next = store.integer(Keys::Toggle3);
    // The store turns clean only when a batch is taken, and holds one batch at a time: the entries
    // made before the last batch was taken are those of the next batch saved.
    bool changedSinceTaken = false;
    qint64 taken = next;
    app.afterEvent = [&] {
        if (changedSinceTaken && !store.hasUnsavedChanges()) {
            changedSinceTaken = false;
            taken = next;
            say("writing", taken);
        }
    };
    QObject::connect(&persistence, &StorePersistence::saved, [&] { say("saved", taken); });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (int i = 0; i < 20; ++i, ++next) {
            store.appendText(Keys::ActivityLog, QString(u"entry "_s + QString::number(next) + u'\n'));
            store.setInteger(Keys::Toggle3, next + 1);
            // An edit in the middle of a second text keeps its length and spells the same counter.
            const QString reading = store.text(Keys::ReadingText);
            const QString stamp = QString::number(next + 1).rightJustified(12, u'0');
            if (reading.size() < 100000)
                store.setText(Keys::ReadingText, QString(50000, u'x') + stamp + QString(50000, u'y'));
            else
                store.editText(Keys::ReadingText, 50000, 12, stamp);
        }
        changedSinceTaken = true;
    });
    tick.start(5);
    return app.exec();
}
