#include "daemon_options.h"

#include <getopt.h>

#include <cstdio>

#include "tarn/fixed_paths.h"
#include "tarn/program_info.h"

namespace tarn::daemon {

namespace {

// The build stamp: time "hh:mm:ss" and date "Mmm dd yyyy".
constexpr const char kBuildTime[] = __TIME__;
constexpr const char kBuildDate[] = __DATE__;

void print_help(const char *program) {
    std::printf(
        "Usage: %s [-a]\n"
        "       %s -v | --help | --version\n"
        "\n"
        "Serves the processes of a Hadoop installation on %s:\n"
        "opens, creates and changes files of the tarn file system for them.  Runs\n"
        "as root, from a process that is not a process-group leader (use\n"
        "tarn-connector-launcher, or the systemd unit); it does not fork into the\n"
        "background and logs to the system log only.\n"
        "\n"
        "  -a         audit: log every request that may change the file system (peer\n"
        "             uid and pid, request, fields, result) at the level info\n"
        "  -v         print the build stamp and exit\n"
        "  --help     print this help and exit\n"
        "  --version  print the version and exit\n"
        "\n"
        "Any argument but -a only handles the options and exits 0.\n",
        program, program, tarn::paths::kDaemonSocket);
}

}  // namespace

bool read_daemon_options(int argc, char **argv, DaemonOptions *options) {
    if (argc <= 1) return true;
    bool only_audit = true;
    int opt;
    while ((opt = getopt_long(argc, argv, "va", kInfoOptions, nullptr)) != -1) {
        switch (opt) {
            case 'a':
                options->audit = true;
                break;
            case 'v':
                only_audit = false;
                std::printf("build date %s %s\n", kBuildTime, kBuildDate);
                break;
            case kHelpOption:
                print_help("tarn-connector-daemon");
                return false;
            case kVersionOption:
                print_version("tarn-connector-daemon");
                return false;
            default:
                std::fprintf(stderr, "Usage: %s [-v]\n", argv[0]);
                return false;
        }
    }
    return only_audit && optind == argc;
}

}  // namespace tarn::daemon
