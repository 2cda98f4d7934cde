// Helpers for tests that run the real tarn-connector-daemon in the sandbox.
#ifndef TARN_DAEMON_TESTS_DAEMON_HARNESS_H
#define TARN_DAEMON_TESTS_DAEMON_HARNESS_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::testing {

// The path of a program built into TARN_BUILD_DIR/bin.
std::string built_program(const std::string &name);

// The daemon, started from the build as a child of the test process (so not
// a process-group leader), with the creation mask 022 and no descriptors but
// the standard ones.
class Daemon {
  public:
    Daemon() = default;
    ~Daemon() { stop(); }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Starts the daemon; with `as_group_leader` it is made a process-group
    // leader first.  `stdout_fd`, when not -1, becomes its standard output.
    void start(bool as_group_leader = false, int stdout_fd = -1);
    // Waits until the socket accepts connections; false when the daemon
    // exited first (its status is then in exit_status()).
    bool wait_ready();
    // Waits for the daemon to exit by itself; its wait status.
    int wait_exit();
    // Kills the daemon and collects it.
    void stop();

    pid_t pid() const { return pid_; }
    const std::string &program() const { return program_; }
    int exit_status() const { return status_; }

  private:
    std::string program_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A test suite served by one daemon, started before the suite's first test
// and stopped after its last.  Each test begins once every connection
// process of the tests before it has ended and been collected.
class DaemonSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static Daemon &daemon() { return *daemon_; }
    // Every connection process has ended and been collected.
    static bool no_connection_processes();

  private:
    static std::unique_ptr<Daemon> daemon_;
};

struct CommandResult {
    int status = -1;  // wait status
    std::string out;
    std::string err;
};

// Runs `argv` to its end with its output captured.
CommandResult run_program(const std::vector<std::string> &argv);

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid);
// The processes of the namespace that are zombies.
std::vector<pid_t> zombies();
// Waits until `done()` holds, polling; false when it still fails after a
// generous bound (a safety net against hangs, not a speed check).
bool eventually(const std::function<bool()> &done);

// The lines of the sandbox's system log ($SANDBOX_SYSLOG).
std::vector<std::string> syslog_lines();

// Appends `line` and a newline to the file at `path`.
void append_line(const std::string &path, const std::string &line);

}  // namespace tarn::testing

#endif  // TARN_DAEMON_TESTS_DAEMON_HARNESS_H
