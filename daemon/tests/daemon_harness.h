// Helpers for tests that run the real tarn-connector-daemon in the sandbox.
#ifndef TARN_DAEMON_TESTS_DAEMON_HARNESS_H
#define TARN_DAEMON_TESTS_DAEMON_HARNESS_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarn_client.h"

namespace tarn::testing {

// How long a test waits for a reply or a closed connection: a guard against
// hangs only, never a speed check.
inline constexpr int kWaitMs = 60000;

// The path of a program built into TARN_BUILD_DIR/bin.
std::string built_program(const std::string &name);

// The daemon, started from the build as a child of the test process (so not
// a process-group leader), with the creation mask 022 and no descriptors but
// the standard ones (unless a test asks for one more).
class Daemon {
  public:
    Daemon() = default;
    ~Daemon() { stop(); }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Starts the daemon; with `as_group_leader` it is made a process-group
    // leader first.  `stdout_fd`, when not -1, becomes its standard output.
    // `args` follow the program's name on its command line.  `inherited_fd`,
    // when not -1, stays open in it at its own number, as a careless starter
    // would leave a descriptor.
    void start(bool as_group_leader = false, int stdout_fd = -1,
               const std::vector<std::string> &args = {}, int inherited_fd = -1);
    // For the next start: the listening socket `fd` is passed to the daemon
    // as a service manager passes one (descriptor 3, LISTEN_FDS=1 and
    // LISTEN_PID); and `name` is set to `value` in its environment.
    void pass_socket(int fd) { passed_fd_ = fd; }
    void set_env(const std::string &name, const std::string &value) {
        env_.emplace_back(name, value);
    }
    // Waits until the daemon's own socket accepts connections; false when
    // the daemon exited first (its status is then in exit_status()).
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
    int passed_fd_ = -1;
    std::vector<std::pair<std::string, std::string>> env_;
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

// Puts a shell script of the test's own in place of the administration
// command `name` (with tarn-command), or the stand-in back for an empty
// script.
void replace_admin_command(const std::string &name, const std::string &script);

// Scripts for kqcrsnapshot and kqdelsnapshot that copy nothing: `make`
// (shell, the name in $2) makes what the snapshot shows, `remove` takes it
// away, and the snapshot is entered in (or taken out of) the stand-in's
// state under a new id, as the stand-in's own commands do, so that the
// library knows it by name.
std::string snapshot_entering(const std::string &make);
std::string snapshot_leaving(const std::string &remove);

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

// The content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string &path);

// The permission bits of `path` itself (a symbolic link is not followed).
mode_t mode_of(const std::string &path);

// A connection to the daemon's socket; a failure to connect fails the test.
client::Connection connect_daemon();

// Request arguments: a string field and an integer field.
daemon::FieldValue S(const std::string &text);
daemon::FieldValue I(int32_t number);

// The payload bytes of a string field and of an integer field, for payloads
// built by hand.
std::string str(const std::string &text);
std::string num(int32_t number);

}  // namespace tarn::testing

#endif  // TARN_DAEMON_TESTS_DAEMON_HARNESS_H
