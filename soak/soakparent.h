#pragma once

#include <QString>

struct SoakSettings
{
    enum class Mode {
        OneComputer,  // one program, its store checked after every restart
        SharedFolder, // two computers with sync on one plain folder
        Courier,      // two computers, a folder each, files carried between them as engines do
    };
    Mode mode = Mode::OneComputer;
    qint64 seconds = 120;
    quint64 seed = 0;
    QString program;   // this binary, started again in child mode
    QString sourceDir; // the source tree, for the fixtures
};

// The soak's parent: runs the program in child processes one after another for `seconds`, ends
// them with SIGKILL (now and then SIGTERM) at random moments, checks after every restart that the
// store holds what the program had announced as saved and that every window shows it, watches
// memory, threads and descriptors, and prints a summary. Returns 0 when every check held.
//
// With two computers, each is such a run of programs with a home of its own, both at the same time,
// with sync on: one folder shared (or one each and a courier), entries, hand edits of the log, the
// notes, the reading text, the bookmark and the switches on both, kills and restarts on both at
// random moments. At the end both are started once more and read the folder in turns until it no
// longer changes; then their diaries must be the same, and the log must hold every entry either
// computer announced saved, once (see judgeTwoComputers()).
int runSoakParent(const SoakSettings& settings);
