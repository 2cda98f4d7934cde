// The real daemon, started from the build inside the sandbox, driven over its
// socket through the client library.  The sandbox gives /var/kqfs/hx to user
// 501 (group 502) and has the accounts hadoop (501:502) and stranger (1000);
// the NoHx tests run in a sandbox without /var/kqfs/hx.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "tarn_test/run_as.h"
#include "wire.h"

namespace fs = std::filesystem;
using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using namespace tarn::testing;
using namespace tarn::daemon;

namespace {

constexpr uid_t kHxUid = 501;
constexpr gid_t kHxGid = 502;
constexpr uid_t kStrangerUid = 1000;

bool hx_present() {
    return fs::exists(tarn::paths::kHadoopDir);
}

// A frame as bytes.
std::string frame(char letter, const std::string &payload) {
    return encode_frame(letter, payload.data(), static_cast<int>(payload.size()));
}

// Reads exactly `n` bytes (fewer when the connection ends first).
std::string read_bytes(int fd, size_t n) {
    std::string out;
    char chunk[4096];
    while (out.size() < n) {
        ssize_t got = read(fd, chunk, std::min(sizeof chunk, n - out.size()));
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

// `text` as a regular expression that matches just it.
std::string regex_quoted(const std::string &text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The system log's lines after the first `from`.
std::vector<std::string> log_since(size_t from) {
    std::vector<std::string> lines = syslog_lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    return lines;
}

// ---------------------------------------------------------------------------
// The command line: no daemon is started by any of these.

TEST(CommandLine, OptionsPrintAndExitZeroWithoutStarting) {
    std::string daemon = built_program("tarn-connector-daemon");
    std::string usage = "Usage: " + daemon + " [-v]\n";
    std::string invalid = daemon + ": invalid option -- 'x'\n";
    const std::string build = R"(build date \d\d:\d\d:\d\d [A-Z][a-z][a-z] [ \d]\d \d{4}\n)";
    struct Case {
        std::vector<std::string> args;
        std::string out_pattern;
        std::string err;
    } cases[] = {
        {{"-v"}, build, ""},
        {{"-v", "-v"}, build + build, ""},
        {{"-x"}, "", invalid + usage},
        {{"-v", "-x", "-v"}, build, invalid + usage},
        {{"word"}, "", ""},
        // -a starts the daemon only when nothing else stands beside it.
        {{"-a", "word"}, "", ""},
        {{"-a", "-v"}, build, ""},
        {{"--help"}, R"(Usage: tarn-connector-daemon \[-a\]\n[\s\S]*)", ""},
        {{"--version"}, "tarn-connector-daemon " + regex_quoted(TARN_VERSION) + "\n", ""},
        {{"-v", "--version", "-v"}, build + "tarn-connector-daemon [^\n]*\n", ""},
        {{"--bogus"}, "", daemon + ": unrecognized option '--bogus'\n" + usage},
    };
    unlink(tarn::paths::kDaemonSocket);
    for (const Case &c : cases) {
        std::vector<std::string> argv{daemon};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandResult r = run_program(argv);
        SCOPED_TRACE(c.args.front() + " (" + std::to_string(c.args.size()) + " arguments)");
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 0);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_pattern))) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tarn::paths::kDaemonSocket)));
    }
}

// ---------------------------------------------------------------------------
// Start-up: each test starts its own daemon.

TEST(StartUp, StaleSocketFileOwnerModeNoticeAndDetaching) {
    if (!hx_present()) GTEST_SKIP() << "needs /var/kqfs/hx";
    std::ofstream(tarn::paths::kDaemonSocket) << "stale";
    size_t log_before = syslog_lines().size();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Daemon daemon;
    daemon.start(false, out[1]);
    close(out[1]);
    ASSERT_TRUE(daemon.wait_ready());

    struct stat st {};
    ASSERT_EQ(stat(tarn::paths::kDaemonSocket, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, kHxUid);
    EXPECT_EQ(st.st_gid, kHxGid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    // Standard output closed: the pipe ends once the test's copy is closed.
    char byte;
    EXPECT_EQ(read(out[0], &byte, 1), 0);
    close(out[0]);
    // Its own session, working directory "/".
    EXPECT_EQ(getsid(daemon.pid()), daemon.pid());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(daemon.pid()) + "/cwd"), "/");

    // The log sink writes what it receives in its own time.
    std::vector<std::string> log;
    EXPECT_TRUE(eventually([&] { return (log = syslog_lines()).size() > log_before; }));
    ASSERT_EQ(log.size(), log_before + 1);
    const std::string &line = log.back();
    EXPECT_EQ(line.substr(0, 4), "<13>");  // LOG_USER | LOG_NOTICE
    std::string tail = " " + daemon.program() + "[" + std::to_string(daemon.pid()) +
                       "]: TARN: Successfully started tarn connector daemon\\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
}

TEST(StartUp, ProcessGroupLeaderFailsWithMessage) {
    size_t log_before = syslog_lines().size();
    Daemon daemon;
    daemon.start(true);
    int status = daemon.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The log sink writes what it receives in its own time.
    std::vector<std::string> log;
    EXPECT_TRUE(eventually([&] { return (log = syslog_lines()).size() > log_before; }));
    ASSERT_EQ(log.size(), log_before + 1);
    EXPECT_EQ(log.back().substr(0, 4), "<11>");  // LOG_USER | LOG_ERR
    std::string tail = "]: tarn-connector-daemon: Unable to create process group";
    ASSERT_GE(log.back().size(), tail.size());
    EXPECT_EQ(log.back().substr(log.back().size() - tail.size()), tail);
}

// A descriptor the daemon's starter left open is closed at start: neither the
// daemon nor a connection process holds it (nor, so, any command they start).
TEST(StartUp, InheritedDescriptorsAreClosed) {
    const char *scratch = std::getenv("SANDBOX_SCRATCH");
    ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
    const std::string file = std::string(scratch) + "/left-open";
    std::ofstream(file) << "the starter's";
    constexpr int kLeftOpen = 7;
    {
        const tarn::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(dup3(fd.get(), kLeftOpen, O_CLOEXEC), kLeftOpen);
    }
    Daemon daemon;
    daemon.start(false, -1, {}, kLeftOpen);
    close(kLeftOpen);
    ASSERT_TRUE(daemon.wait_ready());
    Connection conn = connect_daemon();
    Reply reply;
    ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    // This connection's process among them (the one that found the daemon
    // ready may be ending).
    std::vector<pid_t> pids = children_of(daemon.pid());
    ASSERT_GE(pids.size(), 1u);
    pids.push_back(daemon.pid());
    size_t held = 0;
    for (pid_t pid : pids) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            EXPECT_NE(fs::read_symlink(it->path(), ignored), file)
                << "process " << pid << " descriptor " << it->path().filename();
            ++held;
        }
    }
    EXPECT_GT(held, 0u);
}

// A second daemon finds the first one answering: it refuses, says so, and
// the first one's socket file stays and serves.
TEST(StartUp, SecondDaemonIsRefusedAndTheLiveSocketKept) {
    Daemon first;
    first.start();
    ASSERT_TRUE(first.wait_ready());
    struct stat before {};
    ASSERT_EQ(stat(tarn::paths::kDaemonSocket, &before), 0);

    CommandResult r = run_program({built_program("tarn-connector-daemon")});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.err, std::string("tarn-connector-daemon: a daemon already serves ") +
                         tarn::paths::kDaemonSocket + "; not started\n");

    struct stat after {};
    ASSERT_EQ(stat(tarn::paths::kDaemonSocket, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    Connection conn = connect_daemon();
    Reply reply;
    EXPECT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(waitpid(first.pid(), nullptr, WNOHANG), 0) << "the first daemon ended";
}

// A start that fails says why on standard error (not only in the system log)
// and takes the socket file it made with it.
TEST(StartUp, FailedStartSaysWhyAndLeavesNoSocket) {
    unlink(tarn::paths::kDaemonSocket);
    // setsid(1) makes it a session leader, which cannot take a session anew.
    CommandResult r = run_program({"/usr/bin/setsid", built_program("tarn-connector-daemon")});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.err, "tarn-connector-daemon: Unable to create process group: " +
                         std::string(std::strerror(EPERM)) + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tarn::paths::kDaemonSocket)));
}

// ---------------------------------------------------------------------------
// Under a service manager: the socket it passes, the readiness it waits for.

// A listening socket at the daemon's path, as a service manager holds one.
tarn::UniqueFd held_socket() {
    unlink(tarn::paths::kDaemonSocket);
    tarn::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, tarn::paths::kDaemonSocket);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0)
        return {};
    return fd;
}

// A datagram socket at `path` in place of a service manager's notification
// socket.
tarn::UniqueFd notification_socket(const std::string &path) {
    tarn::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return {};
    std::strcpy(addr.sun_path, path.c_str());
    unlink(path.c_str());
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return {};
    return fd;
}

// The next notification on `fd`; empty when none comes.
std::string next_notification(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kWaitMs) != 1) return {};
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// systemd-socket-activate holds the socket and starts the daemon with it at
// the first connection; the daemon gives the socket file its owner and mode,
// serves that connection, and says READY=1 once it does.
TEST(ServiceManager, SocketActivationAndReadiness) {
    if (!hx_present()) GTEST_SKIP() << "needs /var/kqfs/hx";
    const char *activate = "/usr/bin/systemd-socket-activate";
    if (access(activate, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate";
    const char *scratch = std::getenv("SANDBOX_SCRATCH");
    ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
    const std::string notify_path = std::string(scratch) + "/notify";
    tarn::UniqueFd notify = notification_socket(notify_path);
    ASSERT_TRUE(notify);
    unlink(tarn::paths::kDaemonSocket);
    const std::string daemon = built_program("tarn-connector-daemon");
    const std::string env = "NOTIFY_SOCKET=" + notify_path;
    const pid_t pid = fork();
    if (pid == 0) {
        close_range(3, ~0U, 0);
        execl(activate, activate, "-l", tarn::paths::kDaemonSocket, "-E", env.c_str(),
              daemon.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([] {
        struct stat st {};
        return lstat(tarn::paths::kDaemonSocket, &st) == 0 && S_ISSOCK(st.st_mode);
    }));
    Connection conn = connect_daemon();
    EXPECT_EQ(next_notification(notify.get()), "READY=1");
    // Ready: owner and mode given, start logged, serving.
    struct stat st {};
    ASSERT_EQ(stat(tarn::paths::kDaemonSocket, &st), 0);
    EXPECT_EQ(st.st_uid, kHxUid);
    EXPECT_EQ(st.st_gid, kHxGid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    Reply reply;
    EXPECT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(getsid(pid), pid);
    std::vector<std::string> log = syslog_lines();
    EXPECT_TRUE(eventually([&] {
        log = syslog_lines();
        return !log.empty() &&
               log.back().find("[" + std::to_string(pid) + "]: TARN: Successfully started") !=
                   std::string::npos;
    }));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The socket stays with its holder across a restart: a client that connects
// while no daemon runs waits and is served by the next one; a socket bound
// elsewhere is refused.
TEST(ServiceManager, RestartWithThePassedSocketRefusesNoClient) {
    if (!hx_present()) GTEST_SKIP() << "needs /var/kqfs/hx";
    tarn::UniqueFd held = held_socket();
    ASSERT_TRUE(held);
    {
        Daemon first;
        first.pass_socket(held.get());
        first.start();
        ASSERT_TRUE(first.wait_ready());
    }
    Connection conn = connect_daemon();
    Daemon second;
    second.pass_socket(held.get());
    second.start();
    Reply reply;
    EXPECT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    ASSERT_TRUE(second.wait_ready());
    second.stop();

    const char *scratch = std::getenv("SANDBOX_SCRATCH");
    ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
    const std::string elsewhere = std::string(scratch) + "/elsewhere";
    tarn::UniqueFd other(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, elsewhere.c_str());
    ASSERT_EQ(bind(other.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(other.get(), 1), 0);
    Daemon wrong;
    wrong.pass_socket(other.get());
    wrong.start();
    const int status = wrong.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Who is admitted: runs a client as `uid` and tells whether `e` was answered
// (0), the connection was closed without a reply (1), or something else.
int client_as(uid_t uid, gid_t gid) {
    return RunAs(uid, gid, [] {
        Connection conn = Connection::open();
        if (!conn.valid()) return 3;
        // A refused connection may already be closed when the request goes out.
        if (!conn.send('e', {{"/"}})) return errno == EPIPE || errno == ECONNRESET ? 1 : 5;
        Reply reply;
        switch (conn.read_reply('e', &reply, kWaitMs)) {
            case ReadResult::kReply:
                return reply.frame() == frame('e', "\x01") ? 0 : 4;
            case ReadResult::kClosed:
                return 1;
            default:
                return 2;
        }
    });
}

TEST(NoHx, OnlyRootIsAdmittedAndOwnsTheSocket) {
    if (hx_present()) GTEST_SKIP() << "needs a sandbox without /var/kqfs/hx";
    Daemon daemon;
    daemon.start();
    ASSERT_TRUE(daemon.wait_ready());
    struct stat st {};
    ASSERT_EQ(stat(tarn::paths::kDaemonSocket, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(client_as(0, 0), 0);
    EXPECT_EQ(client_as(kHxUid, kHxGid), 1);
}

// The audit mode: with -a every changing request is logged (LOG_INFO) with
// the peer's uid and pid, the request, its fields and the result; without it,
// and for requests that change nothing, nothing is.  A refused caller's
// warning, which comes after the requests' replies, marks how far the log
// has to be read.
TEST(Audit, ChangingRequestsAreLoggedOnlyInTheAuditMode) {
    if (!hx_present()) GTEST_SKIP() << "needs /var/kqfs/hx";
    for (bool audit : {false, true}) {
        SCOPED_TRACE(audit ? "with -a" : "without -a");
        const std::string dir = std::string("/run/audit-") + (audit ? "on" : "off");
        size_t before = syslog_lines().size();
        Daemon daemon;
        daemon.start(false, -1,
                     audit ? std::vector<std::string>{"-a"} : std::vector<std::string>{});
        ASSERT_TRUE(daemon.wait_ready());
        Connection conn = connect_daemon();
        Reply reply;
        // A newline in a path must not start a line of its own.
        ASSERT_EQ(conn.call('m', {{dir + "/new\nline"}, {"", 0750}}, &reply, kWaitMs),
                  ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('m', "\x01"));
        ASSERT_EQ(conn.call('e', {{dir}}, &reply, kWaitMs), ReadResult::kReply);
        ASSERT_EQ(conn.call('c', {{dir}, {"", 0644}, {"", 0}, {"", 0}, {"", 0}}, &reply, kWaitMs),
                  ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('c', "\xef"));  // EEXIST: a directory
        EXPECT_EQ(client_as(kStrangerUid, kStrangerUid), 1);

        std::vector<std::string> log;
        EXPECT_TRUE(eventually([&] {
            log = log_since(before);
            return !log.empty() && log.back().find("refused connection") != std::string::npos;
        }));
        std::vector<std::string> audited;
        for (const std::string &line : log)
            if (line.find(" audit ") != std::string::npos) audited.push_back(line);
        if (!audit) {
            EXPECT_TRUE(audited.empty()) << audited.front();
            continue;
        }
        const std::string peer =
            "]: tarn-connector-daemon: audit uid=0 pid=" + std::to_string(getpid()) + " ";
        // The sink writes a backslash as "\\".
        const std::string expected[] = {
            peer + "m mkdirs path=\"" + dir + "/new\\\\x0Aline\" mode=0750 result=1",
            peer + "c create path=\"" + dir +
                "\" mode=0644 replication=0 overwrite=0 blockgroupfactor=0 result=-17",
        };
        ASSERT_EQ(audited.size(), std::size(expected));
        for (size_t i = 0; i < audited.size(); ++i) {
            EXPECT_EQ(audited[i].substr(0, 4), "<14>");  // LOG_USER | LOG_INFO
            ASSERT_GE(audited[i].size(), expected[i].size());
            EXPECT_EQ(audited[i].substr(audited[i].size() - expected[i].size()), expected[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// A daemon that serves every test of the suite.

class Served : public DaemonSuite {
  protected:
    void SetUp() override {
        if (!hx_present()) GTEST_SKIP() << "needs /var/kqfs/hx";
        DaemonSuite::SetUp();
        if (HasFatalFailure()) return;
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/dir");
        std::ofstream(dir_ + "/file") << "hello";
        fs::create_symlink(dir_ + "/missing", dir_ + "/dangling");
    }

    const std::string dir_ = "/run/served";
};

TEST_F(Served, PeersAreCheckedByTheirCredentials) {
    EXPECT_EQ(client_as(0, 0), 0);
    EXPECT_EQ(client_as(kHxUid, kHxGid), 0);
    EXPECT_EQ(client_as(kStrangerUid, kStrangerUid), 1);
    EXPECT_EQ(client_as(kStrangerUid, 0), 1);  // group 0 does not help
}

// A burst of refused connections gives at most a few warnings a second and,
// once the second is over, one line that counts the rest: every refusal is
// accounted for, and the log is not flooded.
TEST_F(Served, RefusalsAreLoggedAtAFewLinesASecond) {
    constexpr int kBurst = 60;
    const size_t before = syslog_lines().size();
    int pid_pipe[2];
    ASSERT_EQ(pipe2(pid_pipe, O_CLOEXEC), 0);
    const auto start = std::chrono::steady_clock::now();
    const int refused = RunAs(kStrangerUid, kStrangerUid, [&] {
        const pid_t self = getpid();
        if (write(pid_pipe[1], &self, sizeof self) != sizeof self) return 3;
        for (int i = 0; i < kBurst; ++i) {
            Connection conn = Connection::open();
            if (!conn.valid() || !conn.wait_closed(kWaitMs)) return 2;
        }
        return 0;
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(pid_pipe[1]);
    pid_t stranger = -1;
    ASSERT_EQ(read(pid_pipe[0], &stranger, sizeof stranger), static_cast<ssize_t>(sizeof stranger));
    close(pid_pipe[0]);
    ASSERT_EQ(refused, 0);

    const std::regex warning(
        R"(<12>.*\]: tarn-connector-daemon: refused connection from uid 1000 pid )" +
        std::to_string(stranger));
    const std::regex count(
        R"(<12>.*\]: tarn-connector-daemon: (\d+) more refused connections not logged)");
    long warnings = 0, counted = 0;
    EXPECT_TRUE(eventually([&] {
        warnings = counted = 0;
        for (const std::string &line : log_since(before)) {
            std::smatch m;
            if (std::regex_match(line, warning)) {
                ++warnings;
            } else if (std::regex_match(line, m, count)) {
                counted += std::stol(m[1]);
            }
        }
        return warnings + counted >= kBurst;
    }));
    EXPECT_EQ(warnings + counted, kBurst);
    // Five lines in each second the burst touched: a burst of `seconds`
    // meets at most floor(seconds) + 2 of them (the first may have begun
    // before it, with an earlier test's refusals).
    EXPECT_LE(warnings, 5 * (static_cast<long>(seconds) + 2)) << seconds << " s";
}

TEST_F(Served, RepliesAreByteExact) {
    std::string deep = "/run/deep";  // resolves to more than 1023 characters
    std::string component(100, 'd');
    for (int i = 0; i < 11; ++i) deep += "/" + component;
    fs::create_directories(deep);
    const std::string d = dir_;
    std::string longest = d + "/nope";  // 4095 characters and the zero byte
    while (longest.size() < kMaxPayload - 1) longest += "/" + std::string(200, 'a');
    longest.resize(kMaxPayload - 1);
    struct Case {
        const char *what;
        char letter;
        std::string payload;
        std::string reply;  // payload of the expected reply
        bool stays_open;
    } cases[] = {
        {"e existing file", 'e', str(d + "/file"), "\x01", true},
        {"e directory", 'e', str(d + "/dir"), "\x01", true},
        {"e missing", 'e', str(d + "/nope"), std::string(1, '\0'), true},
        {"e below a file", 'e', str(d + "/file/x"), "\x01", true},
        {"e dangling link", 'e', str(d + "/dangling"), std::string(1, '\0'), true},
        {"e 4096-byte payload", 'e', str(longest), std::string(1, '\0'), true},
        {"m new chain", 'm', str(d + "/m/a/b") + num(0755), "\x01", true},
        {"m trailing slash", 'm', str(d + "/m2/") + num(0755), "\x01", true},
        {"m /", 'm', str("/") + num(0755), "\x01", true},
        {"m empty path", 'm', str("") + num(0755), std::string(1, '\0'), false},
        {"m below a file", 'm', str(d + "/file/x/y") + num(0755), std::string(1, '\0'), false},
        {"m path only, mode 0", 'm', str(d + "/m0"), "\x01", true},
        {"p setuid bits", 'p', str(d + "/file") + num(04755), "\x01", true},
        {"p missing", 'p', str(d + "/nope") + num(0644), std::string(1, '\0'), false},
        {"s new link", 's', str("anything") + str(d + "/link"), "\x01", true},
        {"s onto existing", 's', str("anything") + str(d + "/file"), std::string(1, '\0'), false},
        {"y dot-dot", 'y', str("/tmp/../etc"), str("/etc"), true},
        {"y missing", 'y', str(d + "/nope/x"), std::string(1, '\0'), true},
        {"y longer than 1023", 'y', str(deep), std::string(1, '\0'), true},
        {"r missing source", 'r', str(d + "/nope") + str(d + "/x"), "\x02", true},
        {"l superuser", 'l', str("root"), "\x01", true},
        {"l account", 'l', str("hadoop"), "\x02", true},
        {"l no account", 'l', str("no-such-account"), std::string(1, '\0'), false},
        {"l empty name", 'l', str(""), std::string(1, '\0'), false},
        {"l payload empty", 'l', "", std::string(1, '\0'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn = connect_daemon();
        ASSERT_TRUE(conn.send_raw(frame(c.letter, c.payload)));
        std::string expected = frame(c.letter, c.reply);
        EXPECT_EQ(read_bytes(conn.fd(), expected.size()), expected);
        if (c.stays_open) {
            Reply reply;
            ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
            EXPECT_EQ(reply.frame(), frame('e', "\x01"));
        } else {
            EXPECT_TRUE(conn.wait_closed(kWaitMs));
        }
    }
    EXPECT_TRUE(fs::is_directory(d + "/m/a/b"));
    EXPECT_TRUE(fs::is_directory(d + "/m2"));
    EXPECT_FALSE(fs::exists(d + "/file/x"));
    EXPECT_EQ(mode_of(d + "/m0"), 0u);
    EXPECT_EQ(mode_of(d + "/file"), 04755u);
    EXPECT_EQ(fs::read_symlink(d + "/link"), "anything");
    fs::remove_all("/run/deep");
}

TEST_F(Served, RenameReplacesMovesIntoDirectoriesAndCrossesFileSystems) {
    const char *scratch = std::getenv("SANDBOX_SCRATCH");
    ASSERT_NE(scratch, nullptr);
    std::ofstream(dir_ + "/other") << "other";
    std::ofstream(dir_ + "/into") << "into";
    std::ofstream(dir_ + "/far") << "far";
    std::string far = std::string(scratch) + "/far";  // another file system
    Connection conn = connect_daemon();
    struct Case {
        std::string from, to;
    } cases[] = {
        {dir_ + "/other", dir_ + "/file"},  // replaces it
        {dir_ + "/into", dir_ + "/dir"},    // EISDIR: the move command puts it inside
        {dir_ + "/far", far},               // EXDEV: the move command copies it over
    };
    for (const Case &c : cases) {
        Reply reply;
        ASSERT_EQ(conn.call('r', {{c.from}, {c.to}}, &reply, kWaitMs), ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('r', "\x01")) << c.from;
        EXPECT_FALSE(fs::exists(c.from));
    }
    EXPECT_EQ(read_file(dir_ + "/file"), "other");
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/dir/into"));
    EXPECT_TRUE(fs::is_regular_file(far));
    fs::remove(far);
}

TEST_F(Served, OpenPassesADescriptor) {
    Connection conn = connect_daemon();
    Reply reply;
    ASSERT_EQ(conn.call('o', {{dir_ + "/file"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(reply.frame(), frame('o', "\x01"));
    ASSERT_TRUE(reply.descriptor);
    char text[16] = {};
    EXPECT_EQ(read(reply.descriptor.get(), text, sizeof text), 5);
    EXPECT_STREQ(text, "hello");
    struct stat via_fd {
    }, via_path{};
    fstat(reply.descriptor.get(), &via_fd);
    stat((dir_ + "/file").c_str(), &via_path);
    EXPECT_EQ(via_fd.st_ino, via_path.st_ino);
    EXPECT_EQ(fcntl(reply.descriptor.get(), F_GETFL) & O_ACCMODE, O_RDONLY);

    ASSERT_EQ(conn.call('o', {{dir_ + "/dir"}}, &reply, kWaitMs), ReadResult::kReply);
    ASSERT_TRUE(reply.descriptor);
    fstat(reply.descriptor.get(), &via_fd);
    EXPECT_TRUE(S_ISDIR(via_fd.st_mode));

    // A missing file: status 0, no descriptor, and the connection goes on.
    ASSERT_EQ(conn.call('o', {{dir_ + "/nope"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(reply.frame(), frame('o', std::string(1, '\0')));
    EXPECT_FALSE(reply.descriptor);
    ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(reply.frame(), frame('e', "\x01"));
}

TEST_F(Served, UnknownLettersAreIgnoredAndQuitClosesSilently) {
    Connection conn = connect_daemon();
    for (char letter : {'x', 'Z', '\0', '\xff'}) {
        ASSERT_TRUE(conn.send_frame(letter, str(dir_ + "/file")));
    }
    Reply reply;
    ASSERT_EQ(conn.call('e', {{dir_ + "/file"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(reply.frame(), frame('e', "\x01"));  // the first bytes back answer the e
    ASSERT_TRUE(conn.send('q', {}));
    EXPECT_TRUE(conn.wait_closed(kWaitMs));
}

TEST_F(Served, LoginSetsTheCreationMask) {
    // The daemon was started with the mask 022.
    Connection plain = connect_daemon();
    Reply reply;
    ASSERT_EQ(plain.call('m', {{dir_ + "/before"}, {"", 0777}}, &reply, kWaitMs),
              ReadResult::kReply);
    EXPECT_EQ(mode_of(dir_ + "/before"), 0755u);

    // An account entry much larger than the first lookup buffer.
    append_line("/etc/passwd",
                "bigentry:x:4242:4242:" + std::string(100000, 'g') + ":/:/bin/false");
    append_line("/etc/passwd", "rootuser:x:0:5::/:/bin/false");
    struct Case {
        const char *user;
        char status;
    } cases[] = {{"hadoop", 2}, {"bigentry", 2}, {"rootuser", 2}, {"root", 1}};
    for (const Case &c : cases) {
        Connection conn = connect_daemon();
        ASSERT_EQ(conn.call('l', {{c.user}}, &reply, kWaitMs), ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('l', std::string(1, c.status))) << c.user;
        std::string path = dir_ + "/after-" + c.user;
        ASSERT_EQ(conn.call('m', {{path}, {"", 0777}}, &reply, kWaitMs), ReadResult::kReply);
        EXPECT_EQ(mode_of(path), 0777u) << c.user;
    }
}

TEST_F(Served, MalformedInputEndsOnlyThatConnection) {
    struct Case {
        const char *what;
        std::string bytes;
        bool half_close;  // the client stops sending (vanishes mid-frame)
    } cases[] = {
        {"negative length", std::string("e\xff\xff\xff\xff", 5) + "/\0", false},
        {"length 4097", std::string("e\x00\x00\x10\x01", 5) + std::string(4097, 'a'), false},
        {"length 2^31-1", std::string("e\x7f\xff\xff\xff", 5), false},
        {"truncated header", std::string("e\x00\x00", 3), true},
        {"truncated payload", std::string("e\x00\x00\x00\x0a", 5) + "/run", true},
        {"empty connection", "", true},
    };
    Connection bystander = connect_daemon();  // stays served throughout
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn = connect_daemon();
        if (!c.bytes.empty()) {
            ASSERT_TRUE(conn.send_raw(c.bytes));
        }
        if (c.half_close) shutdown(conn.fd(), SHUT_WR);
        EXPECT_TRUE(conn.wait_closed(kWaitMs));
        Reply reply;
        ASSERT_EQ(bystander.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('e', "\x01"));
    }
    // A client that vanishes without closing its half first.
    {
        Connection conn = connect_daemon();
        ASSERT_TRUE(conn.send_raw(std::string("m\x00\x00\x00\x20", 5) + "/run"));
    }
    ASSERT_TRUE(bystander.send('q', {}));
    EXPECT_TRUE(bystander.wait_closed(kWaitMs));
    EXPECT_TRUE(eventually(no_connection_processes));
}

TEST_F(Served, ClientsAreServedInParallel) {
    constexpr int kClients = 8;
    std::vector<Connection> conns;
    Reply reply;
    // Every connection gets an answer while all of the earlier ones stay open:
    // each is served by a process of its own.
    for (int i = 0; i < kClients; ++i) {
        conns.push_back(connect_daemon());
        ASSERT_EQ(conns.back().call('l', {{"hadoop"}}, &reply, kWaitMs), ReadResult::kReply);
        EXPECT_EQ(reply.frame(), frame('l', "\x02"));
    }
    EXPECT_EQ(children_of(daemon().pid()).size(), static_cast<size_t>(kClients));

    for (Connection &conn : conns) {
        ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    }
    conns.clear();
    EXPECT_TRUE(eventually(no_connection_processes));
}

TEST_F(Served, CommandLineClientSendsSeveralRequestsOverOneConnection) {
    std::string client = built_program("tarn-connector-client");
    std::string made = dir_ + "/cli/made";
    CommandResult r = run_program({client, "-x", "l", "hadoop", "mkdirs", made, "0777", "e", made,
                                   "y", dir_ + "/dir/../file"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(r.out,
              "l login: status 2\n  bytes: 6c 00 00 00 01 02\n"
              "m mkdirs: status 1\n  bytes: 6d 00 00 00 01 01\n"
              "e exists: status 1\n  bytes: 65 00 00 00 01 01\n"
              "y resolvesymlink: \"/run/served/file\"\n"
              "  bytes: 79 00 00 00 11 2f 72 75 6e 2f 73 65 72 76 65 64 2f 66 69 6c 65 00\n");
    EXPECT_EQ(mode_of(made), 0777u);  // the login of the same connection set the mask to 0

    r = run_program({client, "-o", "o", dir_ + "/file"});
    EXPECT_EQ(r.out, "o open: status 1, descriptor received\nhello");

    // A failed request ends the connection; the client says so and fails
    // (whether its next request went out before the daemon closed or not).
    r = run_program({client, "p", dir_ + "/nope", "0644", "e", "/"});
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.out, "p chmod: status 0\n");
    EXPECT_NE(r.err.find("e: the daemon "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" closed the connection"), std::string::npos) << r.err;

    r = run_program({client, "m", dir_ + "/x", "07z7"});
    EXPECT_EQ(WEXITSTATUS(r.status), 2);
    EXPECT_NE(r.err.find("not an integer: \"07z7\""), std::string::npos) << r.err;
}

// The client's exit status: 0 when every request succeeded, 1 when the
// daemon answered one with a failure (the first problem decides, so a closed
// connection after it stays 1), 2 on a usage error, 3 when the exchange
// itself failed.
TEST_F(Served, CommandLineClientExitsByTheFirstProblem) {
    const std::string client = built_program("tarn-connector-client");
    const std::string d = dir_;
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"e", d + "/file", "l", "hadoop", "l", "root", "y", d, "q"}, 0},
        {{"-q", "e", d + "/file"}, 0},
        {{"-q", "e", d + "/nope"}, 1},                        // boolean false
        {{"e", d + "/nope", "e", d + "/file"}, 1},            // the connection goes on
        {{"c", d + "/file", "0644", "0", "0", "0"}, 1},       // status -17
        {{"y", d + "/nope/x"}, 1},                            // not resolved
        {{"l", "no-such-account"}, 1},                        // status 0
        {{"r", d + "/nope", d + "/x"}, 1},                    // status 2
        {{"p", d + "/nope", "0644", "e", "/", "e", "/"}, 1},  // then closed: still 1
        {{"-t", "x", "e", "/"}, 2},
        {{"--bogus", "e", "/"}, 2},
        {{"e", "/", "nosuchrequest"}, 2},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{client};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandResult r = run_program(argv);
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << r.out << r.err;
    }
    // A caller the daemon refuses: closed without a reply.
    const int refused = RunAs(kStrangerUid, kStrangerUid, [&] {
        execl(client.c_str(), client.c_str(), "-q", "e", "/", static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_EQ(refused, 3);
}

// Every descriptor the daemon and a connection process hold is close-on-exec,
// so the commands they start inherit none of them.
TEST_F(Served, DaemonDescriptorsAreCloseOnExec) {
    Connection conn = connect_daemon();
    Reply reply;
    ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    std::vector<pid_t> pids = children_of(daemon().pid());
    ASSERT_EQ(pids.size(), 1u);
    pids.push_back(daemon().pid());
    for (pid_t pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
        size_t count = 0;
        for (const auto &entry : fs::directory_iterator(dir)) {
            std::ifstream info(entry.path());
            std::string key, flags;
            while (info >> key >> flags && key != "flags:") {
            }
            EXPECT_NE(std::strtoul(flags.c_str(), nullptr, 8) & O_CLOEXEC, 0u)
                << "process " << pid << " descriptor " << entry.path().filename();
            ++count;
        }
        EXPECT_GT(count, 0u);
    }
}

// A connection process holds, in every set, only what its requests and the
// commands it runs use; the daemon itself keeps what it had.
TEST_F(Served, ConnectionProcessKeepsOnlyTheCapabilitiesItUses) {
    auto caps = [](pid_t pid) {
        std::map<std::string, uint64_t> sets;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key, value;
        while (status >> key >> value) {
            if (key.rfind("Cap", 0) == 0) sets[key] = std::stoull(value, nullptr, 16);
        }
        return sets;
    };
    auto bit = [](int cap) { return uint64_t{1} << cap; };
    const uint64_t used = bit(CAP_CHOWN) | bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) |
                          bit(CAP_FOWNER) | bit(CAP_FSETID) | bit(CAP_SETUID) | bit(CAP_SETGID) |
                          bit(CAP_SYS_ADMIN);
    const uint64_t given = caps(daemon().pid())["CapBnd:"];
    ASSERT_NE(given & bit(CAP_SETPCAP), 0u) << "the sandbox gives no CAP_SETPCAP";
    Connection conn = connect_daemon();
    Reply reply;
    ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    std::vector<pid_t> pids = children_of(daemon().pid());
    ASSERT_EQ(pids.size(), 1u);
    std::map<std::string, uint64_t> sets = caps(pids[0]);
    for (const char *set : {"CapBnd:", "CapPrm:", "CapEff:"}) {
        EXPECT_EQ(sets[set], given & used) << set << std::hex << " of " << sets[set];
    }
    EXPECT_EQ(sets["CapInh:"] & ~used, 0u);
    EXPECT_EQ(sets["CapAmb:"], 0u);
    EXPECT_EQ(caps(daemon().pid())["CapEff:"], given) << "the daemon itself keeps its set";
}

}  // namespace
