#include "sweep_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "output.h"
#include "sweep_signals.h"

int MakeRunFile(const SweepRun &run, tarn::UniqueFd *file, FileStep *failed) {
    return MakeWorkingFile(run.fileName.c_str(), run.numbers, file, failed);
}

void ReportRunFileFailure(const SweepRun &run, FileStep failed, int rc) {
    switch (failed) {
        case FileStep::kCreate:
            Complain("Error on open file memfd:%s; %s\n", run.fileName.c_str(), strerror(rc));
            break;
        case FileStep::kWrite:
            Complain("Error on writing inode %lld to file memfd:%s; %s\n",
                     static_cast<long long>(run.firstNumber), run.fileName.c_str(), strerror(rc));
            break;
    }
}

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
        if (const int interrupted = SweepInterrupted()) return interrupted;
        tarn::UniqueFd file;
        FileStep failed;
        if (const int rc = MakeRunFile(run, &file, &failed)) {
            ReportRunFileFailure(run, failed, rc);
            return rc;
        }
        int status = 0;
        const int rc = RunAndWait(run.argv[0].c_str(), ArgvOf(run).data(), file.get(), &status);
        if (rc != 0) return rc;
        if (const int result = SweepRunResult(run, status)) return result;
    }
    return 0;
}
