#include "sweep_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "sweep_files.h"
#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The signals the sweep catches; its children get their default actions
// back.  The others of kSignals were ignored on entry and stay ignored.
sigset_t caughtSet;

volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t passTo = 0;

void OnSignal(int sig) {
    const int saved = errno;
    if (caughtSignal == 0) caughtSignal = sig;
    const pid_t child = passTo;
    if (child != 0) kill(child, sig);
    errno = saved;
}

sigset_t SweepSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

// How a child of the sweep starts besides its program and arguments.
struct SpawnSetup {
    int outFd = -1;         // its standard output, -1: inherited
    int errFd = -1;         // its standard error, -1: inherited
    int inputFd = -1;       // moved to kRunInputFd, -1: none
    bool ownGroup = false;  // leads a process group of its own
};

// Starts program without copying the sweep (posix_spawn, which costs the
// same however large the sweep has grown), with the signal mask `mask` and
// the caught signals at their default actions: 0 or the error number.
int Spawn(const char *program, const char *const argv[], const sigset_t &mask,
          const SpawnSetup &setup, pid_t *child) {
    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    posix_spawn_file_actions_t actions;
    if ((rc = posix_spawn_file_actions_init(&actions)) != 0) {
        posix_spawnattr_destroy(&attr);
        return rc;
    }
    if (setup.outFd >= 0 && rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, setup.outFd, 1);
    if (setup.errFd >= 0 && rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, setup.errFd, 2);
    // Last: the working file is above 2, so the moves before leave it alone.
    if (setup.inputFd >= 0 && rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions, setup.inputFd, kRunInputFd);
    }
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (setup.ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0 && (rc = posix_spawnattr_setsigdefault(&attr, &caughtSet)) == 0 &&
        (rc = posix_spawnattr_setsigmask(&attr, &mask)) == 0 &&
        (rc = posix_spawnattr_setpgroup(&attr, 0)) == 0 &&
        (rc = posix_spawnattr_setflags(&attr, flags)) == 0) {
        rc = posix_spawn(child, program, &actions, &attr, const_cast<char *const *>(argv), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Starts a child and passes signals on to it (to its group when it leads
// one), unless a signal was caught already: 0, EINTR, or the error number.
int SpawnWatched(const char *program, const char *const argv[], const SpawnSetup &setup,
                 pid_t *child) {
    // Held back until the child is known, so that none goes unpassed.
    const sigset_t held = SweepSignalSet();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &held, &mask);
    int rc = EINTR;
    if (caughtSignal == 0) rc = Spawn(program, argv, mask, setup, child);
    if (rc == 0) PassSignalsTo(setup.ownGroup ? -*child : *child);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return rc;
}

// Waits for child to end without collecting it (until it is collected, its
// process id and group id cannot be given to another process): 0 or the
// error number.
int AwaitEnd(pid_t child) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Collects the child that ended: 0 with *status, or the error number.
int Collect(pid_t child, int *status) {
    while (waitpid(child, status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

void CatchSweepSignals() {
    sigemptyset(&caughtSet);
    for (int sig : kSignals) {
        struct sigaction entry;
        sigaction(sig, nullptr, &entry);
        if (entry.sa_handler == SIG_IGN) continue;
        sigaddset(&caughtSet, sig);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a read from a listing that hangs ends at once.
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
}

int SweepInterrupted() {
    return caughtSignal != 0 ? 128 + caughtSignal : 0;
}

void PassSignalsTo(pid_t pid) {
    passTo = pid;
}

int SpawnPassingSignals(const char *program, const char *const argv[], int outFd, int errFd,
                        int inputFd, pid_t *child) {
    SpawnSetup setup;
    setup.outFd = outFd;
    setup.errFd = errFd;
    setup.inputFd = inputFd;
    return SpawnWatched(program, argv, setup, child);
}

int RunAndWait(const char *program, const char *const argv[], int inputFd, int *status) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = 0;
    const int rc = SpawnPassingSignals(program, argv, -1, -1, inputFd, &child);
    if (rc == EINTR && SweepInterrupted() != 0) return SweepInterrupted();
    if (rc != 0) {
        ReportSpawnFailure(program, rc);
        return rc;
    }
    int err = AwaitEnd(child);
    PassSignalsTo(0);
    if (err == 0) err = Collect(child, status);
    if (err != 0) Complain("Error on waiting child; %s\n", strerror(err));
    return err;
}

FILE *StartListing(const char *commandLine, pid_t *group, int *rc) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *rc = errno;
        return nullptr;
    }
    tarn::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const char *const argv[] = {"ksh", "-c", commandLine, nullptr};
    SpawnSetup setup;
    setup.outFd = writeEnd.get();
    setup.ownGroup = true;
    fflush(stderr);
    *rc = SpawnWatched(tarn::paths::kKornShell, argv, setup, group);
    if (*rc != 0) return nullptr;
    writeEnd.reset();
    FILE *out = fdopen(readEnd.get(), "r");
    if (out == nullptr) {
        *rc = errno;
        readEnd.reset();
        EndListing(nullptr, *group);
        return nullptr;
    }
    readEnd.release();
    return out;
}

int EndListing(FILE *out, pid_t group) {
    if (out != nullptr) fclose(out);
    const int err = AwaitEnd(group);
    // The shell's group id stays reserved until the shell is collected:
    // what it left running is ended first.
    if (err == 0) kill(-group, SIGKILL);
    PassSignalsTo(0);
    int status = 0;
    if (err != 0 || Collect(group, &status) != 0) return -1;
    return status;
}

void ReportSpawnFailure(const char *program, int rc) {
    if (rc == EAGAIN || rc == ENOMEM) {
        Complain("Error on forking working process; %s\n", strerror(rc));
    } else {
        Complain("Error on executing working process %s; %s\n", program, strerror(rc));
    }
}
