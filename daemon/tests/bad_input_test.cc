// Bad input through the real daemon, request by request of the table: fields
// missing, empty, overlong and binary; negative, zero and huge lengths; paths
// through symbolic links, named pipes, sockets and device nodes.  Every
// request gets the reply its row defines (or none, for rows that are not
// served), the connection goes on or ends as the row's rule says, and nothing
// crashes, hangs or leaks.  Runs in the sandbox with a stand-in tarn file
// system at /var/tarn/fs0, where the fixtures live.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "protocol.h"
#include "request_table.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "wire.h"

namespace fs = std::filesystem;
using tarn::UniqueFd;
using tarn::client::Connection;
using tarn::client::ReadResult;
using ClientReply = tarn::client::Reply;
using namespace tarn::testing;
using namespace tarn::daemon;

namespace {

const std::string kRoot = "/var/tarn/fs0/bad";

// The entries every case starts from, of every kind a path can name.
void make_fixture(const std::string &dir) {
    fs::remove_all(dir);
    fs::create_directories(dir + "/dir/sub");
    std::ofstream(dir + "/file") << "content";
    fs::create_symlink(dir + "/file", dir + "/link");
    fs::create_symlink(dir + "/gone", dir + "/dangling");
    fs::create_symlink(dir + "/loop", dir + "/loop");
    // A way out of the tree, to a directory that must stay as it is.
    fs::create_directories(kRoot + "/outside");
    std::ofstream(kRoot + "/outside/keep") << "keep";
    fs::create_symlink(kRoot + "/outside", dir + "/dir/out");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // A socket file: bound once, the file stays after the descriptor closes.
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/socket";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
}

size_t open_descriptors(pid_t pid) {
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

std::string frame_with_length(char letter, int32_t length, const std::string &payload) {
    char header[kFrameHeaderSize];
    header[0] = letter;
    serialize_int(header + 1, length);
    return std::string(header, sizeof header) + payload;
}

// What a field gets in a case: the words of a request's argument list say
// what each field is.
enum class Word { kPath, kSecondPath, kName, kAccount, kNumber };

std::vector<Word> words_of(const RequestRow &shape) {
    std::vector<Word> words;
    std::istringstream in(shape.arguments);
    std::string w;
    bool seen_path = false;
    while (in >> w) {
        if (w == "PATH" || w == "DIR" || w == "SOURCE" || w == "TARGET") {
            words.push_back(seen_path ? Word::kSecondPath : Word::kPath);
            seen_path = true;
        } else if (w == "DESTINATION" || w == "LINKPATH") {
            words.push_back(Word::kSecondPath);
        } else if (w == "USER" || w == "GROUP") {
            words.push_back(Word::kAccount);
        } else if (w == "SNAPSHOT" || w == "LINK" || w == "OLDLINK" || w == "NEWLINK") {
            words.push_back(Word::kName);
        } else {
            words.push_back(Word::kNumber);
        }
    }
    return words;
}

std::string encode(const RequestRow &shape, const std::vector<std::string> &strings,
                   const std::vector<int32_t> &numbers) {
    std::string payload;
    for (size_t i = 0; shape.fields[i] != '\0'; ++i) {
        encode_field(shape.fields[i], {strings[i], numbers[i]}, &payload);
    }
    return payload;
}

struct Variant {
    std::string what;
    std::string bytes;  // the whole frame
    bool refused;       // the frame itself is refused: the connection just ends
};

// Every variant of one request's frame, built inside `dir`.
std::vector<Variant> variants_of(const RequestRow &shape, const std::string &dir) {
    const char letter = shape.letter;
    const std::vector<Word> words = words_of(shape);
    const size_t n = words.size();
    // A payload made of one value per field, by word.
    auto payload_of = [&](const std::string &path, const std::string &name,
                          const std::string &account, int32_t number) {
        std::vector<std::string> s(n);
        std::vector<int32_t> i(n, number);
        for (size_t k = 0; k < n; ++k) {
            switch (words[k]) {
                case Word::kPath:
                    s[k] = path;
                    break;
                case Word::kSecondPath:
                    s[k] = path.empty() ? path : dir + "/second";
                    break;
                case Word::kName:
                    s[k] = name;
                    break;
                case Word::kAccount:
                    s[k] = account;
                    break;
                case Word::kNumber:
                    break;
            }
        }
        return encode(shape, s, i);
    };
    std::string binary;
    for (int b = 1; b < 256; ++b) binary.push_back(static_cast<char>(b == '/' ? 1 : b));
    // The first path as long as the payload allows: with the other fields
    // and its zero byte, exactly 4096 bytes.
    const size_t others = payload_of("x", "n", "root", 0644).size() - 2;
    std::string overlong = dir + "/";
    while (overlong.size() + others < kMaxPayload - 1) overlong += "long/";
    overlong.resize(kMaxPayload - 1 - others);

    std::vector<Variant> v = {
        {"missing fields", frame_with_length(letter, 0, ""), false},
        {"empty fields", "", false},
        {"overlong first field", "", false},
        {"4096 bytes, no zero byte", "", false},
        {"binary fields, numbers -1", "", false},
        {"numbers INT_MIN", "", false},
        {"numbers INT_MAX", "", false},
        {"negative length", frame_with_length(letter, -1, "x"), true},
        {"length INT_MIN", frame_with_length(letter, INT_MIN, ""), true},
        {"length 4097", frame_with_length(letter, kMaxPayload + 1, std::string(10, 'a')), true},
        {"length INT_MAX", frame_with_length(letter, INT_MAX, std::string(10, 'a')), true},
    };
    auto framed = [letter](const std::string &payload) {
        return encode_frame(letter, payload.data(), static_cast<int>(payload.size()));
    };
    v[1].bytes = framed(payload_of("", "", "", 0));
    v[2].bytes = framed(payload_of(overlong, "n", "root", 0644));
    if (!words.empty() && words[0] == Word::kPath) {
        EXPECT_EQ(v[2].bytes.size(), static_cast<size_t>(kFrameHeaderSize + kMaxPayload));
    }
    v[3].bytes = framed(std::string(kMaxPayload, 'z'));
    v[4].bytes = framed(payload_of(dir + "/" + binary, binary, binary, -1));
    v[5].bytes = framed(payload_of(dir + "/file", "n", "root", INT_MIN));
    v[6].bytes = framed(payload_of(dir + "/file", "n", "root", INT_MAX));
    for (const char *entry : {"dir", "link", "dangling", "loop", "fifo", "socket", "null",
                              "dir/out", "link/x", "fifo/x"}) {
        v.push_back({std::string("path ") + entry,
                     framed(payload_of(dir + "/" + entry, "n", "root", 0644)), false});
    }
    return v;
}

// A connection still served: `e` of "/" answers 1.
void expect_served(Connection &conn) {
    ClientReply reply;
    ASSERT_EQ(conn.call('e', {{"/"}}, &reply, kWaitMs), ReadResult::kReply);
    EXPECT_EQ(reply.frame(), encode_frame('e', "\x01", 1));
}

// A field list of the largest length need not end in a zero byte: the
// decoder stops at its bound before it reads the next character (found by
// AddressSanitizer when the checks stood the other way round).
TEST(Payload, FieldListIsReadOnlyUpToItsBound) {
    std::vector<char> buffer(kMaxPayload + 1, 0);
    const std::string sent = std::string("a\0b\0", 4) + std::string("\0\0\0\x07", 4);
    std::memcpy(buffer.data(), sent.data(), sent.size());
    auto list = std::make_unique<char[]>(kMaxFields);  // exactly kMaxFields, no zero byte
    std::memset(list.get(), 'S', kMaxFields);
    list[2] = 'I';
    const Fields f = decode_fields(list.get(), buffer.data(), buffer.size());
    EXPECT_STREQ(f.str(0), "a");
    EXPECT_STREQ(f.str(1), "b");
    EXPECT_EQ(f.num(2), 7);
    EXPECT_STREQ(f.str(kMaxFields - 1), "");
}

class BadInput : public DaemonSuite {};

// `e` on a named pipe answers at once (it used to wait for a writer for
// ever), and so do the requests that open what a path names.
TEST_F(BadInput, NamedPipesAnswerAtOnce) {
    const std::string dir = kRoot + "/fifo";
    make_fixture(dir);
    if (HasFatalFailure()) return;
    Connection conn = Connection::open();
    ASSERT_TRUE(conn.valid());
    expect_served(conn);  // the connection process is running
    struct Case {
        char letter;
        std::vector<FieldValue> arguments;
        std::string reply;  // the reply frame's payload
    } cases[] = {
        {'e', {{dir + "/fifo"}}, "\x01"},
        {'e', {{dir + "/socket"}}, std::string(1, '\0')},
        // No reader: refused with ENXIO instead of waiting for one.
        {'c',
         {{dir + "/fifo"}, {"", 0644}, {"", 0}, {"", 1}, {"", 0}},
         std::string(1, static_cast<char>(-ENXIO))},
        {'o', {{dir + "/fifo"}}, "\x01"},
        // The daemon keeps its copy of an appended file open, and so is a
        // reader of the pipe from here on.
        {'a', {{dir + "/fifo"}}, "\x01"},
        {'c', {{dir + "/fifo"}, {"", 0644}, {"", 0}, {"", 1}, {"", 0}}, "\x01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + c.arguments[0].text);
        ClientReply reply;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(conn.call(c.letter, c.arguments, &reply, 1000), ReadResult::kReply);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(reply.payload, c.reply);
        if (c.letter != 'e' && c.reply == "\x01") {
            ASSERT_TRUE(reply.descriptor);
            // The descriptor passed blocks as an ordinary one does.
            EXPECT_EQ(fcntl(reply.descriptor.get(), F_GETFL) & O_NONBLOCK, 0);
        }
    }
    expect_served(conn);
}

TEST_F(BadInput, EveryRequestGetsItsDefinedReply) {
    const size_t daemon_fds = open_descriptors(daemon().pid());
    // An empty directory for the snapshot requests makes nothing, so no
    // "/.snapshot" (the sandbox shares "/" with the host, where a run of
    // another build may have left one).
    const bool had_root_snapshot = fs::exists(fs::symlink_status("/.snapshot"));
    int n = 0;
    for (const RequestRow &r : request_rows()) {
        const RequestRow *row = &r, *shape = &r;
        const std::string dir = kRoot + "/" + std::to_string(n++);
        for (const Variant &v : variants_of(*shape, dir)) {
            SCOPED_TRACE(std::string(1, row->letter) + ": " + v.what);
            make_fixture(dir);
            if (HasFatalFailure()) return;
            Connection conn = Connection::open();
            ASSERT_TRUE(conn.valid());
            ASSERT_TRUE(conn.send_raw(v.bytes));
            if (v.refused || row->loop == LoopRule::kQuit) {
                EXPECT_TRUE(conn.wait_closed(kWaitMs));
                continue;
            }
            if (request_handler(*row) == nullptr) {  // not served: ignored like a letter outside
                expect_served(conn);
                continue;
            }
            ClientReply reply;
            ASSERT_EQ(conn.read_reply(row->letter, &reply, kWaitMs), ReadResult::kReply);
            EXPECT_EQ(reply.letter, row->letter);
            int status = 1;
            if (shape->reply == ReplyKind::kText) {
                ASSERT_FALSE(reply.payload.empty());
                EXPECT_EQ(reply.payload.find('\0'), reply.payload.size() - 1);
            } else {
                ASSERT_EQ(reply.payload.size(), 1u);
                status = reply.status(*shape);
                // A descriptor comes with status 1, and only then.
                EXPECT_EQ(reply.descriptor.valid(),
                          shape->descriptor != DescriptorRule::kNone && status == 1);
            }
            if (loop_goes_on(row->loop, status)) {
                expect_served(conn);
            } else {
                EXPECT_TRUE(conn.wait_closed(kWaitMs));
            }
        }
    }
    // Every connection process has ended, none is left a zombie, and the
    // daemon holds what it held before.
    EXPECT_TRUE(eventually(no_connection_processes));
    EXPECT_TRUE(zombies().empty());
    EXPECT_EQ(open_descriptors(daemon().pid()), daemon_fds);
    // Nothing was made outside the fixtures.
    EXPECT_FALSE(fs::exists("/long"));
    EXPECT_FALSE(fs::exists("/second"));
    if (!had_root_snapshot) {
        EXPECT_FALSE(fs::exists(fs::symlink_status("/.snapshot")));
    }
    EXPECT_TRUE(fs::exists(kRoot + "/outside/keep"));
}

}  // namespace
