#include "sweep_signals.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.h"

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
    if (child > 0) kill(child, sig);
    errno = saved;
}

sigset_t SweepSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

// Starts program without copying the sweep (posix_spawn, which costs the
// same however large the sweep has grown), with the signal mask `mask` and
// the caught signals at their default actions, standard output and error
// going to outFd and errFd unless they are -1: 0 or the error number.
int Spawn(const char *program, const char *const argv[], const sigset_t &mask, int outFd, int errFd,
          pid_t *child) {
    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    posix_spawn_file_actions_t actions;
    if ((rc = posix_spawn_file_actions_init(&actions)) != 0) {
        posix_spawnattr_destroy(&attr);
        return rc;
    }
    if (outFd >= 0 && rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0 && rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (rc == 0 && (rc = posix_spawnattr_setsigdefault(&attr, &caughtSet)) == 0 &&
        (rc = posix_spawnattr_setsigmask(&attr, &mask)) == 0 &&
        (rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) ==
            0) {
        rc = posix_spawn(child, program, &actions, &attr, const_cast<char *const *>(argv), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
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
                        pid_t *child) {
    // Held back until the child is known, so that none goes unpassed.
    const sigset_t held = SweepSignalSet();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &held, &mask);
    const int rc = Spawn(program, argv, mask, outFd, errFd, child);
    if (rc == 0) PassSignalsTo(*child);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return rc;
}

int RunAndWait(const char *program, const char *const argv[], int *status) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = 0;
    const int rc = SpawnPassingSignals(program, argv, -1, -1, &child);
    if (rc != 0) {
        ReportSpawnFailure(program, rc);
        return rc;
    }

    // Wait without collecting the child first: until it is collected its
    // process id cannot be given to another process.
    siginfo_t info;
    int err = 0;
    while (err == 0 && waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) err = errno;
    }
    PassSignalsTo(0);
    while (err == 0 && waitpid(child, status, 0) < 0) {
        if (errno != EINTR) err = errno;
    }
    if (err != 0) Complain("Error on waiting child; %s\n", strerror(err));
    return err;
}

void ReportSpawnFailure(const char *program, int rc) {
    if (rc == EAGAIN || rc == ENOMEM) {
        Complain("Error on forking working process; %s\n", strerror(rc));
    } else {
        Complain("Error on executing working process %s; %s\n", program, strerror(rc));
    }
}
