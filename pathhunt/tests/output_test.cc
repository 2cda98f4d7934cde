// Unit tests of pathhunt's output: line formatting, the output buffer and
// diagnostics.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pthread.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output.h"

namespace {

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
    const int fd = memfd_create("output", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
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

void *ComplainManyTimes(void *arg) {
    const long thread = reinterpret_cast<long>(arg);
    for (int i = 0; i < 200; ++i) Complain("thread %ld line %d %s\n", thread, i, "done");
    return nullptr;
}

// Diagnostics follow the report lines already buffered, each line whole,
// also when it is longer than the stack buffer and when threads complain at
// once.
TEST(Complain, WholeLinesAfterTheBufferedReport) {
    const int fd = memfd_create("stderr", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    const std::string longPath(3000, 'p');
    Stderr().Append({"report line\n"});
    Complain("short %d\n", 1);
    Complain("tarn_iopen(%s): %s\n", longPath.c_str(), "gone");
    std::vector<pthread_t> threads(4);
    for (size_t t = 0; t < threads.size(); ++t)
        pthread_create(&threads[t], nullptr, ComplainManyTimes, reinterpret_cast<void *>(t));
    for (pthread_t t : threads) pthread_join(t, nullptr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::istringstream lines(Drain(fd));
    close(fd);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "report line");
    std::getline(lines, line);
    EXPECT_EQ(line, "short 1");
    std::getline(lines, line);
    EXPECT_EQ(line, "tarn_iopen(" + longPath + "): gone");
    std::set<std::string> threaded;
    while (std::getline(lines, line)) threaded.insert(line);
    EXPECT_EQ(threaded.size(), 800u);
    for (size_t t = 0; t < threads.size(); ++t) {
        for (int i = 0; i < 200; ++i) {
            const std::string want =
                "thread " + std::to_string(t) + " line " + std::to_string(i) + " done";
            EXPECT_EQ(threaded.count(want), 1u) << want;
        }
    }
}

}  // namespace
