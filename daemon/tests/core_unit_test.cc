// The units of the service core that need neither root nor the sandbox: the
// integer codec and frames over a socket pair, the payload decoder, the
// request table, the request loop in a forked connection process, the
// command runner and the path operations, in a directory of their own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "daemon_harness.h"
#include "path_ops.h"
#include "payload.h"
#include "protocol.h"
#include "request_loop.h"
#include "request_table.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "wire.h"

namespace fs = std::filesystem;
using tarn::UniqueFd;
using namespace tarn::daemon;
using namespace tarn::testing;

namespace {

struct SocketPair {
    SocketPair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        a.reset(sv[0]);
        b.reset(sv[1]);
    }
    UniqueFd a, b;
};

// A new directory, by its real path (in the sandbox's scratch directory when
// there is one), removed with everything in it at the end.
struct ScratchDir {
    ScratchDir() {
        const char *base = std::getenv("SANDBOX_SCRATCH");
        std::string tmpl = std::string(base ? base : "/tmp") + "/core-unit.XXXXXX";
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        path = fs::canonical(tmpl).string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

TEST(Wire, IntegerCodecIsBigEndianAndSigned) {
    struct Case {
        int value;
        const char bytes[4];
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {258, {0, 0, 1, 2}},
        {4096, {0, 0, 0x10, 0}},
        {-1, {'\xff', '\xff', '\xff', '\xff'}},
        {INT_MAX, {0x7f, '\xff', '\xff', '\xff'}},
        {INT_MIN, {'\x80', 0, 0, 0}},
    };
    for (const Case &c : cases) {
        char buf[4];
        serialize_int(buf, c.value);
        EXPECT_EQ(std::string(buf, 4), std::string(c.bytes, 4)) << c.value;
        EXPECT_EQ(deserialize_int(c.bytes), c.value);
    }
}

TEST(Wire, FramesRoundTripAndBadLengthsAreNotRead) {
    SocketPair sp;
    std::string payload(258, 'p');
    ASSERT_TRUE(send_message(sp.a.get(), 'r', payload.data(), 258));
    char header[5];
    ASSERT_EQ(recv(sp.b.get(), header, 5, MSG_PEEK), 5);
    EXPECT_EQ(std::string(header, 5), std::string("r\0\0\x01\x02", 5));
    char letter = 0;
    std::vector<char> buffer(kMaxPayload);
    EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), 258);
    EXPECT_EQ(letter, 'r');
    EXPECT_EQ(std::string(buffer.data(), 258), payload);

    ASSERT_TRUE(send_message(sp.a.get(), 'e', nullptr, 0));
    EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), 0);
    EXPECT_EQ(letter, 'e');

    // A null buffer drops the payload.
    ASSERT_TRUE(send_message(sp.a.get(), 'e', "abc", 3));
    EXPECT_EQ(recv_message(sp.b.get(), &letter, nullptr), 0);

    // Negative and oversized lengths fail before any payload byte is taken.
    for (int length : {-1, kMaxPayload + 1, INT_MAX}) {
        char frame[5] = {'x'};
        serialize_int(frame + 1, length);
        ASSERT_EQ(write(sp.a.get(), frame, 5), 5);
        ASSERT_EQ(write(sp.a.get(), "tail", 4), 4);
        EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), -1) << length;
        char rest[4];
        EXPECT_EQ(read(sp.b.get(), rest, 4), 4);
    }

    // The largest payload is accepted.
    std::string largest(kMaxPayload, 'L');
    ASSERT_TRUE(send_message(sp.a.get(), 'e', largest.data(), kMaxPayload));
    EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), kMaxPayload);

    // A connection that ends inside a frame.
    ASSERT_EQ(write(sp.a.get(), "e\0\0\0\x09/ru", 8), 8);
    sp.a.reset();
    EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), -1);
    EXPECT_EQ(recv_message(sp.b.get(), &letter, buffer.data()), -1);
}

TEST(Wire, DescriptorMessageCarriesOneDescriptor) {
    SocketPair sp;
    UniqueFd file(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    send_fd(sp.a.get(), file.get());
    // The message is the one byte 'F' with a 20-byte control message.
    char data = 0;
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[64];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ASSERT_EQ(recvmsg(sp.b.get(), &msg, MSG_CMSG_CLOEXEC), 1);
    EXPECT_EQ(data, 'F');
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_len, 20u);
    int got;
    std::memcpy(&got, CMSG_DATA(c), sizeof got);
    UniqueFd received(got);
    struct stat a {
    }, b{};
    fstat(file.get(), &a);
    fstat(received.get(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(CMSG_NXTHDR(&msg, c), nullptr);

    send_fd(sp.a.get(), file.get());
    UniqueFd again(recv_fd(sp.b.get()));
    EXPECT_TRUE(again);
}

TEST(Payload, FieldsPastThePayloadReadAsEmptyAndZero) {
    std::vector<char> buffer(kMaxPayload + 1, 0);
    std::string sent = std::string("path", 5) + std::string("\0\0\x01\xed", 4) + "user";
    std::memcpy(buffer.data(), sent.data(), sent.size());
    Fields f = decode_fields("SISSI", buffer.data(), buffer.size());
    EXPECT_STREQ(f.str(0), "path");
    EXPECT_EQ(f.num(1), 0755);
    EXPECT_STREQ(f.str(2), "user");
    EXPECT_STREQ(f.str(3), "");
    EXPECT_EQ(f.num(4), 0);

    // A full buffer of one string: the next fields lie beyond its end.
    std::fill(buffer.begin(), buffer.end() - 1, 'z');
    f = decode_fields("SIS", buffer.data(), buffer.size());
    EXPECT_EQ(std::strlen(f.str(0)), static_cast<size_t>(kMaxPayload));
    EXPECT_EQ(f.num(1), 0);
    EXPECT_STREQ(f.str(2), "");

    // An integer straddling the end of the buffer reads the bytes beyond as 0.
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::memset(buffer.data(), 'a', kMaxPayload - 3);
    buffer[kMaxPayload - 1] = '\x7f';
    f = decode_fields("SI", buffer.data(), buffer.size());
    EXPECT_EQ(f.num(1), 0x007f0000);

    // The client's encoder writes what the decoder reads.
    std::string encoded;
    encode_field('S', {"a/b", 0}, &encoded);
    encode_field('I', {"", -2}, &encoded);
    EXPECT_EQ(encoded, std::string("a/b\0\xff\xff\xff\xfe", 8));
}

TEST(RequestTable, EveryRowIsFound) {
    for (const RequestRow &row : request_rows()) {
        EXPECT_EQ(find_request_row(row.letter), &row) << row.letter;
        EXPECT_EQ(find_request_row(std::string(row.name)), &row) << row.name;
    }
    EXPECT_EQ(find_request_row('x'), nullptr);
    EXPECT_EQ(find_request_row(std::string("x")), nullptr);
}

// Runs the request loop in a forked connection process on one end of a
// socket pair; `script` drives the other end.  Returns the process's wait
// status.
template <typename Script>
int run_connection(Script script) {
    SocketPair sp;
    pid_t pid = fork();
    if (pid == 0) {
        sp.a.reset();
        child_communication(sp.b.release());
    }
    sp.b.reset();
    tarn::client::Connection conn(std::move(sp.a));
    script(conn);
    conn = tarn::client::Connection();
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(RequestLoop, ExitStatusTellsHowTheConnectionEnded) {
    using tarn::client::ReadResult;
    using tarn::client::Reply;
    struct Case {
        const char *what;
        void (*script)(tarn::client::Connection &);
        int exit_status;
    } cases[] = {
        {"q",
         [](tarn::client::Connection &c) {
             ASSERT_TRUE(c.send('q', {}));
             EXPECT_TRUE(c.wait_closed(kWaitMs));
         },
         0},
        {"client closes", [](tarn::client::Connection &) {}, 1},
        {"failed chmod",
         [](tarn::client::Connection &c) {
             Reply r;
             ASSERT_EQ(c.call('p', {{"/run/no/such"}, {"", 0644}}, &r), ReadResult::kReply);
             EXPECT_EQ(r.payload, std::string(1, '\0'));
             EXPECT_TRUE(c.wait_closed(kWaitMs));
         },
         1},
        {"ignored letter, then e, then q",
         [](tarn::client::Connection &c) {
             ASSERT_TRUE(c.send_frame('x', "whatever"));
             Reply r;
             ASSERT_EQ(c.call('e', {{"/"}}, &r), ReadResult::kReply);
             EXPECT_EQ(r.frame(), std::string("e\0\0\0\x01\x01", 6));
             ASSERT_TRUE(c.send('q', {}));
             EXPECT_TRUE(c.wait_closed(kWaitMs));
         },
         0},
    };
    for (const Case &c : cases) {
        int status = run_connection(c.script);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << c.what;
    }
}

// The SIGCHLD bit of a "SigBlk:" line of /proc/PID/status.
bool sigchld_blocked(const std::string &status_line) {
    unsigned long long mask = std::strtoull(status_line.c_str() + 7, nullptr, 16);
    return (mask >> (SIGCHLD - 1)) & 1;
}

TEST(CommandRunner, SigchldBlockedWhileWaitingAndRestoredInTheChild) {
    const ScratchDir scratch;
    const std::string dir = scratch.path;
    std::string script = "grep '^SigBlk' /proc/$PPID/status > " + dir +
                         "/parent; grep '^SigBlk' /proc/self/status > " + dir +
                         "/child; ls -l /proc/self/fd/ > " + dir + "/fds; exit 3";
    const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
    int status = 0;
    ASSERT_EQ(run_command(argv, &status), RunOutcome::kCollected);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(sigchld_blocked(read_file(dir + "/parent")));
    EXPECT_FALSE(sigchld_blocked(read_file(dir + "/child")));
    // The mask of the caller is back as it was.
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGCHLD));

    const char *const missing[] = {"no-such-command-anywhere", nullptr};
    ASSERT_EQ(run_command(missing, &status), RunOutcome::kCollected);
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(PathOps, MkdirsWalksThePathFromItsFirstComponent) {
    const ScratchDir scratch;
    const std::string base = scratch.path;
    fs::create_directories(base + "/a");
    std::ofstream(base + "/file") << "";
    // A link the path names is followed, as the path says.
    fs::create_directory_symlink("a", base + "/ln");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(base);
    struct Case {
        std::string path;
        bool result;
        std::string made;  // a directory that must exist afterwards, or ""
    } cases[] = {
        {base + "/a/b/c", true, base + "/a/b/c"},
        {base + "/t/", true, base + "/t"},
        {base + "//u//v", true, base + "/u/v"},
        {base + "/ln/via", true, base + "/a/via"},
        {base + "/file", true, ""},  // present, if not as a directory
        {base + "/file/", true, ""},
        {base + "/file/x/y", false, ""},
        {"rel/x", true, base + "/rel/x"},  // from the working directory
        {"r/x", false, ""},                // a one-letter first name is never made
        {"a/r/x", true, base + "/a/r/x"},
        {"/", true, ""},
        {"//", true, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarn_mkdirs(c.path.c_str(), 0755), c.result) << c.path;
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.made))) << c.path;
        }
    }
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::is_regular_file(base + "/file"));
    EXPECT_FALSE(fs::exists(base + "/r"));
    EXPECT_TRUE(fs::is_symlink(base + "/ln"));
}

TEST(PathOps, ResolveAndExists) {
    const ScratchDir scratch;
    const std::string base = scratch.path;
    fs::create_directories(base + "/real");
    fs::create_symlink(base + "/real", base + "/link");
    char out[kResolvedPathBuffer];
    std::strcpy(out, "untouched");
    const std::string real = base + "/real";
    EXPECT_EQ(tarn_resolvesymlink((base + "/link/.//").c_str(), out),
              static_cast<int>(real.size()));
    EXPECT_STREQ(out, real.c_str());
    std::strcpy(out, "untouched");
    EXPECT_EQ(tarn_resolvesymlink((base + "/gone/x").c_str(), out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_TRUE(tarn_exists((base + "/link").c_str()));
    EXPECT_FALSE(tarn_exists((base + "/gone").c_str()));
    // Opening a directory gives a read-only descriptor for it.
    UniqueFd dir(tarn_open((base + "/link").c_str()));
    ASSERT_TRUE(dir);
    EXPECT_EQ(fcntl(dir.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(tarn_open((base + "/gone").c_str()), -ENOENT);
}

}  // namespace
