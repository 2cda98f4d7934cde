// Shell command pipes and the signal bracket around waiting for them.
#include "portability/pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "portability/errors.h"
#include "tarn/fixed_paths.h"

struct sigaction sigAction_ohupact;
struct sigaction sigAction_ointact;
struct sigaction sigAction_oquitact;
int32_t sigActionNesting = 0;

void acquireForkMutex() {}
void releaseForkMutex() {}

namespace {

// Ends the pipe call with failure: the error number survives the clean-up.
FILE *FailOpen(int parentEnd) {
    Errno e = plxErrno();
    if (parentEnd >= 0) ::close(parentEnd);
    releaseForkMutex();
    plxSetErrno(e);
    return nullptr;
}

// The child's side: only async-signal-safe calls between fork and exec.
[[noreturn]] void RunChild(int parentEnd, int childEnd, int target, char *const argv[]) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::close(parentEnd);
    if (childEnd != target) {
        ::close(target);
        ::fcntl(childEnd, F_DUPFD, target);
        ::close(childEnd);
    }
    struct stat st;
    if (::stat(tarn::paths::kKornShell, &st) != 0) _exit(127);
    ::execv(tarn::paths::kKornShell, argv);
    _exit(1);
}

}  // namespace

FILE *pipeOpen(const char *commandLine, const char *mode, pid_t *pid) {
    acquireForkMutex();
    int fds[2];
    if (::pipe(fds) != 0) return FailOpen(-1);
    const bool reading = mode[0] == 'r';
    const int parentEnd = reading ? fds[0] : fds[1];
    const int childEnd = reading ? fds[1] : fds[0];

    // Built before the fork: the child may only make async-signal-safe calls.
    char kshName[] = "ksh";
    char dashC[] = "-c";
    char *const argv[] = {kshName, dashC, const_cast<char *>(commandLine), nullptr};
    const pid_t child = ::fork();
    if (child == 0) RunChild(parentEnd, childEnd, reading ? 1 : 0, argv);
    if (child < 0) {
        int forkError = errno;
        ::close(childEnd);
        errno = forkError;
        return FailOpen(parentEnd);
    }
    ::close(childEnd);
    ::fcntl(parentEnd, F_SETFD, FD_CLOEXEC);
    releaseForkMutex();
    *pid = child;
    FILE *stream = ::fdopen(parentEnd, mode);
    if (stream == nullptr) {
        // The child runs on; without a stream nobody could close this end.
        int fdopenError = errno;
        ::close(parentEnd);
        errno = fdopenError;
    }
    return stream;
}

int pipeClose(FILE *stream, pid_t pid) {
    if (stream != nullptr) ::fclose(stream);
    if (pid == 0) return -1;
    SigActionSerialize_Save();
    int status = 0;
    int result;
    for (;;) {
        if (::waitpid(pid, &status, 0) != -1) {
            result = status;
            break;
        }
        if (plxErrno() != TARNErrnoFull(EINTR)) {
            result = -1;
            break;
        }
    }
    SigActionSerialize_Restore();
    return result;
}

void SigActionSerialize_Save() {
    if (sigActionNesting == 0) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ignore.sa_flags = 0;
        ::sigaction(SIGHUP, &ignore, &sigAction_ohupact);
        ::sigaction(SIGINT, &ignore, &sigAction_ointact);
        ::sigaction(SIGQUIT, &ignore, &sigAction_oquitact);
    }
    ++sigActionNesting;
}

void SigActionSerialize_Restore() {
    if (--sigActionNesting == 0) {
        ::sigaction(SIGHUP, &sigAction_ohupact, nullptr);
        ::sigaction(SIGINT, &sigAction_ointact, nullptr);
        ::sigaction(SIGQUIT, &sigAction_oquitact, nullptr);
    }
}
