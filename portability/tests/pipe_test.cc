// Command pipes against real shells and real signals.
#include "portability/pipe.h"
#include "tarn/shell_quote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "child_probe.h"
#include "temp_dir.h"

namespace {

std::string ReadAll(FILE *f) {
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

TEST(Pipe, ReadsTheCommandsOutput) {
    pid_t pid = 0;
    FILE *out = pipeOpen("printf 'one\\ntwo\\n'; exit 3", "r", &pid);
    ASSERT_NE(out, nullptr);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(ReadAll(out), "one\ntwo\n");
    int status = pipeClose(out, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A quoted word reaches the command as exactly that text, whatever it holds;
// nothing in it runs.
TEST(Pipe, QuotedWordReachesTheCommandUnchanged) {
    TempDir dir;
    const std::string marker = dir.path() + "/ran";
    const std::string kTexts[] = {
        "plain",
        "with blanks  and\ttabs",
        "it's",
        "''",
        "$(touch " + marker + ")",
        "`touch " + marker + "`; touch " + marker,
        "a'; touch " + marker + "; echo '",
        "\\ \" * ? [x] ~ $HOME ${IFS} & | < > #",
        "line\nbreak",
        "",
    };
    for (const std::string &text : kTexts) {
        SCOPED_TRACE(text);
        pid_t pid = 0;
        FILE *out = pipeOpen(("printf '%s' " + tarn::ShellQuote(text)).c_str(), "r", &pid);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ReadAll(out), text);
        EXPECT_EQ(pipeClose(out, pid), 0);
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
    EXPECT_EQ(tarn::ShellQuote("a'b"), "'a'\\''b'");
}

TEST(Pipe, WritesToTheCommandsInput) {
    TempDir dir;
    const std::string file = dir.path() + "/copy";
    pid_t pid = 0;
    // The command ends only once it sees end of input, so pipeClose must close
    // the stream before it waits.
    FILE *in = pipeOpen(("cat > '" + file + "'").c_str(), "w", &pid);
    ASSERT_NE(in, nullptr);
    std::fputs("hello\nworld\n", in);
    EXPECT_EQ(pipeClose(in, pid), 0);
    EXPECT_EQ(ReadFile(file), "hello\nworld\n");
}

TEST(Pipe, CloseWithoutProcessOnlyClosesTheStream) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE *f = ::fdopen(fds[1], "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pipeClose(f, 0), -1);
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 0);  // the write end is gone
    ::close(fds[0]);
}

TEST(Pipe, LaterChildrenDoNotInheritTheParentsEnd) {
    pid_t pid = 0;
    FILE *in = pipeOpen("while read -r line; do :; done", "w", &pid);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ChildSeesDescriptor(::fileno(in)), "closed");
    EXPECT_EQ(pipeClose(in, pid), 0);
}

// Signal handlers that count; the test installs them as the actions in force
// before pipeClose.
volatile sig_atomic_t signalCounts[NSIG];
void CountSignal(int sig) {
    ++signalCounts[sig];
}

struct SavedAction {
    int sig;
    struct sigaction old;
};

TEST(Pipe, WaitSurvivesSignalsAndRestoresActions) {
    const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1};
    SavedAction saved[std::size(kSignals)];
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction counting = {};
        counting.sa_handler = CountSignal;
        sigemptyset(&counting.sa_mask);
        counting.sa_flags = 0;  // no restart: a caught signal interrupts waitpid
        saved[i].sig = kSignals[i];
        ASSERT_EQ(::sigaction(kSignals[i], &counting, &saved[i].old), 0);
        signalCounts[kSignals[i]] = 0;
    }

    // Once its input ends, the command waits until its parent sits in the
    // wait (as far as the kernel shows it), then signals it and exits with 7.
    const char *kCommand =
        "while read -r line; do :; done; "
        "i=0; while [ $i -lt 500 ] && ! grep -q do_wait /proc/$PPID/wchan 2>/dev/null; do "
        "sleep 0.01; i=$((i+1)); done; "
        "kill -HUP $PPID; kill -INT $PPID; kill -QUIT $PPID; kill -USR1 $PPID; "
        "sleep 0.2; kill -USR1 $PPID; exit 7";
    pid_t pid = 0;
    FILE *in = pipeOpen(kCommand, "w", &pid);
    ASSERT_NE(in, nullptr);
    int status = pipeClose(in, pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_GE(signalCounts[SIGUSR1], 1);  // caught, and the wait went on
    EXPECT_EQ(signalCounts[SIGHUP], 0);   // ignored while waiting
    EXPECT_EQ(signalCounts[SIGINT], 0);
    EXPECT_EQ(signalCounts[SIGQUIT], 0);
    EXPECT_EQ(sigActionNesting, 0);

    for (const SavedAction &s : saved) {
        struct sigaction now;
        ASSERT_EQ(::sigaction(s.sig, &s.old, &now), 0);
        EXPECT_EQ(now.sa_handler, CountSignal) << "action of signal " << s.sig << " not restored";
    }
}

TEST(SignalBracket, NestedBracketsRestoreAtTheOutermostEnd) {
    const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT};
    struct sigaction counting = {};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    SavedAction saved[std::size(kSignals)];
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        saved[i].sig = kSignals[i];
        ASSERT_EQ(::sigaction(kSignals[i], &counting, &saved[i].old), 0);
    }
    auto handlerOf = [](int sig) {
        struct sigaction now;
        ::sigaction(sig, nullptr, &now);
        return now.sa_handler;
    };

    SigActionSerialize_Save();
    SigActionSerialize_Save();
    EXPECT_EQ(sigActionNesting, 2);
    SigActionSerialize_Restore();
    for (int sig : kSignals) EXPECT_EQ(handlerOf(sig), SIG_IGN) << sig;
    SigActionSerialize_Restore();
    EXPECT_EQ(sigActionNesting, 0);
    for (int sig : kSignals) EXPECT_EQ(handlerOf(sig), CountSignal) << sig;

    for (const SavedAction &s : saved) ::sigaction(s.sig, &s.old, nullptr);
}

}  // namespace
