// What every program of the project answers to --help and --version.
//
// The version is the project's own, passed in by the build as TARN_VERSION
// (the CMake target tarn_version); a program prints it with its fixed name,
// never with argv[0].  Programs parsed with getopt_long take the two long
// options from kInfoOptions; the others match whole arguments with
// info_option().
#ifndef TARN_PROGRAM_INFO_H
#define TARN_PROGRAM_INFO_H

#include <getopt.h>

#include <cstdio>
#include <cstring>

#ifndef TARN_VERSION
#error "TARN_VERSION is not defined: link the target tarn_version"
#endif

namespace tarn {

inline constexpr char kVersion[] = TARN_VERSION;

// What getopt_long returns for the two long options.
inline constexpr int kHelpOption = 0x100;
inline constexpr int kVersionOption = 0x101;

// The long options of every program, for getopt_long.
inline const option kInfoOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// kHelpOption for "--help", kVersionOption for "--version", else 0.
inline int info_option(const char *arg) {
    if (std::strcmp(arg, "--help") == 0) return kHelpOption;
    if (std::strcmp(arg, "--version") == 0) return kVersionOption;
    return 0;
}

// The answer to --version: "<program> <version>" on standard output.
inline void print_version(const char *program) {
    std::printf("%s %s\n", program, kVersion);
}

}  // namespace tarn

#endif  // TARN_PROGRAM_INFO_H
