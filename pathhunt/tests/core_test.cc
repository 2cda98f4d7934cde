// Unit tests of the pieces of pathhunt that need neither the client library
// nor a tree: number parsing, line formatting, the output buffer and the
// inode set's bulk loading.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inode_set.h"
#include "output.h"

namespace {

TEST(ParseLongLong, ReadsLikeScanfLld) {
    struct Case {
        const char *text;
        bool ok;
        long long value;
        size_t used;
    } cases[] = {
        {"123", true, 123, 3},
        {"123abc", true, 123, 3},
        {"  \t\n42 7", true, 42, 6},
        {"+5", true, 5, 2},
        {"-5", true, -5, 2},
        {"0009", true, 9, 4},
        {"9223372036854775807", true, LLONG_MAX, 19},
        {"9223372036854775808", true, LLONG_MAX, 19},
        {"99999999999999999999999", true, LLONG_MAX, 23},
        {"-9223372036854775808", true, LLONG_MIN, 20},
        {"-99999999999999999999999", true, LLONG_MIN, 24},
        {"", false, 0, 0},
        {"-", false, 0, 0},
        {" - 5", false, 0, 0},
        {"abc", false, 0, 0},
        {"0x10", true, 0, 1},
    };
    for (const Case &c : cases) {
        long long v = 0;
        const char *end = ParseLongLong(c.text, &v);
        ASSERT_EQ(end != nullptr, c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
        // glibc agrees on every case that parses.
        long long expected = 0;
        ASSERT_EQ(sscanf(c.text, "%lld", &expected), 1) << c.text;
        EXPECT_EQ(v, expected) << c.text;
    }
}

TEST(LineFormat, MatchesPrintf) {
    const uint64_t inodes[] = {0, 5, 1234567890, 12345678901ULL, UINT64_MAX};
    const int snaps[] = {0, 7, -1, 1234567890, INT_MIN, INT_MAX};
    for (uint64_t ino : inodes) {
        for (int snap : snaps) {
            char got[kMaxNumberColumns];
            char *end = PutInodeColumns(got, ino, snap);
            char want[128];
            snprintf(want, sizeof want, "%10llu\t%10d\t", static_cast<unsigned long long>(ino),
                     snap);
            EXPECT_EQ(std::string(got, static_cast<size_t>(end - got)), want);
        }
    }
    const uint64_t gens[] = {0, 1, 0xABCDEF, 0x80000000, 0xFFFFFFFF, 0x123456789ULL};
    for (uint64_t gen : gens) {
        char got[16];
        char *end = PutHex(got, static_cast<uint32_t>(gen));
        char want[32];
        snprintf(want, sizeof want, "%X", static_cast<unsigned>(gen));
        EXPECT_EQ(std::string(got, static_cast<size_t>(end - got)), want);
    }
    const int64_t signedValues[] = {0, -1, 42, INT64_MIN, INT64_MAX};
    for (int64_t v : signedValues) {
        char got[32];
        char *end = PutSigned(got, v);
        EXPECT_EQ(std::string(got, static_cast<size_t>(end - got)), std::to_string(v));
    }
}

// Reads everything from a descriptor until end of file.
std::string Drain(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
}

TEST(OutputStream, KeepsLinesWholeAndInOrder) {
    char path[] = "/tmp/pathhunt-output-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    std::string expected;
    {
        char buffer[64];
        OutputStream out(fd, buffer, sizeof buffer);  // small, so lines cross the buffer's end
        const std::string longPart(200, 'x');         // longer than the whole buffer
        for (int i = 0; i < 50; ++i) {
            const std::string n = std::to_string(i);
            const std::string_view tail = i % 7 == 0 ? std::string_view(longPart) : "";
            ASSERT_EQ(out.Append({"line ", n, tail, "\n"}), 0);
            expected += "line " + n + std::string(tail) + "\n";
        }
        ASSERT_EQ(out.Flush(), 0);
    }
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(Drain(fd), expected);
    close(fd);
}

TEST(OutputStream, ReportsAFailedWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    char buffer[64];
    OutputStream out(fds[1], buffer, sizeof buffer);
    EXPECT_EQ(out.Append({"x\n"}), 0);  // only buffered
    EXPECT_EQ(out.Flush(), EPIPE);
    close(fds[1]);
}

// The only tests of this program that touch the process-wide inode set.
// Numbers are kept as low halves while they share few high halves and whole
// once they spread; the loads below stay in the first form, stay in the
// second from the start, and move from one to the other half-way.
TEST(InodeSet, BulkLoadSortsUnsignedAndDropsDuplicates) {
    struct Load {
        const char *name;
        uint64_t (*number)(std::mt19937_64 &rng, int i);
    };
    const Load loads[] = {
        {"few high halves",
         [](std::mt19937_64 &rng, int) -> uint64_t { return rng() % 10000000000ULL; }},
        {"spread from the start",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return i % 3 == 0 ? rng() : rng() % 100000;
         }},
        {"many high halves close together",
         [](std::mt19937_64 &rng, int) -> uint64_t {
             return (rng() % 40) << 32 | (rng() % 100000);
         }},
        {"close high halves, more of them than are kept as low halves",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return static_cast<uint64_t>(i / 3000) << 32 | (rng() % 100000);
         }},
        {"spread half-way",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return i < 150000 ? rng() % 200000 : (i % 2 ? rng() : rng() % 200000);
         }},
    };
    for (const Load &load : loads) {
        SCOPED_TRACE(load.name);
        ResetInodes();
        std::mt19937_64 rng(12345);
        std::set<uint64_t> reference;
        for (int i = 0; i < 300000; ++i) {
            const uint64_t v = load.number(rng, i);
            addInum(v);
            reference.insert(v);
        }
        // The edges of the unsigned range and of a high half, each twice.
        for (uint64_t v : {uint64_t{0}, uint64_t{UINT32_MAX}, uint64_t{1} << 32, UINT64_MAX,
                           UINT64_MAX - 4, uint64_t{INT64_MAX}}) {
            addInum(v);
            addInum(v);
            reference.insert(v);
        }
        SealInodes();
        ASSERT_EQ(numInodes, static_cast<int64_t>(reference.size()));
        int64_t i = 0;
        for (uint64_t v : reference) {
            ASSERT_EQ(InodeAt(i), v);
            ASSERT_EQ(testinode(v), i);
            ++i;
        }
        for (uint64_t v : {uint64_t{100000} + (uint64_t{7} << 32), uint64_t{UINT32_MAX} - 1}) {
            EXPECT_EQ(testinode(v), reference.count(v)
                                        ? std::distance(reference.begin(), reference.find(v))
                                        : -1);
        }

        // The found bits: every third slot marked, the rest reported in order.
        ASSERT_EQ(AllocInodeSeen(), 0);
        for (i = 0; i < numInodes; ++i) ASSERT_FALSE(InodeSeen(i));
        for (i = 0; i < numInodes; i += 3) MarkInodeSeen(i);
        static std::vector<uint64_t> notSeen;
        notSeen.clear();
        ForEachNotSeen([](uint64_t number) { notSeen.push_back(number); });
        std::vector<uint64_t> expected;
        i = 0;
        for (uint64_t v : reference) {
            if (i++ % 3 != 0) expected.push_back(v);
        }
        EXPECT_EQ(notSeen, expected);
    }
    ResetInodes();
}

}  // namespace
