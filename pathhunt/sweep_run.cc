#include "sweep_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "output.h"
#include "sweep_signals.h"

int SweepRunResult(const SweepRun &run, int status) {
    // A signal passed on to the run ends the sweep, however the run ended.
    if (const int interrupted = SweepInterrupted()) return interrupted;
    if (WIFSIGNALED(status)) {
        // A crashed run found nothing it was asked for; it must not pass
        // for a successful one.
        const int sig = WTERMSIG(status);
        Complain("Working process on %s ended by signal %d (%s)\n", run.root.c_str(), sig,
                 strsignal(sig));
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

std::vector<const char *> ArgvOf(const SweepRun &run) {
    std::vector<const char *> argv;
    for (const std::string &a : run.argv) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return argv;
}

int RunInTurn(const std::vector<SweepRun> &runs) {
    for (const SweepRun &run : runs) {
        int status = 0;
        if (const int rc = RunAndWait(run.argv[0].c_str(), ArgvOf(run).data(), &status)) return rc;
        if (const int rc = SweepRunResult(run, status)) return rc;
    }
    return 0;
}
