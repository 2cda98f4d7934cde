// The daemon's command runner with output captured (exec_command), on real
// processes: which streams reach the output, the exit status, a child reaper
// like the one connection processes inherit, and a caller whose standard
// descriptors are closed, as the daemon's are.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "command_runner.h"

using namespace tarn::daemon;

namespace {

TEST(ExecCommand, ArgumentVectorJoinsStandardError) {
    std::string out = "kept:";
    int status = -1;
    EXPECT_EQ(exec_command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, out, &status), 0);
    EXPECT_EQ(out, "kept:out\nerr\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    // Arguments stay single words: nothing in them reaches a shell.
    out.clear();
    EXPECT_EQ(exec_command("/bin/echo", {"a b", "$(id)", "'"}, out, &status), 0);
    EXPECT_EQ(out, "a b $(id) '\n");

    // A program that cannot be executed ends with status 127.
    out.clear();
    EXPECT_EQ(exec_command("/nonexistent/program", {}, out, &status), 0);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(ExecCommand, CommandLineReadsStandardOutputOnly) {
    std::string out;
    EXPECT_EQ(exec_command("echo out; echo err >&2; exit 1", out), 0);
    EXPECT_EQ(out, "out\n");
    out.clear();
    EXPECT_EQ(exec_command("head -c 300000 /dev/zero | tr '\\0' x", out), 0);
    EXPECT_EQ(out, std::string(300000, 'x'));
}

void reap_everything(int) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(ExecCommand, StatusIsCollectedDespiteAChildReaper) {
    struct sigaction reaper {
    }, previous{};
    reaper.sa_handler = reap_everything;
    sigemptyset(&reaper.sa_mask);
    reaper.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGCHLD, &reaper, &previous), 0);
    for (int i = 0; i < 20; ++i) {
        std::string out;
        int status = -1;
        EXPECT_EQ(exec_command("/bin/sh", {"-c", "exit 5"}, out, &status), 0);
        ASSERT_NE(status, -1) << "the reaper took the child first";
        EXPECT_EQ(WEXITSTATUS(status), 5);
    }
    sigaction(SIGCHLD, &previous, nullptr);
}

TEST(ExecCommand, WorksWithTheStandardDescriptorsClosed) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_GT(report[1], 2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        close(0);
        close(1);
        close(2);
        // The runner's pipe now gets descriptors 0 and 1.
        std::string joined, plain;
        int status = -1;
        int a = exec_command("/bin/sh", {"-c", "echo one; echo two >&2"}, joined, &status);
        int b = exec_command("echo three; echo four >&2", plain);
        std::string result = std::to_string(a) + std::to_string(b) + "|" + joined + "|" + plain;
        ssize_t n = write(report[1], result.data(), result.size());
        _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "00|one\ntwo\n|three\n");
}

}  // namespace
