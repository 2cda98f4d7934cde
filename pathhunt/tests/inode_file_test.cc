// Reading inode numbers: the "%lld" conversion, and inode files read by
// getinodes against a reader built from fgets and sscanf, which reads the
// same pieces of at most 255 characters the slow, obvious way.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "inode_file.h"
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

// One line of an inode file, as people and programs write them.
std::string RandomLine(std::mt19937_64 &rng) {
    const std::string digits = "0123456789";
    auto number = [&](size_t len) {
        std::string n;
        for (size_t i = 0; i < len; ++i) n += digits[rng() % 10];
        return n;
    };
    switch (rng() % 12) {
        case 0:
            return "# a comment\n";
        case 1:
            return "\n";
        case 2:
            return " " + number(5) + "\n";  // a leading blank: echoed
        case 3:
            return number(1 + rng() % 20) + " words after it\n";
        case 4:
            return number(1 + rng() % 9) + "\r\n";
        case 5:
            return number(200 + rng() % 400) + "\n";  // read in pieces
        case 6:
            return std::string(200 + rng() % 400, 'x') + "\n";
        case 7:
            return std::string("text\0hidden", 11) + "\n";  // echoed up to the NUL
        case 8:
            return "-" + number(6) + "\n";
        default:
            return number(1 + rng() % 20) + "\n";  // the common line
    }
}

// What the file adds and echoes, read with fgets in pieces of 255
// characters: a piece beginning with a digit is a number, any other piece
// is written as "%s\n".
void ReadLikeStdio(const std::string &path, std::set<uint64_t> *numbers, std::string *echo) {
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char piece[256];
    while (fgets(piece, sizeof piece, f) != nullptr) {
        long long v;
        if (std::isdigit(static_cast<unsigned char>(piece[0]))) {
            if (sscanf(piece, "%lld", &v) == 1) numbers->insert(static_cast<uint64_t>(v));
        } else {
            *echo += std::string(piece) + "\n";
        }
    }
    fclose(f);
}

// Files of a few hundred kilobytes, so that lines of every kind also cross
// the ends of the reader's blocks; the last line of some has no line end.
TEST(InodeFile, ReadsLikeFgetsAndSscanf) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        std::string text;
        while (text.size() < 300000) text += RandomLine(rng);
        if (seed != 1) text += "4242";

        char path[] = "/tmp/pathhunt-inode-file-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        std::set<uint64_t> want;
        std::string wantEcho;
        ReadLikeStdio(path, &want, &wantEcho);

        // The echo goes to standard output: into a file for the read.
        const int echoFd = memfd_create("echo", MFD_CLOEXEC);
        ASSERT_GE(echoFd, 0);
        fflush(stdout);
        const int savedStdout = dup(STDOUT_FILENO);
        dup2(echoFd, STDOUT_FILENO);
        ResetInodes();
        getinodes(path);
        const int flushRc = Stdout().Flush();
        dup2(savedStdout, STDOUT_FILENO);
        close(savedStdout);
        unlink(path);
        ASSERT_EQ(flushRc, 0);

        std::string echo;
        char buf[65536];
        ssize_t n;
        lseek(echoFd, 0, SEEK_SET);
        while ((n = read(echoFd, buf, sizeof buf)) > 0) echo.append(buf, static_cast<size_t>(n));
        close(echoFd);
        EXPECT_EQ(echo, wantEcho);

        SealInodes();
        ASSERT_EQ(numInodes, static_cast<int64_t>(want.size()));
        int64_t slot = 0;
        for (uint64_t v : want) ASSERT_EQ(InodeAt(slot++), v);
    }
    ResetInodes();
}

}  // namespace
