// pathhunt end to end: the real binary on real trees, compared with find.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"

namespace {

const std::string kUsage =
    "Usage: pathhunt {-i {inum | inumfile}} [-0] [-S] [-t nThreads (def=16)] [-a fsName] [--] "
    "pathname\n"
    "       (-i can be used multiple times to specify another inode number or file of inode "
    "numbers)\n"
    "       (-a is only used by kqfileid, DO NOT specify this option if you run pathhunt "
    "directly)\n"
    "       (-a with fs name and -i with inumfile are needed to scan all snapshots, used by "
    "kqfileid)\n"
    "       (-S can used to trigger stat on files as part of directory scan)\n";

using Entry = std::pair<uint64_t, std::string>;

// The found records of a run with -0: (inode, path), after checking each
// record's columns; the starting directory's own record has no generation.
std::multiset<Entry> FoundRecords(const std::string &out, const std::string &startDir, int snapId) {
    static const std::regex kRecord("^ *([0-9]+)\t *(-?[0-9]+)\t(0x[0-9A-F]+\t)?([^]*)$");
    std::multiset<Entry> found;
    size_t pos = 0;
    bool first = true;
    while (pos < out.size()) {
        const size_t end = out.find('\0', pos);
        EXPECT_NE(end, std::string::npos) << "record without its NUL";
        if (end == std::string::npos) break;
        const std::string rec = out.substr(pos, end - pos);
        pos = end + 1;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(rec, m, kRecord)) << rec;
        if (m.empty()) continue;
        const uint64_t ino = std::stoull(m[1]);
        EXPECT_EQ(rec.substr(0, 22), Columns(ino, snapId)) << rec;
        const bool startRecord = !m[3].matched;
        // Only the starting directory's record, written before the walk, lacks the generation.
        if (startRecord) {
            EXPECT_TRUE(first) << rec;
            EXPECT_EQ(m[4].str(), startDir);
        }
        first = false;
        found.emplace(ino, m[4].str());
    }
    return found;
}

// Every wanted entry as find lists it, once per path.
std::multiset<Entry> Expected(const std::vector<Entry> &entries, const std::set<uint64_t> &wanted) {
    std::multiset<Entry> want;
    for (const Entry &e : entries) {
        if (wanted.count(e.first)) want.insert(e);
    }
    return want;
}

std::string Join(const std::set<uint64_t> &numbers) {
    std::string text;
    for (uint64_t n : numbers) text += std::to_string(n) + "\n";
    return text;
}

// A small tree with the awkward cases: hard links, symbolic links (to a
// directory, dangling), names with blanks, a newline, bytes that are not
// UTF-8, a name of 255 bytes, an empty directory, a wanted directory with a
// tree below it.
std::string AwkwardTree(const std::string &name) {
    const std::string t = FreshDir(name);
    MakeDir(t + "/a");
    MakeDir(t + "/a/b");
    MakeDir(t + "/a/b/c");
    MakeDir(t + "/empty");
    MakeFile(t + "/top file");
    MakeFile(t + "/a/f1");
    MakeLink(t + "/a/f1", t + "/a/b/c/f1 again");
    MakeLink(t + "/a/f1", t + "/f1 third");
    MakeFile(t + "/a/b/line\nbreak");
    MakeFile(t + "/a/b/latin\xe9\xff\xfe");
    MakeFile(t + "/a/b/c/" + std::string(255, 'n'));
    MakeDir(t + "/a/b/c/" + std::string(254, 'd') + "Z");
    MakeFile(t + "/a/b/c/" + std::string(254, 'd') + "Z/leaf");
    MakeSymlink("../a/b", t + "/a/to-b");
    MakeSymlink("/nonexistent/nowhere", t + "/dangling");
    return t;
}

class WalkMatchesFind : public ::testing::TestWithParam<std::vector<std::string>> {};

// Every entry of the tree wanted, plus the starting directory and numbers
// that are nowhere: each entry is found once per path under which it is met,
// and the missing numbers are reported in ascending unsigned order.
TEST_P(WalkMatchesFind, EveryWantedEntryOncePerPath) {
    static int round = 0;
    const std::string t = AwkwardTree("walk" + std::to_string(round++));
    const std::vector<Entry> entries = FindEntries(t);
    std::set<uint64_t> wanted;
    for (const Entry &e : entries) wanted.insert(e.first);
    const std::string numbers = Join(wanted);
    // Absent numbers, given on standard input; -1 stands for 2^64 - 1.
    const std::vector<uint64_t> absent = {4000000000ULL, 123456789012ULL, UINT64_MAX};

    std::vector<std::string> args = GetParam();
    for (const std::string &a : {std::string("-0"), std::string("-s"), std::string("0"),
                                 std::string("-i"), std::string("-"), std::string("--"), t}) {
        args.push_back(a);
    }
    RunOptions options;
    options.input = numbers + "4000000000 123456789012\n-1\n";
    const RunResult r = Pathhunt(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FoundRecords(r.out, t, 0), Expected(entries, wanted));
    std::string report;
    for (uint64_t n : absent) report += Columns(n, 0) + "(notfound)\n";
    EXPECT_EQ(r.err, report);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadCounts, WalkMatchesFind,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-t", "1"},
                      std::vector<std::string>{"-t", "0"}, std::vector<std::string>{"-t", "-3"},
                      std::vector<std::string>{"-t", "many"}, std::vector<std::string>{"-t", "2"},
                      std::vector<std::string>{"-t", "64"}));

// The lines exactly, without -0: found lines, the starting directory's line
// as typed (a trailing "/" stays, and so doubles in the entries' paths),
// not-found lines on standard error, inode 5 on standard output.
TEST(Pathhunt, ExactLines) {
    const std::string t = FreshDir("exact");
    MakeDir(t + "/sub");
    MakeFile(t + "/sub/x");
    const uint64_t root = InodeOf(t), sub = InodeOf(t + "/sub"), x = InodeOf(t + "/sub/x");
    const std::string typed = t + "/";

    struct Case {
        std::string snapArg;
        int snap;
        std::string notFound;
    } cases[] = {
        {"0", 0, "(notfound)\n"},
        {"7", 7, "(notfound, fileset is not linked in the snapshot ?)\n"},
        {"-2", -2, "(notfound, fileset is not linked in the snapshot ?)\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = Pathhunt({"-s", c.snapArg, "-i", std::to_string(x), "-i", "5", "-i",
                                      std::to_string(root), "-i", "3999999999", "-t", "1", "-i",
                                      std::to_string(sub), typed});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Columns(root, c.snap) + typed + "\n" +                   //
                             Columns(sub, c.snap) + "0x0\t" + typed + "/sub\n" +  //
                             Columns(x, c.snap) + "0x0\t" + typed + "/sub/x\n" +  //
                             Columns(5, c.snap) + "(Extended Attribute File)\n")
            << c.snapArg;
        EXPECT_EQ(r.err, Columns(3999999999, c.snap) + c.notFound) << c.snapArg;
    }
}

// -0: the paths follow one another with one NUL after each, the starting
// directory's included; -s without a value looks the snapshot id up.
TEST(Pathhunt, NulTerminatesEveryPath) {
    const std::string t = FreshDir("nul");
    MakeFile(t + "/one");
    MakeFile(t + "/two\nlines");
    const uint64_t root = InodeOf(t), one = InodeOf(t + "/one"), two = InodeOf(t + "/two\nlines");
    const RunResult r = Pathhunt({"-t", "1", "-i", std::to_string(one), "-i", std::to_string(two),
                                  "-i", std::to_string(root), "-0", t, "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string start = Columns(root, 0) + t + std::string(1, '\0');
    const std::string a = Columns(one, 0) + "0x0\t" + t + "/one" + std::string(1, '\0');
    const std::string b = Columns(two, 0) + "0x0\t" + t + "/two\nlines" + std::string(1, '\0');
    EXPECT_TRUE(r.out == start + a + b || r.out == start + b + a) << r.out;
}

TEST(Pathhunt, UsageCases) {
    const std::string t = FreshDir("usage");
    MakeDir(t + "/-dash");
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{}},
        {{t}},                    // nothing wanted, no -S
        {{"-i", "12"}},           // no starting directory
        {{"-i", "12", t, t}},     // two of them
        {{"-i", "12", "-x", t}},  // an unknown option
        {{"-i", "12", "-", t}},   // "-" alone is no directory before --
        {{"-i", "12", "-dash"}},  // nor is "-dash"
        {{"-i"}},                 // values missing: first pass
        {{t, "-i", "12", "-t"}},
        {{"-a"}},
        {{"-i", "12", t, "-a", "fs", "-i"}},  // missing in the second pass
    };
    for (const Case &c : cases) {
        RunOptions options;
        options.cwd = t;
        const RunResult r = Pathhunt(c.args, options);
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, kUsage) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    // The program's base name stands in the text.
    RunOptions renamed;
    renamed.argv0 = "/some/where/hunter";
    const RunResult r = Pathhunt({}, renamed);
    EXPECT_EQ(r.err, "Usage: hunter" + kUsage.substr(strlen("Usage: pathhunt")));
}

// After "--" a starting directory may begin with "-"; options still count.
TEST(Pathhunt, DoubleDashAllowsADashedDirectory) {
    const std::string t = FreshDir("dashdir");
    MakeDir(t + "/-dash");
    MakeFile(t + "/-dash/f");
    const uint64_t f = InodeOf(t + "/-dash/f");
    RunOptions options;
    options.cwd = t;
    const RunResult r =
        Pathhunt({"-s", "0", "--", "-dash", "-i", std::to_string(f), "-t", "2"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Columns(f, 0) + "0x0\t-dash/f\n");
}

TEST(Pathhunt, ExitStatuses) {
    const std::string t = FreshDir("status");
    MakeFile(t + "/plain");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-i", "1", t + "/missing"}, 2, t + "/missing: No such file or directory\n"},
        {{"-i", "1", t + "/plain"}, 20, t + "/plain: Not a directory\n"},
        {{"-i", t + "/no-such-list", t},
         1,
         "Error opening " + t + "/no-such-list: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = Pathhunt(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// Numbers from files, arguments and standard input: duplicates stored once,
// the report in unsigned order, other lines of a file echoed.
TEST(Pathhunt, InodeInput) {
    const std::string t = FreshDir("input");
    MakeFile(t + "/f");
    const uint64_t f = InodeOf(t + "/f");
    const std::string list = t + "-list";
    FILE *file = fopen(list.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fprintf(file, "# wanted\n900000042\n\n 900000043\n%llu\n900000042 trailing words\n%s\n",
            static_cast<unsigned long long>(f), (std::string(272, '7') + "x").c_str());
    fclose(file);
    RunOptions options;
    options.input = "900000007 -5\n+900000003 junk 900000001";
    const RunResult r = Pathhunt({"-i", "900000007", "-i", list, "-i", "900000003abc", "-i", "-",
                                  "-i", "900000005", "-s", "0", t},
                                 options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The 273-character line is read in pieces: 255 sevens (a number too big:
    // the largest signed value), then the rest, seventeen sevens and "x".
    EXPECT_EQ(r.out, "# wanted\n\n\n\n 900000043\n\n" + Columns(f, 0) + "0x0\t" + t + "/f\n");
    std::string report;
    for (uint64_t n :
         std::vector<uint64_t>{900000003ULL, 900000005ULL, 900000007ULL, 900000042ULL,
                               77777777777777777ULL, uint64_t{INT64_MAX}, UINT64_MAX - 4}) {
        report += Columns(n, 0) + "(notfound)\n";
    }
    EXPECT_EQ(r.err, report);
}

// The lines of an inode file as the common short form and as everything
// else: numbers of every length from 1 to 20 digits (the longest clamped to
// the largest signed value), leading zeros, and numbers followed by
// something other than their line end, each line at every place in a word.
TEST(Pathhunt, InodeFileNumbersOfEveryLength) {
    const std::string t = FreshDir("lengths");
    const std::string list = t + "-list";
    const std::string digits = "98765432109876543210";
    std::string text;
    std::set<uint64_t> want;
    for (int shift = 0; shift < 8; ++shift) {
        text += std::string(static_cast<size_t>(shift), '#') + "\n";  // echoed
        for (size_t len = 1; len <= digits.size(); ++len) {
            const std::string n = digits.substr(digits.size() - len);
            text += n + "\n";
            want.insert(len <= 19 ? std::stoull(n) : uint64_t{INT64_MAX});
        }
    }
    text += "0000000000000042\n000000043\n44\r\n45 x\n46x\n0\n1\n";
    for (uint64_t n : {42, 43, 44, 45, 46, 0, 1}) want.insert(n);
    FILE *file = fopen(list.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
    const RunResult r = Pathhunt({"-i", list, t});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each echoed as the piece with its line end, and a line end.
    std::string echoed;
    for (int shift = 0; shift < 8; ++shift)
        echoed += std::string(static_cast<size_t>(shift), '#') + "\n\n";
    EXPECT_EQ(r.out, echoed);
    std::string report;
    for (uint64_t n : want) report += Columns(n, 0) + "(notfound)\n";
    EXPECT_EQ(r.err, report);
}

// When the set cannot grow: "Too many inodes" with the capacity reached,
// status 1.  Four million distinct numbers, each in a high half of its own
// (so kept whole), need 32 MB, more than the whole address space the run is
// given.
TEST(Pathhunt, TooManyInodes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own address space exceeds any small limit";
#endif
    const std::string t = FreshDir("toomany");
    RunOptions options;
    for (uint64_t i = 0; i < 4000000; ++i) options.input += std::to_string(i << 32 | i) + "\n";
    const RunResult r =
        ::Run("/bin/sh", {"-c", "ulimit -v 30000 && exec \"$0\" -i - \"$1\"", PathhuntBinary(), t},
              options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Too many inodes \\([0-9]+\\)\n"))) << r.err;
}

// Whatever ends the process, the lines echoed from an inode file before it
// are written out: a later -i file that cannot be opened, a usage error, a
// missing starting directory, a worker that cannot be created while others
// already walk.
TEST(Pathhunt, EveryWayOutWritesWhatWasEchoed) {
    const std::string t = FreshDir("waysout");
    const std::string list = t + "-list", gone = t + "-gone";
    FILE *file = fopen(list.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("# wanted\n12\n", file);
    fclose(file);
    const std::string thread =
        "Error from pthread_create\\([0-9]+\\): " + std::string(strerror(EAGAIN)) + "\n";
    const struct {
        const char *what;
        std::string shell;  // run through sh -c with the arguments
        std::vector<std::string> args;
        int status;
        std::string err;  // a regular expression
    } kCases[] = {
        {"later -i file missing",
         "",
         {"-i", "12", "-i", list, "-i", gone, t},
         1,
         "Error opening " + gone + ": " + strerror(ENOENT) + "\n"},
        {"usage", "", {"-i", list, t, t}, 1, "Usage: [^]*"},
        {"no starting directory",
         "",
         {"-i", list, gone},
         ENOENT,
         gone + ": " + strerror(ENOENT) + "\n"},
        // Each thread's stack takes 8 MB of the 30 MB the run may map.
        {"worker cannot be created",
         "ulimit -v 30000 && exec \"$0\" \"$@\"",
         {"-t", "64", "-s", "0", "-i", list, t},
         EAGAIN,
         thread},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (!c.shell.empty()) continue;  // a sanitizer's own address space exceeds the limit
#endif
        std::vector<std::string> args = c.args;
        RunResult r;
        if (c.shell.empty()) {
            r = Pathhunt(args);
        } else {
            args.insert(args.begin(), {"-c", c.shell, PathhuntBinary()});
            r = ::Run("/bin/sh", args);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "# wanted\n\n");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    }
}

// -S: entries that are no directory are examined; a dangling symbolic link
// gives a stat line on standard output; without -i the whole tree is walked
// and nothing is reported as missing.
TEST(Pathhunt, StatEveryEntry) {
    const std::string t = FreshDir("stat");
    MakeDir(t + "/d");
    MakeFile(t + "/d/ok");
    MakeSymlink("/nonexistent/x", t + "/d/dangling");
    MakeSymlink("ok", t + "/d/fine");
    const uint64_t dangling = InodeOf(t + "/d/dangling");
    const RunResult r = Pathhunt({"-S", "-s", "0", t});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stat(" + t + "/d/dangling)(" + std::to_string(dangling) +
                         ":0x0): No such file or directory\n");
    EXPECT_EQ(r.err, "");
}

// Only the numbers 0 to 2 wanted: no directory is read, and they are reported.
TEST(Pathhunt, OnlyRootNumbersReadsNothing) {
    const std::string t = FreshDir("rootnums");
    MakeFile(t + "/f");
    const RunResult r = Pathhunt({"-s", "0", "-i", "2", t});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Columns(2, 0) + "(notfound)\n");
}

// "-i 12 -a fs dir" with no file named 12: the first pass stops at -i, so
// there is no sweep; the walk looks for 12 and -a is skipped.
TEST(Pathhunt, NumberBeforeSweepOptionMeansWalk) {
    const std::string t = FreshDir("nosweep");
    const RunResult r =
        Pathhunt({"-i", "12", "-a", "fs", "-s", "0", t}, RunOptions{"", t, "", 0, 0});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Columns(12, 0) + "(notfound)\n");
}

// The stand-in library's latency model: with TARN_MODEL_LATENCY_US set,
// every directory open and read waits that long, so one thread walking d
// directories (each opened once and read at least once) takes at least
// 2 x d round trips, and finds what it finds without the model.  Only a
// lower bound: a loaded machine can only make the walk slower.
TEST(Pathhunt, LatencyModelWaitsEveryDirectoryCall) {
    const std::string t = FreshDir("latency");
    constexpr int kDirs = 8;  // the root and 7 below it
    for (int i = 1; i < kDirs; ++i) {
        MakeDir(t + "/d" + std::to_string(i));
        MakeFile(t + "/d" + std::to_string(i) + "/f");
    }
    const std::vector<std::string> args = {
        "-t", "1", "-s", "0", "-i", std::to_string(InodeOf(t + "/d3/f")), t};
    const RunResult plain = Pathhunt(args);
    constexpr long kLatencyUs = 25000;
    setenv("TARN_MODEL_LATENCY_US", std::to_string(kLatencyUs).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const RunResult modelled = Pathhunt(args);
    const auto took = std::chrono::steady_clock::now() - start;
    unsetenv("TARN_MODEL_LATENCY_US");
    EXPECT_EQ(modelled.status, 0) << modelled.err;
    EXPECT_EQ(modelled.out, plain.out);
    EXPECT_EQ(modelled.err, plain.err);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
              2 * kDirs * kLatencyUs);
}

// A directory of 50,000 entries and a chain of 1,100 directories.
TEST(Pathhunt, WideAndDeepTrees) {
    const std::string t = FreshDir("big");
    MakeDir(t + "/wide");
    for (int i = 0; i < 50000; ++i) MakeFile(t + "/wide/entry" + std::to_string(i));
    std::string deep = t + "/deep";
    MakeDir(deep);
    for (int i = 0; i < 1100; ++i) {
        deep += "/d";
        MakeDir(deep);
    }
    MakeFile(deep + "/bottom");

    const std::vector<Entry> entries = FindEntries(t);
    std::set<uint64_t> wanted{InodeOf(deep + "/bottom"), InodeOf(deep)};
    for (const Entry &e : entries) {
        if (e.first % 97 == 0) wanted.insert(e.first);
    }
    const std::string list = t + "-wanted";
    FILE *file = fopen(list.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(Join(wanted).c_str(), file);
    fclose(file);
    const RunResult r = Pathhunt({"-0", "-i", list, t});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::multiset<Entry> found = FoundRecords(r.out, t, 0);
    EXPECT_EQ(found, Expected(entries, wanted));
    EXPECT_EQ(found.count({InodeOf(deep + "/bottom"), deep + "/bottom"}), 1u);
}

// As an ordinary user (directories are then opened by path): a directory
// that cannot be read is reported, the rest of the tree is still walked, and
// its error is the exit status.
TEST(Pathhunt, UnreadableDirectoryAsOrdinaryUser) {
    const std::string t = FreshDir("user");
    MakeDir(t + "/open");
    MakeFile(t + "/open/f");
    MakeDir(t + "/closed", 0);
    MakeDir(t + "/zz");
    MakeFile(t + "/zz/g");
    const uint64_t f = InodeOf(t + "/open/f"), g = InodeOf(t + "/zz/g"),
                   closed = InodeOf(t + "/closed");
    RunOptions options;
    options.uid = 65534;
    options.gid = 65534;
    const RunResult r =
        Pathhunt({"-s", "0", "-i", std::to_string(f), "-i", std::to_string(g), t}, options);
    const std::set<std::string> lines = {Columns(f, 0) + "0x0\t" + t + "/open/f",
                                         Columns(g, 0) + "0x0\t" + t + "/zz/g"};
    std::set<std::string> got;
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t end = r.out.find('\n', pos);
        got.insert(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    EXPECT_EQ(got, lines);
    // Which error the library gives for the closed directory is its own
    // affair; pathhunt reports it and exits with it.
    ASSERT_GT(r.status, 0);
    EXPECT_EQ(r.err, "tarn_iopen(" + t + "/closed)(" + std::to_string(closed) +
                         ":0x0): " + strerror(r.status) + "\n");
}

}  // namespace
