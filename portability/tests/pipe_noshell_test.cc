// Command pipes when the Korn shell is missing or cannot be started.  The
// test hides the shell under a tmpfs in a mount namespace of its own, inside
// the sandbox, so the machine's shell is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "portability/pipe.h"
#include "tarn/fixed_paths.h"

namespace {

// The directory that holds the shell, e.g. "/bin".
std::string ShellDir() {
    std::string shell = tarn::paths::kKornShell;
    return shell.substr(0, shell.rfind('/'));
}

class PipeWithoutShell : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("SANDBOX_SCRATCH") == nullptr || ::getuid() != 0) {
            GTEST_SKIP() << "hides the shell only inside the sandbox";
        }
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", ShellDir().c_str(), "tmpfs", 0, "size=1m"), 0);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(ShellDir().c_str(), MNT_DETACH);
    }

  private:
    bool mounted_ = false;
};

TEST_F(PipeWithoutShell, ChildEndsAtOnceWithItsStatus) {
    struct Case {
        const char *what;
        bool shellFile;  // a non-executable file stands where the shell should be
        int exitStatus;
    };
    const Case kCases[] = {{"no shell", false, 127}, {"shell not executable", true, 1}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.shellFile) {
            int fd = ::open(tarn::paths::kKornShell, O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        pid_t pid = 0;
        FILE *out = pipeOpen("echo should-not-run", "r", &pid);
        ASSERT_NE(out, nullptr);
        char line[64];
        EXPECT_EQ(std::fgets(line, sizeof line, out), nullptr);  // end of input at once
        int status = pipeClose(out, pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
    }
}

}  // namespace
