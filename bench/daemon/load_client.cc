// load_client: drives a server of the daemon's protocol with `e` requests
// (or `p` requests, which change the file system) from several clients at
// once, checks every reply byte for byte, and reports the rates and
// latencies.
//
// Usage: load_client SOCKET [-c CLIENTS] [-n CONNECTIONS] [-r REQUESTS]
//                           [-p PATH] [-e 0|1] [-m MODE]
//   -c  clients (threads) working at once (default 8)
//   -n  connections each client makes, one after another (default 500)
//   -r  requests on each connection (default 1)
//   -p  the path the requests ask about (default /)
//   -e  the status byte every reply must carry (default 1: the path exists)
//   -m  send `p` requests setting the mode MODE (octal) of the path instead
//       of `e` requests
//
// Prints one line of name=value pairs: the totals, the wall time, requests/s,
// connections/s and the 50th and 99th percentile of the latency of one
// request in microseconds (for a connection's first request, from the start
// of connect).  Exits 1 when any reply differs from the expected bytes or a
// connection fails, 2 on a usage error.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    const char *socket = nullptr;
    int clients = 8;
    int connections = 500;
    int requests = 1;
    std::string path = "/";
    char expect = 1;
    char letter = 'e';
};

struct ClientResult {
    std::vector<uint32_t> latencyUs;
    long failures = 0;
};

bool ReadFully(int fd, char *buf, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, buf, n);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

int Connect(const char *path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void RunClient(const Options &o, const std::string &frame, ClientResult *out) {
    const char want[6] = {o.letter, 0, 0, 0, 1, o.expect};
    out->latencyUs.reserve(static_cast<size_t>(o.connections) * static_cast<size_t>(o.requests));
    for (int c = 0; c < o.connections; ++c) {
        Clock::time_point start = Clock::now();
        const int fd = Connect(o.socket);
        if (fd < 0) {
            ++out->failures;
            continue;
        }
        for (int r = 0; r < o.requests; ++r) {
            char reply[6];
            if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
                !ReadFully(fd, reply, sizeof reply) || std::memcmp(reply, want, sizeof want) != 0) {
                ++out->failures;
                break;
            }
            const Clock::time_point end = Clock::now();
            out->latencyUs.push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
            start = end;
        }
        close(fd);
    }
}

bool ParseInt(const char *s, int *v) {
    char *end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || n < 0 || n > 1000000000) return false;
    *v = static_cast<int>(n);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: load_client SOCKET [-c CLIENTS] [-n CONNECTIONS] [-r REQUESTS] "
                 "[-p PATH] [-e 0|1] [-m MODE]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    int opt;
    int expect = 1;
    long mode = -1;
    while ((opt = getopt(argc, argv, "c:n:r:p:e:m:")) != -1) {
        bool ok = true;
        switch (opt) {
            case 'c':
                ok = ParseInt(optarg, &o.clients) && o.clients > 0;
                break;
            case 'n':
                ok = ParseInt(optarg, &o.connections);
                break;
            case 'r':
                ok = ParseInt(optarg, &o.requests) && o.requests > 0;
                break;
            case 'p':
                o.path = optarg;
                break;
            case 'e':
                ok = ParseInt(optarg, &expect) && expect <= 1;
                break;
            case 'm': {
                char *end = nullptr;
                mode = std::strtol(optarg, &end, 8);
                ok = end != optarg && *end == '\0' && mode >= 0 && mode <= 07777;
                break;
            }
            default:
                ok = false;
        }
        if (!ok) return Usage();
    }
    if (optind + 1 != argc) return Usage();
    o.socket = argv[optind];
    o.expect = static_cast<char>(expect);

    // The request frame: the letter, the length, the path and its zero byte,
    // and for `p` the mode, most significant byte first.
    if (mode >= 0) o.letter = 'p';
    const uint32_t len = static_cast<uint32_t>(o.path.size() + 1 + (mode >= 0 ? 4 : 0));
    std::string frame = {o.letter, static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                         static_cast<char>(len >> 8), static_cast<char>(len)};
    frame.append(o.path.c_str(), o.path.size() + 1);
    if (mode >= 0) frame += {0, 0, static_cast<char>(mode >> 8), static_cast<char>(mode)};

    std::vector<ClientResult> results(static_cast<size_t>(o.clients));
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (auto &r : results) threads.emplace_back(RunClient, std::cref(o), std::cref(frame), &r);
    for (auto &t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<uint32_t> all;
    long failures = 0;
    for (auto &r : results) {
        all.insert(all.end(), r.latencyUs.begin(), r.latencyUs.end());
        failures += r.failures;
    }
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        return all.empty() ? 0u
                           : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
    };
    const long conns = static_cast<long>(o.clients) * o.connections;
    std::printf(
        "clients=%d connections=%ld requests=%zu failures=%ld seconds=%.4f requests_per_s=%.0f "
        "connections_per_s=%.0f p50_us=%u p99_us=%u\n",
        o.clients, conns, all.size(), failures, seconds, all.size() / seconds, conns / seconds,
        pct(0.50), pct(0.99));
    return failures == 0 ? 0 : 1;
}
