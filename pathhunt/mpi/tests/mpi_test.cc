// pathhunt-mpi against pathhunt: the real programs on real trees and on a
// stand-in file system with snapshots and filesets, in the sandbox, with 1,
// 2, 4 and 8 processes (oversubscribed).  Each case must give the same found
// lines (as a set), the same not-found report (byte for byte), the same
// other messages and the same exit status; the sweep, run with one thread
// per re-run so that its output has one order, must give the same output
// byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"
#include "tarn/unique_fd.h"
#include "tarn_test/build_dir.h"
#include "tarn_test/run_as.h"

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

// mpirun's own options come first.
RunResult Spread(int processes, const std::vector<std::string> &args,
                 const RunOptions &options = {},
                 const std::vector<std::string> &mpirunOptions = {}) {
    std::vector<std::string> all = {"--oversubscribe", "-np", std::to_string(processes)};
    all.insert(all.end(), mpirunOptions.begin(), mpirunOptions.end());
    all.push_back(tarn::testing::BuiltProgram("pathhunt-mpi"));
    all.insert(all.end(), args.begin(), args.end());
    // Open MPI 4.1's mpirun itself now and then dies (status 139) in its
    // forwarding of standard input, before or after our processes ended;
    // only that crash, named in its own backtrace, is run again.
    RunResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = ::Run("/usr/bin/mpirun", all, options);
        if (result.status != 139 ||
            result.err.find("orte_iof_hnp_read_local_handler") == std::string::npos) {
            break;
        }
    }
    return result;
}

// pathhunt-mpi at every process count against pathhunt.  Records end with
// sep ('\0' under -0).  pathhunt gets the arguments without pathhunt-mpi's
// own "-p", and only mpirun the options `mpirunOptions`.
void ExpectSameAsPathhunt(const std::vector<std::string> &args, const RunOptions &options = {},
                          char sep = '\n', const std::vector<int> &counts = kAllCounts,
                          const std::vector<std::string> &mpirunOptions = {}) {
    RunOptions named = options;  // the usage text names the program
    named.argv0 = "pathhunt-mpi";
    std::vector<std::string> plain;
    std::copy_if(args.begin(), args.end(), std::back_inserter(plain),
                 [](const std::string &a) { return a != "-p"; });
    const RunResult one = Pathhunt(plain, named);
    for (int n : counts) {
        SCOPED_TRACE("-np " + std::to_string(n));
        const RunResult many = Spread(n, args, options, mpirunOptions);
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

// The wanted set split among the processes (-p, wherever it stands): the
// same lines, report and status as pathhunt, also for sets of more numbers
// than one batch carries and for the numbers only the driver treats apart.
TEST_F(SpreadTest, SplitSetMatchesPathhunt) {
    const std::string &t = tree_;
    RunOptions many;  // every number of the tree, and far more never found
    many.input = Numbers(all_);
    for (uint64_t n = 0; n < 150000; ++n) many.input += std::to_string(5000000000 + n * 7) + "\n";
    many.input += "5\n-1\n2\n";
    const std::string list = t + "-split-list";
    {
        std::ofstream out(list);
        out << "# every third\n";
        int i = 0;
        for (uint64_t n : all_) {
            if (i++ % 3 == 0) out << n << "\n";
        }
    }
    const struct {
        const char *what;
        std::vector<std::string> args;
        RunOptions options;
        char sep;
    } kCases[] = {
        {"many numbers by standard input, -0", {"-0", "-i", "-", "-p", t}, many, '\0'},
        {"a file, -p after the directory", {"-t", "3", "-i", list, t, "-p"}, {}, '\n'},
        {"none found, inode 5, a snapshot id",
         {"-p", "-s", "7", "-i", "5", "-i", "4000000000", t},
         {},
         '\n'},
        {"only the root's number", {"-p", "-i", "2", t}, {}, '\n'},
        {"the starting directory itself",
         {"-p", "-i", std::to_string(InodeOf(t + "/wide")), "-i", "3", t + "/wide/"},
         {},
         '\n'},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ExpectSameAsPathhunt(c.args, c.options, c.sep, {1, 3, 4});
    }
    // Ending before the walk, while the numbers are on their way.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-p", "-i", list, "-i", t + "/no-list", t},
          std::vector<std::string>{"-i", list, t, t, "-p"}}) {
        ExpectSameAsPathhunt(args, {}, '\n', {4});
    }
}

// Standard input that is empty, or none at all (mpirun --stdin none, as the
// manual page says to start a job that reads no numbers from it): the
// message and status of pathhunt with empty input; with numbers from
// elsewhere the walk runs as usual.
TEST_F(SpreadTest, EmptyOrNoStandardInput) {
    const std::string &t = tree_;
    const std::string one = std::to_string(*all_.begin());
    for (const auto &mpirunOptions :
         {std::vector<std::string>{}, std::vector<std::string>{"--stdin", "none"}}) {
        SCOPED_TRACE(mpirunOptions.empty() ? "empty" : "none");
        ExpectSameAsPathhunt({"-i", "-", t}, {}, '\n', {1, 4}, mpirunOptions);
        ExpectSameAsPathhunt({"-i", "-", "-i", one, t}, {}, '\n', {4}, mpirunOptions);
    }
}

// Output into a pipe whose reader leaves early, where process 0 itself
// writes into it: every process ends soon, with pathhunt's status (its
// death by SIGPIPE), and nothing is left in /dev/shm.  (A pipe behind
// mpirun itself is mpirun's to write to; Open MPI 4.1 then crashes on its
// own, with any program.)
TEST_F(SpreadTest, ClosedOutputPipe) {
    const std::string &t = tree_;
    const std::string numbers = t + "-pipe-list";
    std::ofstream(numbers) << Numbers(all_);
    const std::set<std::string> shmBefore = DirNames("/dev/shm");
    // Each process's standard output into a reader that takes one byte:
    // process 0 writes far more than a pipe holds.
    const auto intoHead = [&](const std::string &program) {
        return "exec " + program + " -t 2 -i " + numbers + " " + t + " > >(head -c 1 > /dev/null)";
    };
    const RunResult alone = ::Run("/bin/bash", {"-c", intoHead(PathhuntBinary())});
    EXPECT_EQ(alone.status, 128 + SIGPIPE) << alone.err;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        const auto start = std::chrono::steady_clock::now();
        const RunResult r =
            ::Run("/usr/bin/mpirun",
                  {"--oversubscribe", "-np", "4", "/bin/bash", "-c",
                   intoHead(tarn::testing::BuiltProgram("pathhunt-mpi") + (split ? " -p" : ""))});
        EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(DirNames("/dev/shm"), shmBefore);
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

// Found lines of any length reach standard output whole, while the other
// processes write theirs: files at the foot of a chain of directories with
// 255-byte names, at depths whose paths pass 64 KiB, 256 KiB and more,
// beside a wide directory.
TEST_F(SpreadTest, LongLinesArriveWhole) {
    const std::string dir = FreshDir("long");
    std::set<uint64_t> wanted;
    MakeDir(dir + "/wide");
    for (int i = 0; i < 2000; ++i) {
        MakeFile(dir + "/wide/f" + std::to_string(i));
        wanted.insert(InodeOf(dir + "/wide/f" + std::to_string(i)));
    }
    // Paths this long exceed PATH_MAX: built one level at a time.
    const std::string name(255, 'x');
    tarn::UniqueFd at(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
    for (int depth = 1; depth <= 1200; ++depth) {
        ASSERT_EQ(mkdirat(at.get(), name.c_str(), 0755), 0) << depth;
        at.reset(openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at.valid()) << depth;
        if (depth != 300 && depth != 1100 && depth != 1200) continue;
        for (int i = 0; i < 10; ++i) {
            const std::string file = "f" + std::to_string(i);
            tarn::UniqueFd f(openat(at.get(), file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            struct stat st;
            ASSERT_EQ(fstat(f.get(), &st), 0);
            wanted.insert(st.st_ino);
        }
    }
    RunOptions options;
    options.input = Numbers(wanted);
    ExpectSameAsPathhunt({"-t", "2", "-i", "-", dir}, options, '\n', {2, 4});
}

// The stand-in file system with snapshots and filesets, made once: the
// sweep's input file and the directory that holds it.
struct SweepFixture {
    std::string dir, input;
};

const SweepFixture &Sweepable() {
    static SweepFixture made;
    if (!made.dir.empty()) return made;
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
    made.dir = FreshDir("sweep");
    made.input = made.dir + "/input";
    std::ofstream out(made.input);
    for (const std::string &l : lines) out << l << "\n";
    return made;
}

// Puts a shell script in front of the sweep's re-runs for its lifetime
// (the real program stays reachable as "$0.real").
class WrappedRuns {
  public:
    WrappedRuns(const std::string &dir, const std::string &body) : wrapper_(dir + "/pathhunt") {
        std::ofstream(wrapper_) << "#!/bin/sh\n" << body;
        chmod(wrapper_.c_str(), 0755);
        EXPECT_EQ(rename((kBin + "pathhunt").c_str(), (kBin + "pathhunt.real").c_str()), 0);
        EXPECT_EQ(symlink(wrapper_.c_str(), (kBin + "pathhunt").c_str()), 0);
    }
    ~WrappedRuns() {
        unlink((kBin + "pathhunt").c_str());
        rename((kBin + "pathhunt.real").c_str(), (kBin + "pathhunt").c_str());
        unlink(wrapper_.c_str());
    }

  private:
    std::string wrapper_;
};

bool HaveSweepFs() {
    struct stat st;
    return stat(kFs.c_str(), &st) == 0;
}

// The sweep on a file system with snapshots and filesets: the same output
// byte for byte, pair by pair in the same order, the same status, and no
// working file left; a re-run that fails stops the sweep at the same place.
TEST_F(SpreadTest, SweepMatchesPathhunt) {
    if (!HaveSweepFs()) GTEST_SKIP() << "needs the sandbox's --tarn tarn0:" << kFs;
    const SweepFixture &f = Sweepable();
    // In front of the re-runs: the one for snapshot 4 fails, when told so.
    WrappedRuns wrapped(f.dir,
                        "[ -n \"$SWEEP_FAIL\" ] && [ \"$6\" = 4 ] && { echo \"run for $6 fails\"; "
                        "echo \"run for $6 complains\" >&2; exit 3; }\n"
                        "exec \"$0.real\" \"$@\"\n");
    const std::vector<std::string> args = {"-t", "1", "-a", "tarn0", "-i", f.input};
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
            EXPECT_EQ(DirNames(f.dir), (std::set<std::string>{"input", "pathhunt"}));
        }
    }
    unsetenv("SWEEP_FAIL");
}

// What an ordinary user who may write the input's directory plants at the
// input's name before the sweep: a link to a file of root's holding a secret
// line, a FIFO.  pathhunt-mpi refuses it as pathhunt does, whatever the
// process count: the same message and status, nothing of the secret,
// no re-run, never waiting on the FIFO.
TEST_F(SpreadTest, SweepRefusesAPlantedInput) {
    if (!HaveSweepFs()) GTEST_SKIP() << "needs the sandbox's --tarn tarn0:" << kFs;
    constexpr uid_t kUser = 4321;
    const std::string secret = FreshDir("planted-secret") + "/key";
    std::ofstream(secret) << "secret-line\n";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string dir = FreshDir("planted");
    ASSERT_EQ(chown(dir.c_str(), kUser, kUser), 0);
    const std::string input = dir + "/input";
    const struct {
        const char *what;
        std::function<bool()> plant;
    } kCases[] = {
        {"a link to a file of root's", [&] { return symlink(secret.c_str(), input.c_str()) == 0; }},
        {"a FIFO", [&] { return mkfifo(input.c_str(), 0666) == 0; }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        unlink(input.c_str());
        ASSERT_EQ(tarn::testing::RunAs(kUser, kUser, [&] { return c.plant() ? 0 : 1; }), 0);
        const std::vector<std::string> args = {"-t", "1", "-a", "tarn0", "-i", input};
        const RunResult one = Pathhunt(args);
        EXPECT_NE(one.status, 0);
        for (int n : kErrorCounts) {
            SCOPED_TRACE("-np " + std::to_string(n));
            const RunResult many = Spread(n, args);
            EXPECT_EQ(many.status, one.status) << many.err;
            EXPECT_EQ(many.out, "");
            EXPECT_EQ(OwnMessages(many.err), one.err);
            EXPECT_EQ(many.err.find("secret"), std::string::npos) << many.err;
        }
        EXPECT_EQ(DirNames(dir), std::set<std::string>{"input"});
    }
}

// The process of rank 1 of the job whose re-run is child, or 0.
pid_t RankOneParentOf(pid_t child) {
    pid_t parent = 0;
    std::istringstream status(ReadFile("/proc/" + std::to_string(child) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
    }
    if (parent <= 0) return 0;
    const std::string env = ReadFile("/proc/" + std::to_string(parent) + "/environ");
    return env.find(std::string("OMPI_COMM_WORLD_RANK=1") + '\0') != std::string::npos ? parent : 0;
}

bool Alive(pid_t pid) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !status.empty() && status.find(") Z") == std::string::npos;
}

// A process of the job killed in the middle of a sweep (as mpirun does when
// the job is cancelled) ends its re-run first; the job then ends with the
// signal's status and leaves no working file.
TEST_F(SpreadTest, SweepSignalReachesRemoteRuns) {
    if (!HaveSweepFs()) GTEST_SKIP() << "needs the sandbox's --tarn tarn0:" << kFs;
    const SweepFixture &f = Sweepable();
    const std::string pids = FreshDir("run-pids");
    // Every re-run notes its process id and waits far longer than the test.
    WrappedRuns wrapped(f.dir, "echo $$ > " + pids + "/$$\nexec sleep 600\n");
    const pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/mpirun", "mpirun", "--oversubscribe", "-np", "2",
              tarn::testing::BuiltProgram("pathhunt-mpi").c_str(), "-t", "1", "-a", "tarn0", "-i",
              f.input.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    pid_t remoteRun = 0, rankOne = 0;
    for (int i = 0; i < 300 && rankOne == 0; ++i) {
        usleep(50000);
        for (const std::string &name : DirNames(pids)) {
            if (ReadFile(pids + "/" + name).empty()) continue;
            const pid_t run = std::stoi(name);
            if (const pid_t parent = RankOneParentOf(run)) rankOne = parent, remoteRun = run;
        }
    }
    ASSERT_NE(rankOne, 0) << "no re-run started on rank 1";
    kill(rankOne, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        usleep(50000);
        ended = !Alive(remoteRun);
    }
    EXPECT_TRUE(ended) << "the re-run of the killed process is left running";
    // The rest of the job ends as a cancelled job does.
    kill(job, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const std::string &name : DirNames(pids)) {
        const pid_t run = std::stoi(name);
        if (Alive(run)) {
            ADD_FAILURE() << "re-run " << run << " left running";
            kill(run, SIGKILL);
        }
    }
    EXPECT_EQ(DirNames(f.dir), (std::set<std::string>{"input", "pathhunt"}));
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
