// pathhunt-mpi against pathhunt: the real programs on real trees and on a
// stand-in file system with snapshots and filesets, in the sandbox, with 1,
// 2, 4 and 8 processes (oversubscribed).  Each case must give the same found
// lines (as a set), the same not-found report (byte for byte), the same
// other messages and the same exit status; the sweep, run with one thread
// per re-run so that its output has one order, must give the same output
// byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"
#include "tarn_test/build_dir.h"

namespace {

const std::string kFs = "/var/tarn/fs0";
const std::string kBin = "/usr/dmo/kqfs/bin/";
const std::vector<int> kAllCounts = {1, 2, 4, 8};
// mpirun takes two seconds more to end a job whose process 0 failed: the
// error cases run alone and with many others.
const std::vector<int> kErrorCounts = {1, 8};

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::multiset<std::string> AsSet(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

// Standard error without what mpirun adds when a process ends with a status
// other than 0 (blocks between lines of dashes).
std::string OwnMessages(const std::string &err) {
    std::string kept;
    bool inBlock = false;
    for (const std::string &line : Split(err, '\n')) {
        if (line.rfind("-----", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock) kept += line + "\n";
    }
    return kept;
}

// The lines of the not-found report, in their order.
std::vector<std::string> Report(const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &line : Split(err, '\n')) {
        if (line.find("\t(notfound") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

RunResult Spread(int processes, const std::vector<std::string> &args,
                 const RunOptions &options = {}) {
    std::vector<std::string> all = {"--oversubscribe", "-np", std::to_string(processes),
                                    tarn::testing::BuiltProgram("pathhunt-mpi")};
    all.insert(all.end(), args.begin(), args.end());
    return ::Run("/usr/bin/mpirun", all, options);
}

// pathhunt-mpi at every process count against pathhunt.  Records end with
// sep ('\0' under -0).
void ExpectSameAsPathhunt(const std::vector<std::string> &args, const RunOptions &options = {},
                          char sep = '\n', const std::vector<int> &counts = kAllCounts) {
    RunOptions named = options;  // the usage text names the program
    named.argv0 = "pathhunt-mpi";
    const RunResult one = Pathhunt(args, named);
    for (int n : counts) {
        SCOPED_TRACE("-np " + std::to_string(n));
        const RunResult many = Spread(n, args, options);
        EXPECT_EQ(many.status, one.status) << many.err;
        EXPECT_EQ(AsSet(Split(many.out, sep)), AsSet(Split(one.out, sep)));
        const std::string err = OwnMessages(many.err);
        EXPECT_EQ(Report(err), Report(one.err));
        EXPECT_EQ(AsSet(Split(err, '\n')), AsSet(Split(one.err, '\n')));
    }
}

std::string Numbers(const std::set<uint64_t> &numbers) {
    std::string text;
    for (uint64_t n : numbers) text += std::to_string(n) + "\n";
    return text;
}

class SpreadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mpirun as root only when told so; the sandbox is private.
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
        tree_ = FreshDir("tree");
        const std::string &t = tree_;
        // Wide: one directory of 3,000 files and 200 subdirectories with a
        // file each.
        MakeDir(t + "/wide");
        for (int i = 0; i < 3000; ++i) MakeFile(t + "/wide/f" + std::to_string(i));
        for (int i = 0; i < 200; ++i) {
            MakeDir(t + "/wide/d" + std::to_string(i));
            MakeFile(t + "/wide/d" + std::to_string(i) + "/leaf");
        }
        // Deep: a chain of 300 directories.
        std::string deep = t + "/deep";
        MakeDir(deep);
        for (int i = 0; i < 300; ++i) MakeDir(deep += "/d");
        MakeFile(deep + "/bottom");
        // Hard links across the tree, long and awkward names, symbolic links.
        MakeDir(t + "/names");
        MakeFile(t + "/names/" + std::string(255, 'n'));
        MakeDir(t + "/names/" + std::string(255, 'd'));
        MakeFile(t + "/names/" + std::string(255, 'd') + "/line\nbreak");
        MakeLink(t + "/names/" + std::string(255, 'n'), deep + "/link again");
        MakeLink(t + "/names/" + std::string(255, 'n'), t + "/wide/d7/third");
        MakeSymlink("/nonexistent/nowhere", t + "/names/dangling");
        MakeSymlink("../wide", t + "/names/to-wide");
        for (const auto &[inode, path] : FindEntries(t)) all_.insert(inode);
    }

    static std::string tree_;
    static std::set<uint64_t> all_;
};

std::string SpreadTest::tree_;
std::set<uint64_t> SpreadTest::all_;

// Wanted sets of every shape, and the options that change the lines.
TEST_F(SpreadTest, WalkMatchesPathhunt) {
    const std::string &t = tree_;
    const std::string list = t + "-list";
    std::set<uint64_t> some;
    for (uint64_t n : all_) {
        if (n % 5 == 0) some.insert(n);
    }
    {
        std::ofstream out(list);
        out << "# wanted, with repeats\n\n"
            << Numbers(some) << Numbers(some) << " 12\n7777777777\n";
    }
    RunOptions everything;  // standard input reaches process 0 only
    everything.input = Numbers(all_) + Numbers(all_) + "4000000000 -1\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        RunOptions options;
        char sep;
    } kCases[] = {
        {"all found, by standard input, -0", {"-0", "-i", "-", "-s", "0", t}, everything, '\0'},
        {"all found, one thread each", {"-t", "1", "-i", "-", t}, everything, '\n'},
        {"some, from a file with comments and repeats", {"-i", list, "-t", "3", t}, {}, '\n'},
        {"none found, inode 5, a snapshot id",
         {"-s", "7", "-i", "5", "-i", "4000000000", t},
         {},
         '\n'},
        {"none wanted, -S", {"-S", "-t", "2", t}, {}, '\n'},
        {"only the root's numbers", {"-i", "2", "-i", "2", t}, {}, '\n'},
        {"the starting directory itself",
         {"-i", std::to_string(InodeOf(t + "/wide")), t + "/wide/"},
         {},
         '\n'},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectSameAsPathhunt(c.args, c.options, c.sep);
    }
}

// Errors before the walk and in it: the same messages and exit status.
TEST_F(SpreadTest, ErrorsMatchPathhunt) {
    const std::string &t = tree_;
    const std::string closed = FreshDir("closed");
    MakeDir(closed + "/open");
    MakeFile(closed + "/open/f");
    MakeDir(closed + "/shut", 0);
    MakeDir(closed + "/shut/below");
    RunOptions nobody;
    nobody.uid = 65534;
    nobody.gid = 65534;
    const struct {
        const char *what;
        std::vector<std::string> args;
        RunOptions options;
    } kCases[] = {
        {"usage", {"-i", "12", t, t}, {}},
        {"no starting directory", {"-i", "12", t + "/missing"}, {}},
        {"no directory", {"-i", "12", t + "/wide/f1"}, {}},
        {"no inode file", {"-i", t + "/no-list", t}, {}},
        {"--help", {"--help"}, {}},
        {"an unreadable directory",
         {"-s", "0", "-i", std::to_string(InodeOf(closed + "/open/f")), closed},
         nobody},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectSameAsPathhunt(c.args, c.options, '\n', kErrorCounts);
    }
}

// The sweep on a file system with snapshots and filesets: the same output
// byte for byte, pair by pair in the same order, the same status, and no
// working file left; a re-run that fails stops the sweep at the same place.
TEST_F(SpreadTest, SweepMatchesPathhunt) {
    struct stat st;
    if (stat(kFs.c_str(), &st) != 0) GTEST_SKIP() << "needs the sandbox's --tarn tarn0:" << kFs;
    const auto kq = [](const std::string &command, const std::vector<std::string> &args) {
        const RunResult r = ::Run(kBin + command, args);
        ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    };
    MakeDir(kFs + "/data");
    for (int i = 0; i < 40; ++i) MakeFile(kFs + "/data/f" + std::to_string(i));
    kq("kqcrfileset", {"tarn0", "alpha"});
    kq("kqlinkfileset", {"tarn0", "alpha", "-J", kFs + "/alpha"});
    MakeFile(kFs + "/alpha/a");
    std::vector<std::string> lines;
    for (int s = 1; s <= 6; ++s) {
        kq("kqcrsnapshot", {"tarn0", "s" + std::to_string(s)});
        const std::string id = std::to_string(s);
        for (int i = 0; i < 40; i += 3) {
            lines.push_back(std::to_string(InodeOf(kFs + "/data/f" + std::to_string(i))) + " 0:0 " +
                            id + " 1 0");
        }
        lines.push_back(std::to_string(InodeOf(kFs + "/alpha/a")) + " 0:0 " + id + " 0 1");
        lines.push_back("4242424242 0:0 " + id + " 1 0");
    }
    lines.push_back(std::to_string(InodeOf(kFs + "/data/f1")) + " 0:0 0 1 0");
    lines.push_back("garbage");
    const std::string dir = FreshDir("sweep");
    const std::string input = dir + "/input";
    {
        std::ofstream out(input);
        for (const std::string &l : lines) out << l << "\n";
    }
    // In front of the re-runs: the one for snapshot 4 fails, when told so.
    const std::string wrapper = dir + "/pathhunt";
    {
        std::ofstream out(wrapper);
        out << "#!/bin/sh\n"
               "[ -n \"$SWEEP_FAIL\" ] && [ \"$6\" = 4 ] && { echo \"run for $6 fails\"; "
               "echo \"run for $6 complains\" >&2; exit 3; }\n"
               "exec \"$0.real\" \"$@\"\n";
    }
    chmod(wrapper.c_str(), 0755);
    ASSERT_EQ(rename((kBin + "pathhunt").c_str(), (kBin + "pathhunt.real").c_str()), 0);
    ASSERT_EQ(symlink(wrapper.c_str(), (kBin + "pathhunt").c_str()), 0);

    const std::vector<std::string> args = {"-t", "1", "-a", "tarn0", "-i", input};
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "a failing re-run" : "every re-run ends well");
        if (fail) setenv("SWEEP_FAIL", "1", 1);
        const RunResult one = Pathhunt(args);
        EXPECT_EQ(one.status, fail ? 3 : 0) << one.err;
        for (int n : kAllCounts) {
            SCOPED_TRACE("-np " + std::to_string(n));
            const RunResult many = Spread(n, args);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(OwnMessages(many.err), one.err);
            EXPECT_EQ(DirNames(dir), (std::set<std::string>{"input", "pathhunt"}));
        }
    }
    unsetenv("SWEEP_FAIL");
    unlink((kBin + "pathhunt").c_str());
    rename((kBin + "pathhunt.real").c_str(), (kBin + "pathhunt").c_str());
}

}  // namespace

namespace {

// Plain pathhunt is built without MPI and loads none of it.
TEST(SpreadBuild, PathhuntLoadsNoMpi) {
    const RunResult r = ::Run("/usr/bin/ldd", {PathhuntBinary()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("libmpi"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libopen-"), std::string::npos) << r.out;
}

}  // namespace
