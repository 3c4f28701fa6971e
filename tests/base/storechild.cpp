// Writes to a store without pause until it is killed, announcing how many entries are sure to be
// on disk ("saved N").
// Used by the crash tests: whatever is on disk afterwards must be a whole earlier state.
#include "base/prefstore.h"
#include "base/storepersistence.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PrefStore store;
    StorePersistence persistence(store, QString::fromLocal8Bit(argv[1]) + u"/ostrelin.db"_s);
    persistence.start();
    // Resume after what an earlier run left, so that the log keeps counting up.
    qint64 next = store.integer(Keys::Toggle3);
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
    });
    tick.start(5);
    // What was made before one save is on disk by the next one.
    qint64 madeBeforeLastSave = next;
    QObject::connect(&persistence, &StorePersistence::saved, [&] {
        std::printf("saved %lld\n", static_cast<long long>(madeBeforeLastSave));
        std::fflush(stdout);
        madeBeforeLastSave = next;
    });
    return app.exec();
}
