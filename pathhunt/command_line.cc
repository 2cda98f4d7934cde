#include "command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inode_file.h"
#include "output.h"
#include "portability/wrappers.h"
#include "settings.h"
#include "tarn/program_info.h"

namespace {

const char *programName = "pathhunt";

// The value after option argv[i], or the usage text when there is none.
const char *ValueOf(int argc, char **argv, int i) {
    if (i + 1 >= argc) Usage();
    return argv[i + 1];
}

bool IsRegularFile(const char *path) {
    struct stat st;
    return plxStatRc(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether anything, a dangling link included, is at `path`.
bool Exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The usage text; "%s" is the program's name, "%d" the built-in thread count.
constexpr char kUsage[] =
    "Usage: %s {-i {inum | inumfile}} [-0] [-S] [-t nThreads (def=%d)] [-a fsName] [--] "
    "pathname\n"
    "       (-i can be used multiple times to specify another inode number or file of "
    "inode numbers)\n"
    "       (-a is only used by kqfileid, DO NOT specify this option if you run pathhunt "
    "directly)\n"
    "       (-a with fs name and -i with inumfile are needed to scan all snapshots, used "
    "by kqfileid)\n"
    "       (-S can used to trigger stat on files as part of directory scan)\n";

}  // namespace

void SetProgramName(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    programName = slash ? slash + 1 : argv0;
}

void Usage() {
    Complain(kUsage, programName, kDefaultThreads);
    ExitFlushed(1);
}

void AnswerHelpOrVersion(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) return;
        // Options with a value: the value is never an option of its own.
        if (std::strcmp(arg, "-a") == 0 || std::strcmp(arg, "-i") == 0 ||
            std::strcmp(arg, "-t") == 0 || std::strcmp(arg, "-s") == 0) {
            ++i;
            continue;
        }
        const int info = tarn::info_option(arg);
        if (info == tarn::kHelpOption) {
            printf(kUsage, programName, kDefaultThreads);
            printf("       (--help prints this text, --version the version)\n");
            ExitFlushed(0);
        }
        if (info == tarn::kVersionOption) {
            tarn::print_version("pathhunt");
            ExitFlushed(0);
        }
    }
}

void ParseFirstPass(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-a") == 0) {
            fsName = ValueOf(argc, argv, i++);
            isScanAllSnapshots = true;
        } else if (std::strcmp(arg, "-i") == 0) {
            inputFileName = ValueOf(argc, argv, i++);
            // A number or standard input: no sweep input file.  Anything else
            // that exists at the name stays the sweep's input, which the sweep
            // refuses unless it is a regular file: a FIFO or a device planted
            // there is never read as a stream of numbers.
            if (!IsRegularFile(inputFileName) && !(isScanAllSnapshots && Exists(inputFileName))) {
                isScanAllSnapshots = false;
                return;
            }
        } else if (std::strcmp(arg, "-t") == 0) {
            nThreads = static_cast<int>(std::strtol(ValueOf(argc, argv, i++), nullptr, 10));
        }
    }
}

const char *ParseSecondPass(int argc, char **argv) {
    const char *startDir = nullptr;
    bool optcheck = true;  // off after "--": the starting directory may begin with "-"
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-a") == 0) {
            ++i;  // checked by the first pass
        } else if (std::strcmp(arg, "-i") == 0) {
            getinodes(ValueOf(argc, argv, i++));
        } else if (std::strcmp(arg, "-t") == 0) {
            nThreads = static_cast<int>(std::strtol(ValueOf(argc, argv, i++), nullptr, 10));
        } else if (std::strcmp(arg, "-s") == 0) {
            snapIdIndex = i + 1 < argc ? static_cast<int>(std::strtol(argv[++i], nullptr, 10)) : -1;
        } else if (std::strcmp(arg, "-S") == 0) {
            performStat = true;
        } else if (std::strcmp(arg, "-0") == 0) {
            // One NUL byte after every found path, so that paths holding
            // newlines can still be split.
            print0 = std::string_view("\0", 1);
        } else if (std::strcmp(arg, "--") == 0) {
            optcheck = false;
        } else {
            if ((optcheck && arg[0] == '-') || startDir != nullptr) Usage();
            startDir = arg;
        }
    }
    return startDir;
}
