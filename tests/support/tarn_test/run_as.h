// RunAs: runs a piece of a test as another user, in a forked child.
//
// Shared by the tests that check what a caller who is not root gets (the
// daemon's caller check, the client library's opening by path).  Needs root.
#ifndef TARN_TEST_RUN_AS_H
#define TARN_TEST_RUN_AS_H

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace tarn::testing {

// Runs `body` in a forked child that has dropped its supplementary groups and
// switched to `gid` and `uid`; the result is the child's exit status, which is
// `body`'s result (255 when the switch failed), or -1 when the child could not
// be made or did not exit normally.
inline int RunAs(uid_t uid, gid_t gid, const std::function<int()> &body) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace tarn::testing

#endif  // TARN_TEST_RUN_AS_H
