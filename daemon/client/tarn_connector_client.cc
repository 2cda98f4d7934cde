// tarn-connector-client: sends requests to tarn-connector-daemon over one
// connection and prints the replies.  See usage() below.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/fixed_paths.h"
#include "tarn/program_info.h"
#include "tarn_client.h"

namespace {

using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using tarn::daemon::DescriptorRule;
using tarn::daemon::FieldValue;
using tarn::daemon::find_request_row;
using tarn::daemon::ReplyKind;
using tarn::daemon::request_rows;
using tarn::daemon::RequestRow;

constexpr int kDefaultWaitSeconds = 30;

// Exit statuses.
constexpr int kSucceeded = 0;      // every request succeeded
constexpr int kRequestFailed = 1;  // the daemon answered a request with a failure
constexpr int kUsageError = 2;
constexpr int kExchangeFailed = 3;  // no connection, no reply, or a broken one

void usage(const char *program, FILE *out) {
    std::fprintf(out,
                 "Usage: %s [-i | -o] [-x] [-q] [-t SECONDS] REQUEST [ARGUMENT...] "
                 "[REQUEST [ARGUMENT...]]...\n"
                 "\n"
                 "Sends the REQUESTs, in order, to tarn-connector-daemon over one connection\n"
                 "to %s, and prints one line per reply.  A REQUEST is the\n"
                 "request's letter or its name, followed by its ARGUMENTs as listed below, one\n"
                 "per payload field; the word after them starts the next REQUEST.  Only the last\n"
                 "REQUEST may have fewer ARGUMENTs (the daemon reads the missing fields as\n"
                 "empty strings and 0).  Integer ARGUMENTs\n"
                 "take decimal, octal with a leading 0 (modes such as 0755) and hexadecimal\n"
                 "with 0x.  Every request but q is answered; after a failed request the daemon\n"
                 "closes the connection (except for e, o, y, c and C), so later requests of the\n"
                 "same run are not served.\n"
                 "\n"
                 "Options:\n"
                 "  -i          for a reply that passes a descriptor: copy standard input into\n"
                 "              the file through it\n"
                 "  -o          for a reply that passes a descriptor: print the file's content\n"
                 "              (from its current offset) to standard output\n"
                 "  -x          also print each reply's bytes, in hexadecimal\n"
                 "  -q          print no reply lines (errors still go to standard error)\n"
                 "  -t SECONDS  wait at most SECONDS for each reply (default %d; 0: no limit).\n"
                 "              The daemon ignores letters it does not serve, without a reply.\n"
                 "  -h, --help  print this help\n"
                 "  --version   print the version\n"
                 "\n"
                 "Requests:\n",
                 program, tarn::paths::kDaemonSocket, kDefaultWaitSeconds);
    for (const RequestRow &row : request_rows()) {
        std::string call = std::string(1, row.letter) + " " + row.name;
        if (*row.arguments != '\0') call += std::string(" ") + row.arguments;
        std::fprintf(out, "  %s\n      %s%s\n", call.c_str(), row.summary,
                     row.descriptor != DescriptorRule::kNone ? " (passes a descriptor)" : "");
    }
    std::fprintf(out,
                 "\n"
                 "Examples:\n"
                 "  %s l hadoop m /data/in 0755 e /data/in\n"
                 "  %s -o open /etc/hostname\n"
                 "  %s -x y /tmp/../etc\n"
                 "  %s -q e /data/in || echo missing\n"
                 "\n"
                 "Exit status: 0 when every request succeeded (status 1, for l also 2; for y a\n"
                 "resolved path); 1 when the daemon answered a request with a failure; 2 on a\n"
                 "usage error; 3 when the daemon cannot be reached, closed the connection\n"
                 "without a reply (but after q), did not answer in time or answered with a\n"
                 "broken reply, or a descriptor could not be copied through.  The first problem\n"
                 "decides: when the daemon closes the connection after a failed request, the\n"
                 "status stays 1.\n",
                 program, program, program, program);
}

struct Request {
    const RequestRow *row;
    std::vector<FieldValue> arguments;
};

const RequestRow *request_named(const std::string &word) {
    if (word.size() == 1) return find_request_row(word[0]);
    return find_request_row(word);
}

// Splits the words after the options into requests.
bool parse_requests(int argc, char **argv, std::vector<Request> *requests, std::string *error) {
    int i = 0;
    while (i < argc) {
        const RequestRow *row = request_named(argv[i]);
        if (row == nullptr) {
            *error = std::string("unknown request \"") + argv[i] + "\"";
            return false;
        }
        ++i;
        size_t nfields = std::strlen(row->fields);
        std::vector<std::string> words;
        while (i < argc && words.size() < nfields) words.push_back(argv[i++]);
        Request request{row, {}};
        if (!tarn::client::parse_arguments(*row, words, &request.arguments, error)) return false;
        requests->push_back(std::move(request));
    }
    if (requests->empty()) {
        *error = "no request given";
        return false;
    }
    return true;
}

bool copy(int from, int to) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(from, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, chunk + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

struct Options {
    bool write_stdin = false;
    bool print_file = false;
    bool hex = false;
    bool quiet = false;
    int wait_ms = kDefaultWaitSeconds * 1000;
};

// Sends the requests in order over `conn` and prints the replies; the exit
// status.
int run(const char *program, const Options &opt, Connection &conn,
        const std::vector<Request> &requests) {
    int status = kSucceeded;
    // The first problem decides the status; later ones follow from it.
    auto fail = [&status](int why) {
        if (status == kSucceeded) status = why;
        return status;
    };
    for (const Request &request : requests) {
        const RequestRow &row = *request.row;
        if (!conn.send(row.letter, request.arguments)) {
            if (errno == EPIPE || errno == ECONNRESET) {
                std::fprintf(stderr, "%s: %c: the daemon has closed the connection\n", program,
                             row.letter);
            } else {
                std::fprintf(stderr, "%s: cannot send %c: %s\n", program, row.letter,
                             std::strerror(errno));
            }
            return fail(kExchangeFailed);
        }
        if (row.reply == ReplyKind::kNone) {
            bool closed = conn.wait_closed();
            if (!opt.quiet)
                std::printf("%c %s: %s\n", row.letter, row.name,
                            closed ? "connection closed" : "unexpected data");
            std::fflush(stdout);
            return closed ? status : fail(kExchangeFailed);
        }
        Reply reply;
        switch (conn.read_reply(row.letter, &reply, opt.wait_ms)) {
            case ReadResult::kReply:
                break;
            case ReadResult::kClosed:
                std::fprintf(stderr, "%s: %c: the daemon closed the connection without a reply\n",
                             program, row.letter);
                return fail(kExchangeFailed);
            case ReadResult::kTimeout:
                std::fprintf(stderr, "%s: %c: no reply (the daemon does not serve this request?)\n",
                             program, row.letter);
                return fail(kExchangeFailed);
            case ReadResult::kError:
                std::fprintf(stderr, "%s: %c: broken reply: %s\n", program, row.letter,
                             std::strerror(errno));
                return fail(kExchangeFailed);
        }
        if (!opt.quiet) {
            std::printf("%s\n", tarn::client::describe_reply(row, reply).c_str());
            if (opt.hex)
                std::printf("  bytes: %s\n", tarn::client::hex_bytes(reply.frame()).c_str());
        }
        std::fflush(stdout);
        if (!reply.succeeded(row)) fail(kRequestFailed);
        if (reply.descriptor && (opt.write_stdin || opt.print_file)) {
            bool ok = opt.write_stdin ? copy(STDIN_FILENO, reply.descriptor.get())
                                      : copy(reply.descriptor.get(), STDOUT_FILENO);
            if (!ok) {
                std::fprintf(stderr, "%s: %c: copying through the descriptor: %s\n", program,
                             row.letter, std::strerror(errno));
                return fail(kExchangeFailed);
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    int c;
    // "+": options end at the first request, so arguments may begin with '-'.
    while ((c = getopt_long(argc, argv, "+ioxqt:h", tarn::kInfoOptions, nullptr)) != -1) {
        switch (c) {
            case 'i':
                opt.write_stdin = true;
                break;
            case 'o':
                opt.print_file = true;
                break;
            case 'x':
                opt.hex = true;
                break;
            case 'q':
                opt.quiet = true;
                break;
            case 't': {
                char *end = nullptr;
                long seconds = std::strtol(optarg, &end, 10);
                if (*optarg == '\0' || *end != '\0' || seconds < 0 || seconds > 86400) {
                    std::fprintf(stderr, "%s: -t wants seconds from 0 to 86400\n", argv[0]);
                    return kUsageError;
                }
                opt.wait_ms = seconds == 0 ? -1 : static_cast<int>(seconds * 1000);
                break;
            }
            case 'h':
            case tarn::kHelpOption:
                usage(argv[0], stdout);
                return kSucceeded;
            case tarn::kVersionOption:
                tarn::print_version("tarn-connector-client");
                return kSucceeded;
            default:
                usage(argv[0], stderr);
                return kUsageError;
        }
    }
    if (opt.write_stdin && opt.print_file) {
        std::fprintf(stderr, "%s: -i and -o exclude each other\n", argv[0]);
        return kUsageError;
    }
    std::vector<Request> requests;
    std::string error;
    if (!parse_requests(argc - optind, argv + optind, &requests, &error)) {
        std::fprintf(stderr, "%s: %s (see -h)\n", argv[0], error.c_str());
        return kUsageError;
    }
    Connection conn = Connection::open();
    if (!conn.valid()) {
        std::fprintf(stderr, "%s: cannot connect to %s: %s\n", argv[0], tarn::paths::kDaemonSocket,
                     std::strerror(errno));
        return kExchangeFailed;
    }
    return run(argv[0], opt, conn, requests);
}
