#pragma once

#include <QString>

struct SoakSettings
{
    qint64 seconds = 120;
    quint64 seed = 0;
    QString program;   // this binary, started again in child mode
    QString sourceDir; // the source tree, for the fixtures
};

// The soak's parent: runs the program in child processes one after another for `seconds`, ends
// them with SIGKILL (now and then SIGTERM) at random moments, checks after every restart that the
// store holds what the program had announced as saved and that every window shows it, watches
// memory, threads and descriptors, and prints a summary. Returns 0 when every check held.
int runSoakParent(const SoakSettings& settings);
