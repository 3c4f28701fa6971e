#pragma once

#include "app/application.h"
#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QTemporaryDir>

// The program's environment on the given seams, with its store in `dataDir`: no export is ever
// confirmed, the daily backup's timer runs only where a test asks for it, and a rescue file the
// store's folder does not take goes to `rescueFallback`, not the user's /var/tmp nor the runtime
// folder.
inline AppEnvironment environmentOn(const QString& dataDir, const QString& rescueFallback, Clock& clock,
                                    HostInfo& host, UrlOpener& urls, Dialogs& dialogs)
{
    AppEnvironment env;
    env.dataDir = dataDir;
    env.clock = &clock;
    env.host = &host;
    env.urls = &urls;
    env.dialogs = &dialogs;
    env.exportSteps.confirm = [](const PdfExportJob&) { return false; };
    env.autoBackupDelay = std::chrono::milliseconds(-1);
    env.rescueFallbacks = {rescueFallback};
    return env;
}

// Every seam of the whole program in its scripted form: a clock fixed at 2024-03-05 09:00, a fake
// host, recorded URLs, scripted dialogs and a scripted export confirmation; no automatic backup;
// a rescue file that the store's folder does not take goes to a folder of the test's own.
struct ScriptedSeams
{
    FixedClock clock{QDateTime({2024, 3, 5}, {9, 0, 0})};
    FakeHostInfo host;
    RecordingUrlOpener urls;
    ScriptedDialogs dialogs;
    QTemporaryDir elsewhere;

    // The program's environment on these seams, with its store in `dataDir`.
    AppEnvironment environment(const QString& dataDir)
    {
        // The rescue folder is the test's own, made when needed.
        AppEnvironment env = environmentOn(dataDir, rescueFallback(), clock, host, urls, dialogs);
        env.exportSteps.confirm = [this](const PdfExportJob&) { return dialogs.confirmExport(); };
        return env;
    }
    QString rescueFallback() const { return elsewhere.path() + QStringLiteral("/ostrelin"); }
};
