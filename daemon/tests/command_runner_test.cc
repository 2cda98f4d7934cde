// The daemon's command runner with output captured (exec_command), on real
// processes: which streams reach the output, the exit status, a child reaper
// like the one connection processes inherit, a caller whose standard
// descriptors are closed, as the daemon's are, what a child starts with
// whatever the caller has, and output far beyond what is kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command_runner.h"

using namespace tarn::daemon;

namespace {

struct ChildResult {
    int status = -1;  // wait status
    std::string text;
};

// Runs `body` in a forked child and brings back the text it returns, over a
// pipe above the standard descriptors (the body may close those).  The
// child exits 0 once the text is sent, 3 when the body throws (running out
// of memory, say).
ChildResult in_child(const std::function<std::string()> &body) {
    ChildResult result;
    int report[2];
    if (pipe(report) != 0) return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string text;
        try {
            text = body();
        } catch (...) {
            _exit(3);  // never back into the test runner
        }
        const ssize_t n = write(report[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(report[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) {
        result.text.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    if (pid > 0) waitpid(pid, &result.status, 0);
    return result;
}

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

// Output beyond the limit is read (the command runs to its end) but not
// kept, and neither is the line the limit cuts.
TEST(ExecCommand, OutputIsKeptUpToTheLimitInWholeLines) {
    std::string out = "kept:";
    int status = -1;
    EXPECT_EQ(exec_command("/bin/sh", {"-c", "printf 'ab\\ncd\\nef'; echo done >&2; exit 4"}, out,
                           &status, 7),
              0);
    EXPECT_EQ(out, "kept:ab\ncd\n");
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // One line longer than the limit: nothing of it.
    out.clear();
    EXPECT_EQ(exec_command("head -c 300000 /dev/zero | tr '\\0' x", out, 1000), 0);
    EXPECT_EQ(out, "");
    // Exactly the limit: all of it.
    EXPECT_EQ(exec_command("printf 'abc\\n'", out, 4), 0);
    EXPECT_EQ(out, "abc\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The peak resident size of this process, in KiB.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Hundreds of megabytes of output, in a process whose memory is limited to
// less: each form finishes with result 0 and keeps its bound, and the peak
// memory hardly moves.  (Address space cannot be limited under the address
// sanitizer, which reserves terabytes of it; the peak still tells.)
TEST(ExecCommand, HugeOutputStaysBounded) {
    constexpr const char kFlood[] = "yes | head -c 300000000";
    const ChildResult child = in_child([&] {
        if (!kAddressSanitizer) {
            const rlimit limit{256 << 20, 256 << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
        }
        const long before = peak_kib();
        std::string line, vector;
        int status = -1;
        const int a = exec_command(kFlood, line);
        const int b = exec_command("/bin/sh", {"-c", kFlood}, vector, &status);
        const long grown = peak_kib() - before;
        auto only_yes = [](const std::string &s) {
            for (size_t i = 0; i < s.size(); ++i) {
                if (s[i] != (i % 2 ? '\n' : 'y')) return false;
            }
            return true;
        };
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(line.size()) +
               " " + std::to_string(vector.size()) + " " +
               (only_yes(line) && only_yes(vector) ? "y" : "n") + " " +
               std::to_string(WEXITSTATUS(status)) + " " + std::to_string(grown);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << "the child died of signal " << WTERMSIG(child.status);
    ASSERT_EQ(WEXITSTATUS(child.status), 0);
    const std::string &got = child.text;
    int a = -1, b = -1, exit_status = -1;
    size_t line_size = 0, vector_size = 0;
    char only_yes = '?';
    long grown_kib = -1;
    ASSERT_EQ(std::sscanf(got.c_str(), "%d %d %zu %zu %c %d %ld", &a, &b, &line_size, &vector_size,
                          &only_yes, &exit_status, &grown_kib),
              7)
        << got;
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(line_size, kListingOutputLimit);
    EXPECT_EQ(vector_size, kCommandOutputLimit);
    EXPECT_EQ(only_yes, 'y');
    EXPECT_EQ(exit_status, 0);
    EXPECT_LT(grown_kib, 32 << 10) << "KiB";
}

// What the caller has (an environment, a creation mask, descriptors left
// open across exec) does not reach the commands it starts.
class ChildStart : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : {"PATH", "LANG", "LC_ALL"}) {
            const char *value = std::getenv(name);
            saved_.push_back({name, value != nullptr, value ? value : ""});
        }
        setenv("PATH", "/nonexistent", 1);
        setenv("LANG", "de_DE.UTF-8", 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        setenv("TARN_STARTER_SECRET", "x", 1);
        saved_umask_ = umask(0);
        // Open across exec, as a careless starter might leave it.
        const int null_fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(null_fd, 0);
        ASSERT_EQ(dup2(null_fd, kStray), kStray);
        close(null_fd);
    }
    void TearDown() override {
        close(kStray);
        umask(saved_umask_);
        unsetenv("TARN_STARTER_SECRET");
        for (const Saved &s : saved_) {
            if (s.set) {
                setenv(s.name, s.value.c_str(), 1);
            } else {
                unsetenv(s.name);
            }
        }
    }

    static constexpr int kStray = 9;

  private:
    struct Saved {
        const char *name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
    mode_t saved_umask_ = 022;
};

TEST_F(ChildStart, FixedEnvironmentMaskAndDescriptors) {
    // The whole environment, exactly; a name without '/' is found in the
    // fixed PATH, not the caller's.
    std::string out;
    EXPECT_EQ(exec_command("env", {}, out), 0);
    EXPECT_EQ(out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");

    // The shell form: the tools are found, the mask is 022, and the shell
    // holds its standard descriptors (the pipe among them) and nothing else.
    out.clear();
    EXPECT_EQ(exec_command("echo \"${LANG-unset} $LC_ALL\"; umask; ls /proc/$$/fd; "
                           "df / >/dev/null && ps -p $$ -o pid= | grep -c . | awk '{ print $1 }'",
                           out),
              0);
    EXPECT_EQ(out, "unset C\n0022\n0\n1\n2\n1\n");

    // The same for the argument-vector form.
    out.clear();
    EXPECT_EQ(exec_command("/bin/sh", {"-c", "umask; ls /proc/$$/fd"}, out), 0);
    EXPECT_EQ(out, "0022\n0\n1\n2\n");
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
    const ChildResult child = in_child([] {
        close(0);
        close(1);
        close(2);
        // The runner's pipe now gets descriptors 0 and 1.
        std::string joined, plain;
        int status = -1;
        int a = exec_command("/bin/sh", {"-c", "echo one; echo two >&2"}, joined, &status);
        int b = exec_command("echo three; echo four >&2", plain);
        return std::to_string(a) + std::to_string(b) + "|" + joined + "|" + plain;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "00|one\ntwo\n|three\n");
}

}  // namespace
