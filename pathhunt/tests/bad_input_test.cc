// pathhunt on bad input: numbers and thread counts of every wrong shape,
// paths far longer than the kernel's limit, and trees that change or vanish
// while the walk runs; and a walk of 100,000 entries with 64 threads, which
// also runs under ThreadSanitizer (label threads).  Nothing may crash: every
// run ends with a status of its own, and every line it prints is whole.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"

namespace {

// Every line of `text` (split at '\n'; a last line without one counts).
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string FoundLine(uint64_t inode, const std::string &path) {
    return Columns(inode, 0) + "0x0\t" + path;
}

std::string NotFoundLine(uint64_t inode) {
    return Columns(inode, 0) + "(notfound)";
}

// Numbers and thread counts: each run ends normally with the status and the
// lines its case defines; the file is found whatever the thread count.
TEST(PathhuntBadInput, NumbersAndThreadCounts) {
    const std::string t = FreshDir("numbers");
    MakeDir(t + "/d");
    MakeFile(t + "/d/f");
    const uint64_t f = InodeOf(t + "/d/f");
    const std::string fs = std::to_string(f);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out, err;  // every line, in order
    } cases[] = {
        // A number too big for 64 bits clamps to the largest signed value.
        {{"-i", "99999999999999999999999", "-i", fs},
         0,
         {FoundLine(f, t + "/d/f")},
         {NotFoundLine(INT64_MAX)}},
        // Trailing text after the digits is ignored; a leading zero is decimal.
        {{"-i", fs + "junk", "-i", "0x10", "-i", "010"},
         0,
         {FoundLine(f, t + "/d/f")},
         {NotFoundLine(0), NotFoundLine(10)}},
        // An empty value names a file that cannot be opened.
        {{"-i", ""}, 1, {}, {"Error opening : No such file or directory"}},
        // Thread counts: none, negative, no number.
        {{"-i", fs, "-t", "0"}, 0, {FoundLine(f, t + "/d/f")}, {}},
        {{"-i", fs, "-t", "-7"}, 0, {FoundLine(f, t + "/d/f")}, {}},
        {{"-i", fs, "-t", "many"}, 0, {FoundLine(f, t + "/d/f")}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", "0", t});
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        const RunResult r = Pathhunt(args);
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(Lines(r.out), c.out) << shown;
        EXPECT_EQ(Lines(r.err), c.err) << shown;
    }
}

// -t 100000, and a count too big for an int (its low 32 bits, 276447231):
// as many threads as the system gives; either the walk runs and finds the
// file, or thread creation fails with its message and error number.
TEST(PathhuntBadInput, MoreThreadsThanTheSystemGives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own limits on threads come first";
#endif
    const std::string t = FreshDir("threads");
    MakeFile(t + "/f");
    const uint64_t f = InodeOf(t + "/f");
    for (const char *count : {"100000", "99999999999999"}) {
        const RunResult r = Pathhunt({"-i", std::to_string(f), "-t", count, "-s", "0", t});
        if (r.status == 0) {
            EXPECT_EQ(Lines(r.out), std::vector<std::string>{FoundLine(f, t + "/f")}) << count;
            EXPECT_EQ(r.err, "") << count;
        } else {
            EXPECT_LT(r.status, 128) << count << ": ended by a signal";
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex("Error from pthread_create\\([0-9]+\\): [^\n]+\n")))
                << count << ": " << r.err;
        }
    }
}

// Paths longer than PATH_MAX (4096) below the starting directory: names of
// 250 bytes, 24 levels deep.  Directories are opened by inode, so the walk
// reaches the bottom and prints the whole path.
TEST(PathhuntBadInput, PathsLongerThanTheKernelsLimit) {
    const std::string t = FreshDir("long");
    const std::string name(250, 'n');
    std::string path = t;
    // Made from inside, one level at a time: the whole path is too long for
    // the kernel to take at once.
    ASSERT_EQ(chdir(t.c_str()), 0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << i;
        ASSERT_EQ(chdir(name.c_str()), 0);
        path += "/" + name;
    }
    FILE *leaf = fopen("leaf", "w");
    ASSERT_NE(leaf, nullptr);
    fclose(leaf);
    struct stat st {};
    ASSERT_EQ(lstat("leaf", &st), 0);
    ASSERT_EQ(chdir("/"), 0);
    path += "/leaf";
    ASSERT_GT(path.size(), 4096u);
    const RunResult r = Pathhunt({"-i", std::to_string(st.st_ino), "-s", "0", t});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{FoundLine(st.st_ino, path)});
    EXPECT_EQ(r.err, "");
}

// Directories made and removed while the walk runs: entries that stay are
// found, and what vanished under the walk is at most reported, one whole
// line each, with an error number as the status.
TEST(PathhuntBadInput, TreeChangedDuringTheWalk) {
    const std::string t = FreshDir("changing");
    std::set<std::string> stable;
    std::set<uint64_t> wanted;
    for (int i = 0; i < 40; ++i) {
        const std::string d = t + "/stable" + std::to_string(i);
        MakeDir(d);
        for (int j = 0; j < 50; ++j) MakeFile(d + "/f" + std::to_string(j));
        const std::string file = d + "/f7";
        wanted.insert(InodeOf(file));
        stable.insert(FoundLine(InodeOf(file), file));
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Bounded: stops with the walk, or after 200,000 rounds.
        for (int i = 0; !done.load() && i < 200000; ++i) {
            const std::string d = t + "/churn" + std::to_string(i % 16);
            if (mkdir(d.c_str(), 0755) == 0) {
                mkdir((d + "/sub").c_str(), 0755);
            } else {
                rmdir((d + "/sub").c_str());
                rmdir(d.c_str());
            }
        }
    });
    std::string wantedList;
    for (uint64_t n : wanted) wantedList += std::to_string(n) + "\n";
    RunOptions options;
    options.input = wantedList;
    const std::regex churned("tarn_[a-z]+\\(" + t + "/churn[0-9]+(/sub)?\\).*: .+");
    for (int round = 0; round < 5; ++round) {
        const RunResult r = Pathhunt({"-i", "-", "-t", "8", "-s", "0", t}, options);
        EXPECT_LT(r.status, 128) << "ended by a signal";
        const std::vector<std::string> out = Lines(r.out);
        EXPECT_EQ(std::set<std::string>(out.begin(), out.end()), stable);
        for (const std::string &line : Lines(r.err)) {
            // Only the directories that come and go may fail.
            EXPECT_TRUE(std::regex_match(line, churned)) << line;
        }
        if (r.status != 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
    done = true;
    churn.join();
}

// 64 threads on a tree of 100,000 entries, compared with find; under
// ThreadSanitizer any race ends the run with a report on standard error.
TEST(PathhuntBadInput, SixtyFourThreadsOnAHundredThousandEntries) {
    const std::string t = FreshDir("hundredk");
    int entries = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string a = t + "/a" + std::to_string(i);
        MakeDir(a);
        ++entries;
        for (int j = 0; j < 10; ++j) {
            const std::string b = a + "/b" + std::to_string(j);
            MakeDir(b);
            ++entries;
            for (int k = 0; k < 99; ++k, ++entries) MakeFile(b + "/f" + std::to_string(k));
        }
    }
    ASSERT_GE(entries, 100000);
    std::set<std::string> expected;
    std::string wantedList;
    for (const auto &e : FindEntries(t)) {
        if (e.first % 7 != 0 || e.second == t) continue;
        expected.insert(FoundLine(e.first, e.second));
        wantedList += std::to_string(e.first) + "\n";
    }
    RunOptions options;
    options.input = wantedList;
    const RunResult r = Pathhunt({"-i", "-", "-t", "64", "-s", "0", t}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = Lines(r.out);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(out.begin(), out.end()), expected);
}

}  // namespace
