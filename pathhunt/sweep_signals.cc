#include "sweep_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];

// The actions the sweep found, which its children get back.
struct sigaction entryActions[kNumSignals];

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

// In a forked child: the actions and the mask the sweep started with.
void RestoreEntrySignals(const sigset_t &mask) {
    for (int i = 0; i < kNumSignals; ++i) sigaction(kSignals[i], &entryActions[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

void CatchSweepSignals() {
    for (int i = 0; i < kNumSignals; ++i) {
        sigaction(kSignals[i], nullptr, &entryActions[i]);
        if (entryActions[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a read from a listing that hangs ends at once.
        sa.sa_flags = 0;
        sigaction(kSignals[i], &sa, nullptr);
    }
}

int SweepInterrupted() {
    return caughtSignal != 0 ? 128 + caughtSignal : 0;
}

void PassSignalsTo(pid_t pid) {
    passTo = pid;
}

int RunAndWait(const char *program, const char *const argv[], int *status) {
    fflush(stdout);
    fflush(stderr);
    // Held back until the child is known, so that none goes unpassed.
    const sigset_t held = SweepSignalSet();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &held, &mask);
    const pid_t child = fork();
    if (child == 0) {
        RestoreEntrySignals(mask);
        execv(program, const_cast<char *const *>(argv));
        const int err = errno;
        dprintf(STDERR_FILENO, "Error on executing working process %s; %s\n", program,
                strerror(err));
        _exit(err);
    }
    const int forkErr = errno;
    if (child > 0) PassSignalsTo(child);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (child < 0) {
        fprintf(stderr, "Error on forking working process; %s\n", strerror(forkErr));
        return forkErr;
    }

    // Wait without collecting the child first: until it is collected its
    // process id cannot be given to another process.
    siginfo_t info;
    int rc = 0;
    while (rc == 0 && waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) rc = errno;
    }
    PassSignalsTo(0);
    while (rc == 0 && waitpid(child, status, 0) < 0) {
        if (errno != EINTR) rc = errno;
    }
    if (rc != 0) fprintf(stderr, "Error on waiting child; %s\n", strerror(rc));
    return rc;
}
