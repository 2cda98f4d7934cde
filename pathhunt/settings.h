// Process-wide settings of pathhunt.
//
// The driver fills these from the command line before any worker thread
// starts; afterwards the workers only read them.  The one exception is
// exitrc, the first error of the walk, which every worker may record.
#ifndef PATHHUNT_SETTINGS_H
#define PATHHUNT_SETTINGS_H

#include <atomic>
#include <string_view>

// The built-in worker count, also shown in the usage text whatever -t says.
inline constexpr int kDefaultThreads = 16;

extern const char *RootFsDirP;     // the starting directory, exactly as typed
extern int nThreads;               // workers, the main thread among them
extern int snapIdIndex;            // snapshot id printed on every line; -1: look it up
extern std::string_view print0;    // written after every found path: "\n", or one NUL with -0
extern bool performStat;           // -S: stat every entry that is no directory
extern bool isScanAllSnapshots;    // -a: sweep every snapshot and fileset
extern const char *fsName;         // the file system named by -a
extern const char *inputFileName;  // the last -i value seen by the first pass

// The first non-zero error code of the walk; the process exits with it.
extern std::atomic<int> exitrc;

// Keeps rc in exitrc when rc is an error and no earlier error was recorded.
// One compare-and-set from 0, so of two errors at the same moment one wins.
void RecordExitrc(int rc);

#endif  // PATHHUNT_SETTINGS_H
