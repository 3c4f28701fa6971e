#pragma once

#include "app/application.h"
#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

// Every seam of the whole program in its scripted form: a clock fixed at 2024-03-05 09:00, a fake
// host, recorded URLs, scripted dialogs and a scripted export confirmation; no automatic backup.
struct ScriptedSeams
{
    FixedClock clock{QDateTime({2024, 3, 5}, {9, 0, 0})};
    FakeHostInfo host;
    RecordingUrlOpener urls;
    ScriptedDialogs dialogs;

    // The program's environment on these seams, with its store in `dataDir`.
    AppEnvironment environment(const QString& dataDir)
    {
        AppEnvironment env;
        env.dataDir = dataDir;
        env.clock = &clock;
        env.host = &host;
        env.urls = &urls;
        env.dialogs = &dialogs;
        env.exportSteps.confirm = [this](const PdfExportJob&) { return dialogs.confirmExport(); };
        // The daily backup's timer runs only where a test asks for it.
        env.autoBackupDelay = std::chrono::milliseconds(-1);
        return env;
    }
};
