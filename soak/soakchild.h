#pragma once

#include <QString>

// One run of the program under the soak: the application object with its real store in the run's
// private home, driven by random user actions until it is killed, terminated, or its time is up.
struct ChildOptions
{
    QString work;            // the run's folder (home/, corpus/, exports/, tree/, the reports)
    quint64 seed = 0;        // this run's actions
    int index = 0;           // which run of the soak this is
    bool fresh = false;      // the first run: the store must start empty
    bool verifyOnly = false; // check what was loaded and that every window shows it, then quit
    qint64 seconds = 0;      // > 0: quit through the menu after this long; 0: run until stopped
    // Two computers: this one's view of the synced folder (empty: sync stays off) and which of
    // the two it is (0 the desk, 1 the laptop).
    QString syncFolder;
    int computer = 0;
    qint64 clockFrom = 0; // when the soak began (ms since 1970): the computers' clocks follow it
    // With verifyOnly and sync: reads the folder at each "settle" on standard input and answers
    // with the store ("R", "G", "Y"); quits at "quit".
    bool settle = false;
};

// The report file of run `index` in `work`.
QString childReportPath(const QString& work, int index);

// Runs the child; returns its exit code.
int runSoakChild(int& argc, char** argv, const ChildOptions& options);
