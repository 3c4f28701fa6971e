// The soak: the whole program under random user actions for minutes or hours, killed and
// restarted now and then, with what it saved and what its windows show checked after every
// restart (soakparent.h, soakchild.h). `make soak` runs it.
//
//   ostrelin-soak     the parent; SOAK_SECONDS (default 120), SOAK_SEED (default: a new one,
//                     printed first) and SOAK_MODE from the environment: empty for one computer,
//                     "sync" for two sharing one folder, "sync-courier" for two with a folder each
//                     and a courier carrying files between them
//   ostrelin-soak --child --work DIR --seed N --index I [--fresh] [--seconds S] [--verify]
//                 [--sync FOLDER --computer K --clock-from MS [--settle]]
//                     one run of the program, as the parent starts it
#include "soakchild.h"
#include "soakparent.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const auto value = [&args](const char* name) {
        return args.value(args.indexOf(QLatin1StringView(name)) + 1);
    };

    if (args.contains(QStringLiteral("--child"))) {
        ChildOptions options;
        options.work = value("--work");
        options.seed = value("--seed").toULongLong();
        options.index = value("--index").toInt();
        options.fresh = args.contains(QStringLiteral("--fresh"));
        options.verifyOnly = args.contains(QStringLiteral("--verify"));
        if (args.contains(QStringLiteral("--seconds")))
            options.seconds = value("--seconds").toLongLong();
        if (args.contains(QStringLiteral("--sync"))) {
            options.syncFolder = value("--sync");
            options.computer = value("--computer").toInt();
            options.clockFrom = value("--clock-from").toLongLong();
        }
        options.settle = args.contains(QStringLiteral("--settle"));
        if (options.work.isEmpty())
            return 2;
        return runSoakChild(argc, argv, options);
    }

    QCoreApplication app(argc, argv);
    SoakSettings settings;
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("SOAK_SECONDS").toLongLong(&ok);
    settings.seconds = ok && seconds > 0 ? seconds : 120;
    const quint64 seed = qEnvironmentVariable("SOAK_SEED").toULongLong(&ok);
    settings.seed = ok ? seed : QRandomGenerator::system()->bounded(1u, 2147483647u);
    const QString mode = qEnvironmentVariable("SOAK_MODE");
    if (mode == QStringLiteral("sync")) {
        settings.mode = SoakSettings::Mode::SharedFolder;
    } else if (mode == QStringLiteral("sync-courier")) {
        settings.mode = SoakSettings::Mode::Courier;
    } else if (!mode.isEmpty()) {
        std::fprintf(stderr, "SOAK_MODE is empty, \"sync\" or \"sync-courier\", not \"%s\"\n",
                     qPrintable(mode));
        return 2;
    }
    settings.program = QCoreApplication::applicationFilePath();
    settings.sourceDir = QStringLiteral(OSTRELIN_SOURCE_DIR);
    return runSoakParent(settings);
}
