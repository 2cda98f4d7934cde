// tarn-load-client: drives the running daemon with many clients at once and
// with clients that misbehave, checking every reply byte for byte.
//
// Usage: tarn-load-client TREE CLIENTS REQUESTS ACCOUNT
//
// CLIENTS threads each open one connection and make REQUESTS requests in
// rounds of eight below TREE/<client>: make a directory, create a file there
// (the descriptor passed is written through), append to it (the appended
// text is read back through the descriptor), test its existence, rename it,
// give it to ACCOUNT (checked with stat), resolve it through "..", delete the
// directory recursively.  Meanwhile misbehaving clients come and go: clients
// killed at random points inside a frame and while a descriptor is on its
// way, a client at its descriptor limit when a descriptor arrives, and a
// client that connects and never sends (held until the end).
//
// Prints "requests N" and "errors E" (a reply that differs from the expected
// bytes, a descriptor missing or wrong, a misbehaving client that saw
// something it should not); the status is 0 when E is 0.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "wire.h"

using tarn::UniqueFd;
using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using tarn::daemon::encode_field;
using tarn::daemon::encode_frame;
using tarn::daemon::FieldValue;

namespace {

constexpr int kWaitMs = 120000;  // a guard against hangs only

std::atomic<long> requests{0};
std::atomic<long> errors{0};
std::atomic<long> killed{0};
std::atomic<long> at_limit{0};

void error(const std::string &what) {
    if (errors.fetch_add(1) < 20) std::fprintf(stderr, "load: %s\n", what.c_str());
}

std::string status_frame(char letter, int status) {
    const char byte = static_cast<char>(status);
    return encode_frame(letter, &byte, 1);
}

// One request and its check against the expected reply frame; the reply
// (with any descriptor) is left in `reply`.
bool expect(Connection &conn, char letter, const std::vector<FieldValue> &args,
            const std::string &expected, Reply *reply) {
    ++requests;
    const ReadResult r = conn.call(letter, args, reply, kWaitMs);
    if (r != ReadResult::kReply) {
        error(std::string("no reply to ") + letter + " " + args[0].text);
        return false;
    }
    if (reply->frame() != expected) {
        error(std::string("reply to ") + letter + " " + args[0].text + ": " +
              tarn::client::hex_bytes(reply->frame()) + ", expected " +
              tarn::client::hex_bytes(expected));
        return false;
    }
    return true;
}

std::string read_back(int fd) {
    std::string out;
    char chunk[256];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
        out.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// One well-behaved client: `count` requests below `dir`.
void client(const std::string &dir, int count, uid_t uid, const std::string &account) {
    Connection conn = Connection::open();
    if (!conn.valid()) {
        error("cannot connect: " + std::string(std::strerror(errno)));
        return;
    }
    Reply r;
    for (int i = 0; i < count; i += 8) {
        const std::string d = dir + "/d" + std::to_string(i), f = d + "/f", g = d + "/g";
        const std::string text = "data " + dir + " " + std::to_string(i);
        const int left = count - i;
        if (!expect(conn, 'm', {{d}, {"", 0755}}, status_frame('m', 1), &r)) return;
        if (left > 1 && expect(conn, 'c', {{f}, {"", 0644}, {"", 0}, {"", 0}, {"", 0}},
                               status_frame('c', 1), &r)) {
            if (!r.descriptor || write(r.descriptor.get(), text.data(), text.size()) !=
                                     static_cast<ssize_t>(text.size()))
                error("create: no descriptor to write through for " + f);
        }
        if (left > 2 && expect(conn, 'a', {{f}}, status_frame('a', 1), &r)) {
            if (!r.descriptor || write(r.descriptor.get(), "+", 1) != 1 ||
                read_back(r.descriptor.get()) != text + "+")
                error("append: descriptor does not reach " + f);
        }
        if (left > 3) expect(conn, 'e', {{f}}, status_frame('e', 1), &r);
        if (left > 4) expect(conn, 'r', {{f}, {g}}, status_frame('r', 1), &r);
        if (left > 5 && expect(conn, 'n', {{g}, {account}, {account}}, status_frame('n', 1), &r)) {
            struct stat st {};
            if (stat(g.c_str(), &st) != 0 || st.st_uid != uid) error("chown: not given " + g);
        }
        if (left > 6) {
            const std::string canonical = g + '\0';
            expect(conn, 'y', {{d + "/../d" + std::to_string(i) + "/g"}},
                   encode_frame('y', canonical.data(), static_cast<int>(canonical.size())), &r);
        }
        if (left > 7) expect(conn, 'd', {{d}, {"", 1}}, status_frame('d', 1), &r);
    }
    conn.send('q', {});
}

// A client process that sends `bytes` and is killed before it reads
// anything: inside a frame, or while the reply and descriptor are on the way.
void killed_client(const std::string &bytes) {
    const pid_t pid = fork();
    if (pid < 0) return error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        close_range(3, ~0U, 0);  // no copies of the other clients' connections
        Connection conn = Connection::open();
        if (conn.valid()) conn.send_raw(bytes);
        pause();
        _exit(0);
    }
    usleep(static_cast<useconds_t>(std::rand() % 3000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++killed;
}

// A client with no free descriptor when the daemon passes one: the
// descriptor is dropped by the kernel (MSG_CTRUNC), the client still gets its
// reply and its connection stays served.
void client_at_descriptor_limit(const std::string &file) {
    const pid_t pid = fork();
    if (pid < 0) return error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        close_range(3, ~0U, 0);
        Connection conn = Connection::open();
        if (!conn.valid() || !conn.send('o', {{file}})) _exit(1);
        // Every descriptor number below the limit is taken.
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(conn.fd() + 1);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
        char reply[6];
        if (read(conn.fd(), reply, sizeof reply) != 6 ||
            std::string(reply, 6) != status_frame('o', 1))
            _exit(3);
        char data = 0;
        iovec iov{&data, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(conn.fd(), &msg, MSG_CMSG_CLOEXEC) != 1 || data != 'F') _exit(4);
        if ((msg.msg_flags & MSG_CTRUNC) == 0) _exit(5);
        Reply r;
        if (conn.call('e', {{"/"}}, &r, kWaitMs) != ReadResult::kReply ||
            r.frame() != status_frame('e', 1))
            _exit(6);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ++at_limit;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        error("client at its descriptor limit: status " + std::to_string(status));
}

// The misbehaving clients, one after another until `done`.
void misbehave(const std::string &tree, const std::atomic<bool> &done) {
    const std::string file = tree + "/fixed";
    std::string create;
    encode_field('S', {tree + "/killed"}, &create);
    for (int32_t n : {0644, 0, 1, 0}) encode_field('I', {"", n}, &create);
    const std::string frames[] = {
        encode_frame('c', create.data(), static_cast<int>(create.size())),
        encode_frame('o', (file + '\0').data(), static_cast<int>(file.size() + 1)),
        encode_frame('a', (file + '\0').data(), static_cast<int>(file.size() + 1)),
    };
    for (int round = 0; !done.load(); ++round) {
        const std::string &whole = frames[round % 3];
        // Cut anywhere from inside the header to the whole frame (then the
        // kill lands while the reply and descriptor are on their way).
        killed_client(whole.substr(0, 1 + static_cast<size_t>(std::rand()) % whole.size()));
        if (round % 10 == 0) client_at_descriptor_limit(file);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tarn-load-client TREE CLIENTS REQUESTS ACCOUNT\n");
        return 2;
    }
    const std::string tree = argv[1];
    const int clients = std::atoi(argv[2]), count = std::atoi(argv[3]);
    const passwd *pw = getpwnam(argv[4]);
    if (pw == nullptr || clients <= 0 || count <= 0) {
        std::fprintf(stderr, "tarn-load-client: bad arguments\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::srand(static_cast<unsigned>(getpid()));
    if (mkdir(tree.c_str(), 0755) != 0 && errno != EEXIST) return 2;
    {
        UniqueFd fixed(open((tree + "/fixed").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        if (!fixed) return 2;
    }
    Connection idle = Connection::open();  // connects and never sends
    if (!idle.valid()) error("idle client cannot connect");

    std::atomic<bool> done{false};
    std::thread faults(misbehave, tree, std::cref(done));
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
        const std::string dir = tree + "/c" + std::to_string(k);
        if (mkdir(dir.c_str(), 0755) != 0) error("mkdir " + dir);
        threads.emplace_back(client, dir, count, pw->pw_uid, std::string(pw->pw_name));
    }
    for (std::thread &t : threads) t.join();
    done = true;
    faults.join();
    // The idle client is still served after all that.
    Reply r;
    if (idle.call('e', {{tree}}, &r, kWaitMs) != ReadResult::kReply ||
        r.frame() != status_frame('e', 1))
        error("idle client not served at the end");
    idle.send('q', {});
    std::printf("killed clients %ld, clients at their descriptor limit %ld, idle clients 1\n",
                killed.load(), at_limit.load());
    std::printf("requests %ld\nerrors %ld\n", requests.load(), errors.load());
    return errors.load() == 0 ? 0 : 1;
}
