#include "settings.h"

const char *RootFsDirP = nullptr;
int nThreads = kDefaultThreads;
int snapIdIndex = -1;
std::string_view print0 = "\n";
bool performStat = false;
bool isScanAllSnapshots = false;
const char *fsName = nullptr;
const char *inputFileName = nullptr;
std::atomic<int> exitrc{0};

void RecordExitrc(int rc) {
    if (rc == 0) return;
    int expected = 0;
    exitrc.compare_exchange_strong(expected, rc);
}
