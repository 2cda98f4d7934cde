// pathhunt -a end to end in the sandbox: the real listing commands of a
// stand-in file system with snapshots and filesets, and real re-runs of
// /usr/dmo/kqfs/bin/pathhunt.  Thin wrapper scripts in front of the
// commands record how they were called, add lines to a listing, or end a
// re-run early where a test asks for it through the environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"
#include "tarn_test/racer.h"

namespace {

const std::string kBin = "/usr/dmo/kqfs/bin/";
const std::string kFs = "/var/tarn/fs0";
// A junction with blanks, quotes and shell characters.
const std::string kAlphaJunction = kFs + "/al pha 'q' $(id) \"x\" ;|&";

// In front of pathhunt: records the arguments (separated by \037), the
// working file's numbers and its mode, then ends the run as
// SWEEP_FAIL_AT/SWEEP_FAIL_HOW say (an exit code, "kill", or "hang" until a
// signal comes, which it records; a signal to the whole job may have ended
// its sleep already) or hands over to the real program; with
// SWEEP_RM it removes its working file after the real run.
const char kPathhuntWrapper[] = R"(#!/bin/bash
[ "$1" = -a ] && exec "$0.real" "$@"  # the sweep itself, as kqfileid starts it
n=$(( $(cat "$SWEEP_LOG.count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$SWEEP_LOG.count"
{ printf '%s\037' "$@"; echo; tr '\n' ' ' < "$2"; echo; } >> "$SWEEP_LOG"
stat -c %a -- "$2" >> "$SWEEP_LOG.modes"
if [ "${SWEEP_FAIL_AT:-0}" = $n ]; then
    case "$SWEEP_FAIL_HOW" in
        kill) kill -KILL $$ ;;
        hang)
            sleep 60 & s=$!
            for sig in HUP INT TERM; do
                trap "kill \$s 2>/dev/null; echo $sig >> \"\$SWEEP_LOG.signals\"; exit 0" $sig
            done
            : > "$SWEEP_LOG.hanging"
            wait $s
            exit 0 ;;
    esac
    exit "$SWEEP_FAIL_HOW"
fi
if [ -n "${SWEEP_RM:-}" ]; then
    "$0.real" "$@"
    rc=$?
    rm -f -- "$2"
    exit $rc
fi
exec "$0.real" "$@"
)";

// In front of the listing commands: records the arguments, hangs with
// SWEEP_LISTING_HANG, answers as a file system without snapshots does with
// SWEEP_NO_SNAPSHOTS, runs the real command, then prints
// SWEEP_EXTRA_<command>[_L] (printf %b) and ends as the command did.
const char kListingWrapper[] = R"(#!/bin/bash
{ printf '%s\037' "$@"; echo; } >> "$SWEEP_LOG.listings"
if [ -n "${SWEEP_NO_SNAPSHOTS:-}" ] && [ "${0##*/}" = kqlssnapshot ]; then
    echo "No snapshots."
    exit 0
fi
[ -n "${SWEEP_LISTING_HANG:-}" ] && { : > "$SWEEP_LOG.hanging"; exec sleep 60; }
"$0.real" "$@"
rc=$?
var=SWEEP_EXTRA_${0##*/}
[ "${2:-}" = -L ] && var=${var}_L
printf '%b' "${!var:-}"
exit $rc
)";

void Wrap(const std::string &command, const char *script) {
    const std::string path = kBin + command;
    ASSERT_EQ(rename(path.c_str(), (path + ".real").c_str()), 0) << path;
    std::ofstream(path) << script;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Runs an administration command with its arguments.
void Kq(const std::string &command, const std::vector<std::string> &args) {
    const RunResult r = Run(kBin + command, args);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
}

std::string Ino(const std::string &path) {
    return std::to_string(InodeOf(path));
}

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// Waits up to `seconds` for path to exist.
bool WaitForFile(const std::string &path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(10000);
    }
    return true;
}

// kqfileid started in a process group of its own (as a shell starts a job),
// standard output and error going to `output`, so that a test can signal it
// while it runs.  Hang-up, interrupt and termination take their default
// actions in it (the sandbox runs tests with interrupts ignored), but
// `ignored` (as nohup does).
class Started {
  public:
    Started(const std::vector<std::string> &args, const std::string &output, int ignored = 0) {
        std::vector<std::string> text = {kBin + "kqfileid"};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        setpgid(0, 0);
        for (int sig : {SIGHUP, SIGINT, SIGTERM}) signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~Started() { Wait(0); }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    pid_t pid() const { return pid_; }

    // Its exit status (128 + the signal that ended it), waiting up to
    // `seconds`; -1 when it had to be killed.
    int Wait(int seconds) {
        if (pid_ <= 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return status_ = -1;
            }
            usleep(10000);
        }
        pid_ = -1;
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// One re-run as the wrapper saw it.
struct Rerun {
    std::vector<std::string> args;
    std::string numbers;  // the working file's lines, blank-separated
    bool operator==(const Rerun &o) const { return args == o.args && numbers == o.numbers; }
};

std::ostream &operator<<(std::ostream &os, const Rerun &r) {
    for (const std::string &a : r.args) os << "[" << a << "]";
    return os << " numbers: " << r.numbers;
}

// The file system, made once: files in the root fileset; fileset alpha
// linked at kAlphaJunction after snapshot "early" (id 1) and before "snap1"
// (id 2); beta never linked; gamma linked in snap1 and deleted afterwards.
class SweepTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        struct stat st;
        if (stat(kFs.c_str(), &st) != 0) return;
        inSandbox_ = true;
        Wrap("pathhunt", kPathhuntWrapper);
        Wrap("kqlssnapshot", kListingWrapper);
        Wrap("kqlsfileset", kListingWrapper);
        MakeDir(kFs + "/data");
        MakeDir(kFs + "/data/sub");
        MakeFile(kFs + "/data/a.txt");
        MakeFile(kFs + "/data/sub/b.txt");
        Kq("kqcrsnapshot", {"tarn0", "early"});
        Kq("kqcrfileset", {"tarn0", "alpha"});
        Kq("kqlinkfileset", {"tarn0", "alpha", "-J", kAlphaJunction});
        MakeFile(kAlphaJunction + "/f.txt");
        Kq("kqcrfileset", {"tarn0", "beta"});
        Kq("kqcrfileset", {"tarn0", "gamma"});
        Kq("kqlinkfileset", {"tarn0", "gamma", "-J", kFs + "/gamma"});
        MakeFile(kFs + "/gamma/g.txt");
        Kq("kqcrsnapshot", {"tarn0", "snap1"});
        Kq("kqunlinkfileset", {"tarn0", "gamma"});
        Kq("kqdelfileset", {"tarn0", "gamma"});
    }

    void SetUp() override {
        if (!inSandbox_) GTEST_SKIP() << "runs inside the sandbox with --tarn tarn0:" << kFs;
        static int round = 0;
        dir_ = FreshDir("sweep" + std::to_string(round++));
        input_ = dir_ + "/input";
        log_ = dir_ + ".log";
        setenv("SWEEP_LOG", log_.c_str(), 1);
    }

    void TearDown() override {
        for (const char *var : {"SWEEP_FAIL_AT", "SWEEP_FAIL_HOW", "SWEEP_RM", "SWEEP_LISTING_HANG",
                                "SWEEP_NO_SNAPSHOTS", "SWEEP_EXTRA_kqlssnapshot",
                                "SWEEP_EXTRA_kqlsfileset", "SWEEP_EXTRA_kqlsfileset_L"}) {
            unsetenv(var);
        }
    }

    void WriteInput(const std::vector<std::string> &lines) {
        std::ofstream out(input_);
        for (const std::string &l : lines) out << l << "\n";
    }

    // The sweep as kqfileid starts it (with -t threads when not empty).
    RunResult Sweep(const std::string &fsName = "tarn0", const std::string &threads = "") {
        std::vector<std::string> args = {"-a", fsName, "-i", input_};
        if (!threads.empty()) args.insert(args.begin(), {"-t", threads});
        return Pathhunt(args);
    }

    std::vector<Rerun> Reruns() const {
        const std::vector<std::string> lines = Split(ReadFile(log_), '\n');
        std::vector<Rerun> runs;
        for (size_t i = 0; i + 1 < lines.size(); i += 2) {
            runs.push_back({Split(lines[i], '\037'), lines[i + 1]});
        }
        return runs;
    }

    std::vector<std::string> ListingCalls() const {
        return Split(ReadFile(log_ + ".listings"), '\n');
    }

    Rerun Expect(const std::string &pair, const std::string &threads, const std::string &snapId,
                 const std::string &root, const std::string &numbers) const {
        return {{"-i", input_ + "_" + pair, "-t", threads, "-s", snapId, "--", root}, numbers};
    }

    // Nothing but the input file (and what a test made there) is left.
    void ExpectOnlyLeft(std::set<std::string> names) const {
        names.insert("input");
        EXPECT_EQ(DirNames(dir_), names);
    }

    static bool inSandbox_;
    std::string dir_, input_, log_;
};

bool SweepTest::inSandbox_ = false;

// Every kind of input line in one sweep, with invalid and trailer lines in
// every listing (reported, changing nothing).
TEST_F(SweepTest, AnswersEveryKindOfLine) {
    setenv("SWEEP_EXTRA_kqlssnapshot", "\n2 snapshots listed\n", 1);
    setenv("SWEEP_EXTRA_kqlsfileset_L", "trailer\n\n", 1);
    setenv("SWEEP_EXTRA_kqlsfileset", "end\n", 1);
    const std::string a = Ino(kFs + "/data/a.txt"), b = Ino(kFs + "/data/sub/b.txt"),
                      f = Ino(kAlphaJunction + "/f.txt"), alphaRoot = Ino(kAlphaJunction),
                      root = Ino(kFs), g = Ino(kFs + "/.snapshots/snap1/gamma/g.txt");
    const std::string alphaInSnap1 = kFs + "/.snapshots/snap1/" + kAlphaJunction.substr(14);
    WriteInput({
        a + " 0:0 0 1 0",          // active file system, root fileset
        f + " 0:0 2 0 1",          // alpha in snap1
        "garbage",                 // no record
        "-7 0:0 0 1 0",            // no inode number
        b + " 0:0 0 1 0",          // the same pair again: one working file
        "",                        //
        f + " 0:0 0 1 1",          // alpha, active: a run over the whole file system
        alphaRoot + " 0:0 2 0 1",  // alpha's root in a fileset snapshot
        root + " 0:0 2 1 0",       // the root fileset's root in a global snapshot
        "77 0:0 0 1 2",            // beta: unlinked
        "78 0:0 2 0 2",            // beta in snap1, fileset snapshot: unlinked
        g + " 0:0 2 1 3",          // deleted gamma, held by snap1, global: searched
        g + " 0:0 2 0 3",          // the same as a fileset snapshot: unlinked
        "12 0:0 9 1 0",            // no snapshot 9
        "12 0:0 0 1 9",            // no fileset 9
        "12 0:0 0 0 0",            // snapshot 0 is only global
        "4242424242 0:0 2 1 0",    // nowhere
    });
    // One thread, so that the found lines of one run come in a fixed order.
    const RunResult r = Sweep("tarn0", "1");
    EXPECT_EQ(r.status, 0) << r.err;

    const std::vector<Rerun> want = {
        Expect("0_0", "1", "0", kFs, a + " " + b + " "),
        Expect("0_1", "1", "0", kFs, f + " "),
        Expect("2_0", "1", "2", kFs + "/.snapshots/snap1", "4242424242 "),
        Expect("2_1", "1", "2", alphaInSnap1, f + " "),
        Expect("2_3", "1", "2", kFs + "/.snapshots/snap1", g + " "),
    };
    EXPECT_EQ(Reruns(), want);

    auto col = [](const std::string &ino, int snap) { return Columns(std::stoull(ino), snap); };
    EXPECT_EQ(r.out, col(a, 0) + "0x0\t" + kFs + "/data/a.txt\n" +          //
                         col(b, 0) + "0x0\t" + kFs + "/data/sub/b.txt\n" +  //
                         col(f, 0) + "0x0\t" + kAlphaJunction + "/f.txt\n" + col(f, 2) + "0x0\t" +
                         alphaInSnap1 + "/f.txt\n" + col(g, 2) + "0x0\t" + kFs +
                         "/.snapshots/snap1/gamma/g.txt\n");
    EXPECT_EQ(r.err,
              "Invalid data format: \n"
              "Invalid data format: 2 snapshots listed\n"
              "Invalid data format: trailer\n"
              "Invalid data format: \n"
              "Invalid data format: end\n"
              "Invalid data: garbage\n"
              "Invalid data: -7 0:0 0 1 0\n"
              "Invalid data: \n" +
                  col(alphaRoot, 2) + "(rootInode of fileset 'alpha' in snapshot 'snap1')\n" +
                  col(root, 2) + "(rootInode of fileset 'root' in snapshot 'snap1')\n" +
                  col("77", 0) + "(notfound, fileset 'beta' is unlinked)\n" + col("78", 2) +
                  "(notfound, fileset 'beta' is unlinked)\n" + col(g, 2) +
                  "(notfound, fileset 'gamma' is unlinked)\n"
                  "Invalid data: 12 0:0 9 1 0\n"
                  "Invalid data: 12 0:0 0 1 9\n"
                  "Invalid data: 12 0:0 0 0 0\n" +
                  col("4242424242", 2) + "(notfound, fileset is not linked in the snapshot ?)\n");
    // Made by root for root alone.
    EXPECT_EQ(ReadFile(log_ + ".modes"), "600\n600\n600\n600\n600\n");
    ExpectOnlyLeft({});
}

// A re-run that fails or is killed stops the sweep: no later pair is
// searched, every working file goes, and the status tells what happened.
TEST_F(SweepTest, FailedRerunStopsTheSweep) {
    const struct {
        const char *how;
        int status;
        const char *message;
    } kCases[] = {
        {"2", 2, ""},
        {"kill", 128 + 9, "Working process on /var/tarn/fs0/.snapshots/snap1 ended by signal 9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.how);
        SetUp();
        const std::string a = Ino(kFs + "/data/a.txt");
        WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0", a + " 0:0 1 1 0", a + " 0:0 2 1 1"});
        setenv("SWEEP_FAIL_AT", "3", 1);
        setenv("SWEEP_FAIL_HOW", c.how, 1);
        // As the administration command starts it.
        const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<Rerun> runs = Reruns();
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0], Expect("0_0", "16", "0", kFs, a + " "));
        EXPECT_EQ(runs[1], Expect("1_0", "16", "1", kFs + "/.snapshots/early", a + " "));
        EXPECT_EQ(runs[2], Expect("2_0", "16", "2", kFs + "/.snapshots/snap1", a + " "));
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        ExpectOnlyLeft({});
    }
}

// Ways out before the first re-run: each ends with its error and leaves no
// working file behind.
TEST_F(SweepTest, PreparationFailuresLeaveNoWorkingFile) {
    const std::string a = Ino(kFs + "/data/a.txt"), f = Ino(kAlphaJunction + "/f.txt");
    const struct {
        const char *what;
        std::vector<std::string> input;
        const char *extraStatus;  // lines added to the status listing
        const char *blockingDir;  // a directory where a working file would go
        int status;
        std::string message;
    } kCases[] = {
        {"unknown fileset in the status listing",
         {a + " 0:0 0 1 0"},
         "ghost Linked /var/tarn/fs0/ghost\n",
         nullptr,
         2,
         "Cannot find the fileset 'ghost' in the list\n"},
        {"fileset not linked in that snapshot",
         {a + " 0:0 0 1 0", f + " 0:0 1 0 1"},
         "",
         nullptr,
         ENOENT,
         "failed to tarn_get_fset_snaphandle_by_name, fsName: tarn0 snapName: early fsetName: "
         "alpha isGlobal: 0, No such file or directory\n"},
        {"a directory at a working file's name",
         {a + " 0:0 0 1 0", a + " 0:0 2 1 0"},
         "",
         "input_2_0",
         EEXIST,
         "Error on open file INPUT_2_0; File exists\n"},
        {"no input file named", {}, "", nullptr, EINVAL, "Error opening NULL; Invalid argument\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.input.empty()) WriteInput(c.input);
        setenv("SWEEP_EXTRA_kqlsfileset", c.extraStatus, 1);
        if (c.blockingDir) MakeDir(dir_ + "/" + c.blockingDir);
        const RunResult r = c.input.empty() ? Pathhunt({"-a", "tarn0", dir_}) : Sweep();
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        const size_t at = message.find("INPUT");
        if (at != std::string::npos) message.replace(at, 5, input_);
        EXPECT_EQ(r.err, message);
        EXPECT_TRUE(Reruns().empty());
        std::set<std::string> left;
        if (!c.input.empty()) left.insert("input");
        if (c.blockingDir) left.insert(c.blockingDir);
        EXPECT_EQ(DirNames(dir_), left);
    }
}

// The file-system name reaches the listing commands as one argument and
// runs nothing; a name that no listing knows ends the sweep with a message
// naming it, and one too long for their command lines is refused before
// anything runs.
TEST_F(SweepTest, FileSystemNameIsOneQuotedWord) {
    const std::string marker = dir_ + "/injected";
    const std::string name =
        "fs 'x' $(touch " + marker + ") `touch " + marker + "`; touch " + marker + " '";
    WriteInput({"12 0:0 0 1 0"});
    RunResult r = Sweep(name);
    EXPECT_EQ(r.status, ENODEV) << r.err;
    EXPECT_EQ(r.err, "Cannot list the snapshots of file system '" + name + "'\n");
    EXPECT_EQ(ListingCalls(), std::vector<std::string>{name + "\037"});
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    unlink((log_ + ".listings").c_str());
    r = Sweep(std::string(300, 'n'));
    EXPECT_EQ(r.status, ENAMETOOLONG);
    EXPECT_EQ(r.err,
              "File system name too long: the listing command for it would exceed 255 "
              "characters\n");
    EXPECT_TRUE(ListingCalls().empty());
    ExpectOnlyLeft({});
}

// A file system without snapshots lists none, in words and without a
// header: its active tree is swept all the same.
TEST_F(SweepTest, FileSystemWithoutSnapshotsIsSwept) {
    setenv("SWEEP_NO_SNAPSHOTS", "1", 1);
    const std::string a = Ino(kFs + "/data/a.txt");
    WriteInput({a + " 0:0 0 1 0"});
    const RunResult r = Sweep();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kFs + "/data/a.txt"), std::string::npos) << r.out;
    ExpectOnlyLeft({});
}

// Two filesets of one snapshot whose ids agree in their low 16 bits keep a
// working file each.
TEST_F(SweepTest, FilesetIdsAlikeInLow16BitsKeepTheirOwnFiles) {
    setenv("SWEEP_EXTRA_kqlsfileset_L", "wide 65537 4242 0 Wed\n", 1);
    WriteInput({"101 0:0 2 1 1", "102 0:0 2 1 65537", "103 0:0 2 1 1"});
    const RunResult r = Sweep();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Rerun> want = {
        Expect("2_1", "16", "2", kFs + "/.snapshots/snap1", "101 103 "),
        Expect("2_65537", "16", "2", kFs + "/.snapshots/snap1", "102 "),
    };
    EXPECT_EQ(Reruns(), want);
    ExpectOnlyLeft({});
}

// Input names that read as a number or an option: the runs get them with
// "./" in front, so their numbers are searched, and every message names the
// working files the same way.
TEST_F(SweepTest, RelativeInputNamesReachTheRunsAsPaths) {
    const std::string a = Ino(kFs + "/data/a.txt");
    for (const std::string name : {"2024-12-17.in", "-dash.in"}) {
        SCOPED_TRACE(name);
        SetUp();
        std::ofstream(dir_ + "/" + name) << a << " 0:0 0 1 0\n";
        // The run removes its working file, so that the sweep's removal
        // fails and says which file it meant.
        setenv("SWEEP_RM", "1", 1);
        RunOptions inDir;
        inDir.cwd = dir_;
        const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", name}, inDir);
        EXPECT_EQ(r.status, 0) << r.err;
        const Rerun want = {{"-i", "./" + name + "_0_0", "-t", "16", "-s", "0", "--", kFs},
                            a + " "};
        EXPECT_EQ(Reruns(), std::vector<Rerun>{want});
        EXPECT_EQ(r.out, Columns(std::stoull(a), 0) + "0x0\t" + kFs + "/data/a.txt\n");
        EXPECT_EQ(r.err,
                  "Error on unlink working file ./" + name + "_0_0; No such file or directory\n");
        EXPECT_EQ(DirNames(dir_), std::set<std::string>{name});
    }
}

// Whatever stands at a working file's name already (a symbolic link to a
// file of root's, a file of its own) ends the sweep before any run and is
// left as it was, and so is what a link points to.
TEST_F(SweepTest, NamesThatExistAreNeverWrittenOrRemoved) {
    const std::string a = Ino(kFs + "/data/a.txt");
    const std::string victim = FreshDir("victim") + "/precious";
    std::ofstream(victim) << "precious\n";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "symbolic link" : "plain file");
        SetUp();
        WriteInput({a + " 0:0 0 1 0", a + " 0:0 1 1 0", a + " 0:0 2 1 0"});
        const std::string planted = input_ + (link ? "_0_0" : "_2_0");
        if (link) {
            MakeSymlink(victim, planted);
        } else {
            std::ofstream(planted) << "mine\n";
        }
        const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
        EXPECT_EQ(r.status, EEXIST) << r.err;
        EXPECT_EQ(r.err, "Error on open file " + planted + "; File exists\n");
        EXPECT_TRUE(Reruns().empty());
        EXPECT_EQ(ReadFile(victim), "precious\n");
        struct stat st;
        ASSERT_EQ(lstat(planted.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), link);
        if (!link) {
            EXPECT_EQ(ReadFile(planted), "mine\n");
        }
        ExpectOnlyLeft({planted.substr(dir_.size() + 1)});
    }
}

// An ordinary user who may write the input's directory plants symbolic links
// to a file of root's at the working file's name, and takes them away again,
// while sweeps run as root: the file is never written, and the sweep either
// refuses or searches its own file.
TEST_F(SweepTest, LinksPlantedDuringSweepsAreNeverFollowed) {
    const std::string a = Ino(kFs + "/data/a.txt");
    const std::string victim = FreshDir("race-victim") + "/precious";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    WriteInput({a + " 0:0 0 1 0"});
    const std::string name = input_ + "_0_0";
    tarn::testing::Racer racer(4321, 4321, [&] {
        if (symlink(victim.c_str(), name.c_str()) == 0) usleep(2000);
        struct stat st;
        if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(name.c_str());
        usleep(1000);
    });
    tarn::testing::RaceBudget budget(40, 20);
    int attempts = 0, refused = 0, searched = 0;
    while (budget.Next()) {
        const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
        ++attempts;
        if (r.status == EEXIST) ++refused;
        if (r.status == 0) ++searched;
        ASSERT_EQ(ReadFile(victim), "precious\n") << "attempt " << attempts << ": " << r.err;
    }
    ASSERT_TRUE(racer.Running()) << "the racer did not race";
    racer.Stop();
    EXPECT_GT(refused, 0) << "the racer's link never stood in the way";
    unlink(name.c_str());  // the racer's last link, if any
    ExpectOnlyLeft({});
}

// Listing and input lines of any length are read whole: long trailing
// words (a fileset linked at a long junction) change nothing.
TEST_F(SweepTest, LongLinesAreReadWhole) {
    const std::string words =
        " " + std::string(1500, 'w') + " Linked and more words " + std::string(1500, 'v');
    const std::string snapshotLine = "early 1 Valid" + words + "\n",
                      filesetLine = "alpha 1 5 0" + words + "\n",
                      statusLine = "alpha Linked" + words + "\n";
    setenv("SWEEP_EXTRA_kqlssnapshot", snapshotLine.c_str(), 1);
    setenv("SWEEP_EXTRA_kqlsfileset_L", filesetLine.c_str(), 1);
    setenv("SWEEP_EXTRA_kqlsfileset", statusLine.c_str(), 1);
    const std::string a = Ino(kFs + "/data/a.txt");
    WriteInput({a + " 0:0 0 1 0" + words});
    const RunResult r = Sweep();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Reruns(), std::vector<Rerun>{Expect("0_0", "16", "0", kFs, a + " ")});
    ExpectOnlyLeft({});
}

// A run that cannot be executed is named with the error, and ends the
// sweep with that error.
TEST_F(SweepTest, ARunThatCannotBeExecutedIsNamed) {
    const std::string a = Ino(kFs + "/data/a.txt");
    WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0"});
    const std::string program = kBin + "pathhunt";
    ASSERT_EQ(chmod(program.c_str(), 0644), 0);
    const RunResult r = Sweep();  // the build's own: kqfileid would start the same file
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(r.status, EACCES);
    EXPECT_EQ(r.err, "Error on executing working process " + program + "; Permission denied\n");
    ExpectOnlyLeft({});
}

// A hang-up, interrupt or termination while a run searches is passed on to
// the run; no later pair is searched, the working files go, and the sweep
// ends with 128 + the signal.  A signal ignored from the start (nohup)
// stays ignored.  One that comes while a listing command hangs ends the
// sweep as well.
TEST_F(SweepTest, SignalsEndTheSweepAfterTheRun) {
    const std::string a = Ino(kFs + "/data/a.txt");
    const struct {
        int sig;
        const char *name;
        bool group;        // to the whole job, as a terminal sends it
        bool ignoredHang;  // under nohup, a hang-up first, which changes nothing
    } kCases[] = {{SIGINT, "INT", true, false},
                  {SIGTERM, "TERM", false, false},
                  {SIGHUP, "HUP", false, false},
                  {SIGTERM, "TERM", false, true}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + (c.ignoredHang ? " after an ignored HUP" : ""));
        SetUp();
        WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0"});
        setenv("SWEEP_FAIL_AT", "1", 1);
        setenv("SWEEP_FAIL_HOW", "hang", 1);
        Started sweep({"tarn0", input_}, log_ + ".out", c.ignoredHang ? SIGHUP : 0);
        ASSERT_TRUE(WaitForFile(log_ + ".hanging", 30)) << ReadFile(log_ + ".out");
        if (c.ignoredHang) {
            kill(-sweep.pid(), SIGHUP);
            usleep(300000);
            EXPECT_EQ(waitpid(sweep.pid(), nullptr, WNOHANG), 0);
        }
        kill(c.group ? -sweep.pid() : sweep.pid(), c.sig);
        EXPECT_EQ(sweep.Wait(30), 128 + c.sig) << ReadFile(log_ + ".out");
        const std::string caught = std::string(c.name) + "\n";
        EXPECT_EQ(ReadFile(log_ + ".signals").substr(0, caught.size()), caught);
        EXPECT_EQ(Reruns().size(), 1u);
        EXPECT_EQ(ReadFile(log_ + ".out"), "");
        ExpectOnlyLeft({});
    }

    SetUp();
    WriteInput({a + " 0:0 0 1 0"});
    setenv("SWEEP_LISTING_HANG", "1", 1);
    Started sweep({"tarn0", input_}, log_ + ".out");
    ASSERT_TRUE(WaitForFile(log_ + ".hanging", 30)) << ReadFile(log_ + ".out");
    kill(sweep.pid(), SIGTERM);
    EXPECT_EQ(sweep.Wait(30), 128 + SIGTERM) << ReadFile(log_ + ".out");
    EXPECT_TRUE(Reruns().empty());
    ExpectOnlyLeft({});
}

}  // namespace
