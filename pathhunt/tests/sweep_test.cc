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
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"
#include "tarn_test/racer.h"
#include "tarn_test/run_as.h"

namespace {

const std::string kBin = "/usr/dmo/kqfs/bin/";
const std::string kFs = "/var/tarn/fs0";
// A junction with blanks, quotes and shell characters.
const std::string kAlphaJunction = kFs + "/al pha 'q' $(id) \"x\" ;|&";

// In front of pathhunt: records the arguments (separated by \037), the
// working file's numbers and its mode, then ends the run as
// SWEEP_FAIL_AT/SWEEP_FAIL_HOW say (an exit code, "kill", or "hang" until a
// signal comes, which it records; a signal to the whole job may have ended
// its sleep already; SWEEP_FAIL_AT "all" hangs every run) or hands over to
// the real program.
const char kPathhuntWrapper[] = R"(#!/bin/bash
[ "$1" = -a ] && exec "$0.real" "$@"  # the sweep itself, as kqfileid starts it
n=$(( $(cat "$SWEEP_LOG.count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$SWEEP_LOG.count"
{ printf '%s\037' "$@"; echo; tr '\n' ' ' < "$2"; echo; } >> "$SWEEP_LOG"
stat -L -c %a -- "$2" >> "$SWEEP_LOG.modes"
if [ "${SWEEP_FAIL_AT:-0}" = $n ] || [ "${SWEEP_FAIL_AT:-0}" = all ]; then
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
exec "$0.real" "$@"
)";

// In front of the listing commands: records the arguments; with
// SWEEP_LISTING_HANG it hangs, ignoring termination, on a child of its own
// (whose process id it records) until that child ends; with
// SWEEP_LISTING_HOLD the first listing waits until the test makes
// $SWEEP_LOG.go; answers as a file system without snapshots does with
// SWEEP_NO_SNAPSHOTS, runs the real command, then prints
// SWEEP_EXTRA_<command>[_L] (printf %b) and ends as the command did.
const char kListingWrapper[] = R"(#!/bin/bash
{ printf '%s\037' "$@"; echo; } >> "$SWEEP_LOG.listings"
if [ -n "${SWEEP_NO_SNAPSHOTS:-}" ] && [ "${0##*/}" = kqlssnapshot ]; then
    echo "No snapshots."
    exit 0
fi
if [ -n "${SWEEP_LISTING_HANG:-}" ]; then
    sleep 60 &
    echo $! > "$SWEEP_LOG.listing-child"
    trap '' TERM
    : > "$SWEEP_LOG.hanging"
    wait $!
    exit 0
fi
if [ -n "${SWEEP_LISTING_HOLD:-}" ] && [ "${0##*/}" = kqlssnapshot ]; then
    : > "$SWEEP_LOG.held"
    for ((i = 0; i < 3000; i++)); do [ -e "$SWEEP_LOG.go" ] && break; sleep 0.01; done
fi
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

// True once process pid is gone or a zombie, waiting up to `seconds`.
bool Gone(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(10000);
    }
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
        if (inSandbox_ || stat(kFs.c_str(), &st) != 0) return;  // made once for every suite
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
        for (const char *var :
             {"SWEEP_FAIL_AT", "SWEEP_FAIL_HOW", "SWEEP_LISTING_HOLD", "SWEEP_LISTING_HANG",
              "SWEEP_NO_SNAPSHOTS", "SWEEP_EXTRA_kqlssnapshot", "SWEEP_EXTRA_kqlsfileset",
              "SWEEP_EXTRA_kqlsfileset_L"}) {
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

    // A re-run as the wrapper records it: it reads its working file from
    // the descriptor it inherited.
    static Rerun Expect(const std::string &threads, const std::string &snapId,
                        const std::string &root, const std::string &numbers) {
        return {{"-i", "/dev/fd/3", "-t", threads, "-s", snapId, "--", root}, numbers};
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
        Expect("1", "0", kFs, a + " " + b + " "),
        Expect("1", "0", kFs, f + " "),
        Expect("1", "2", kFs + "/.snapshots/snap1", "4242424242 "),
        Expect("1", "2", alphaInSnap1, f + " "),
        Expect("1", "2", kFs + "/.snapshots/snap1", g + " "),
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
        EXPECT_EQ(runs[0], Expect("16", "0", kFs, a + " "));
        EXPECT_EQ(runs[1], Expect("16", "1", kFs + "/.snapshots/early", a + " "));
        EXPECT_EQ(runs[2], Expect("16", "2", kFs + "/.snapshots/snap1", a + " "));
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
        int status;
        std::string message;
    } kCases[] = {
        {"unknown fileset in the status listing",
         {a + " 0:0 0 1 0"},
         "ghost Linked /var/tarn/fs0/ghost\n",
         2,
         "Cannot find the fileset 'ghost' in the list\n"},
        {"fileset not linked in that snapshot",
         {a + " 0:0 0 1 0", f + " 0:0 1 0 1"},
         "",
         ENOENT,
         "failed to tarn_get_fset_snaphandle_by_name, fsName: tarn0 snapName: early fsetName: "
         "alpha isGlobal: 0, No such file or directory\n"},
        {"no input file named", {}, "", EINVAL, "Error opening NULL; Invalid argument\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.input.empty()) WriteInput(c.input);
        setenv("SWEEP_EXTRA_kqlsfileset", c.extraStatus, 1);
        const RunResult r = c.input.empty() ? Pathhunt({"-a", "tarn0", dir_}) : Sweep();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(Reruns().empty());
        std::set<std::string> left;
        if (!c.input.empty()) left.insert("input");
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
        Expect("16", "2", kFs + "/.snapshots/snap1", "101 103 "),
        Expect("16", "2", kFs + "/.snapshots/snap1", "102 "),
    };
    EXPECT_EQ(Reruns(), want);
    ExpectOnlyLeft({});
}

// Input names that read as a number or an option are read from the current
// directory all the same; the runs get their numbers by descriptor.
TEST_F(SweepTest, RelativeInputNamesAreRead) {
    const std::string a = Ino(kFs + "/data/a.txt");
    for (const std::string name : {"2024-12-17.in", "-dash.in"}) {
        SCOPED_TRACE(name);
        SetUp();
        std::ofstream(dir_ + "/" + name) << a << " 0:0 0 1 0\n";
        RunOptions inDir;
        inDir.cwd = dir_;
        const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", name}, inDir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Reruns(), std::vector<Rerun>{Expect("16", "0", kFs, a + " ")});
        EXPECT_EQ(r.out, Columns(std::stoull(a), 0) + "0x0\t" + kFs + "/data/a.txt\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(DirNames(dir_), std::set<std::string>{name});
    }
}

// What stands at the names working files had once (a symbolic link to a file
// of root's, a file of someone's own) is neither read, written nor removed:
// the sweep searches its own numbers and leaves everything as it was.
TEST_F(SweepTest, NamesBesideTheInputAreLeftAlone) {
    const std::string a = Ino(kFs + "/data/a.txt");
    const std::string victim = FreshDir("victim") + "/precious";
    std::ofstream(victim) << "precious\n";
    WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0"});
    MakeSymlink(victim, input_ + "_0_0");
    std::ofstream(input_ + "_2_0") << "4242\n";
    const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Rerun> want = {Expect("16", "0", kFs, a + " "),
                                     Expect("16", "2", kFs + "/.snapshots/snap1", a + " ")};
    EXPECT_EQ(Reruns(), want);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_EQ(ReadFile(input_ + "_2_0"), "4242\n");
    ExpectOnlyLeft({"input_0_0", "input_2_0"});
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
    EXPECT_EQ(Reruns(), std::vector<Rerun>{Expect("16", "0", kFs, a + " ")});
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

    // The listing ignores the signal; its child does not, and goes with it:
    // the signal reaches the listing's whole process group.
    SetUp();
    WriteInput({a + " 0:0 0 1 0"});
    setenv("SWEEP_LISTING_HANG", "1", 1);
    Started sweep({"tarn0", input_}, log_ + ".out");
    ASSERT_TRUE(WaitForFile(log_ + ".hanging", 30)) << ReadFile(log_ + ".out");
    kill(sweep.pid(), SIGTERM);
    EXPECT_EQ(sweep.Wait(30), 128 + SIGTERM) << ReadFile(log_ + ".out");
    EXPECT_TRUE(Gone(std::stoi(ReadFile(log_ + ".listing-child")), 10));
    EXPECT_TRUE(Reruns().empty());
    ExpectOnlyLeft({});
}

// A sweep killed outright leaves nothing behind, and the next sweep of the
// same input runs as if there had been none.
TEST_F(SweepTest, KilledSweepLeavesNothing) {
    const std::string a = Ino(kFs + "/data/a.txt");
    WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0"});
    setenv("SWEEP_FAIL_AT", "1", 1);
    setenv("SWEEP_FAIL_HOW", "hang", 1);
    {
        Started sweep({"tarn0", input_}, log_ + ".out");
        ASSERT_TRUE(WaitForFile(log_ + ".hanging", 30)) << ReadFile(log_ + ".out");
        kill(sweep.pid(), SIGKILL);
        EXPECT_EQ(sweep.Wait(30), 128 + SIGKILL);
        kill(-sweep.pid(), SIGKILL);  // its run, left hanging
    }
    ExpectOnlyLeft({});
    unsetenv("SWEEP_FAIL_AT");
    const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ExpectOnlyLeft({});
}

// A termination at any moment of a sweep whose every run would hang until
// a signal reaches it: the sweep always ends with the signal, soon, having
// started no run that the signal did not reach.
TEST_F(SweepTest, SignalAtAnyMomentEndsTheSweep) {
    const std::string a = Ino(kFs + "/data/a.txt");
    setenv("SWEEP_FAIL_AT", "all", 1);
    setenv("SWEEP_FAIL_HOW", "hang", 1);
    tarn::testing::RaceBudget budget(12, 60);
    for (int attempt = 0; budget.Next(); ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        SetUp();
        setenv("SWEEP_FAIL_AT", "all", 1);
        setenv("SWEEP_FAIL_HOW", "hang", 1);
        WriteInput({a + " 0:0 0 1 0", a + " 0:0 2 1 0"});
        Started sweep({"tarn0", input_}, log_ + ".out");
        usleep(static_cast<useconds_t>(attempt * 25000));
        kill(sweep.pid(), SIGTERM);
        ASSERT_EQ(sweep.Wait(20), 128 + SIGTERM) << ReadFile(log_ + ".out");
        EXPECT_LE(Reruns().size(), 1u);
        ExpectOnlyLeft({});
    }
}

// What an ordinary user E who may write the input's directory, or the one
// above it, does while root sweeps.  A root-only file stands in the file
// system; the numbers E offers are its inode's.  Whatever E does, the sweep
// reads the input it was given, runs on its own numbers, never prints the
// root-only file's path or a line of a root-only file, never blocks, and
// makes nothing anywhere.
class SweepAgainstUserTest : public SweepTest {
  protected:
    static constexpr uid_t kUser = 4321;

    void SetUp() override {
        SweepTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(mkdir((kFs + "/vault").c_str(), 0700) == 0 || errno == EEXIST);
        secretPath_ = kFs + "/vault/secret";
        std::ofstream(secretPath_) << "secret-line\n";
        ASSERT_EQ(chmod(secretPath_.c_str(), 0600), 0);
        secret_ = Ino(secretPath_);
        a_ = Ino(kFs + "/data/a.txt");
    }

    // True when E could do it.
    static bool AsUser(const std::function<bool()> &step) {
        return tarn::testing::RunAs(kUser, kUser, [&] { return step() ? 0 : 1; }) == 0;
    }

    // The sweep ended well on its own numbers and showed nothing of root's.
    void ExpectOwnSearch(const RunResult &r) const {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Columns(std::stoull(a_), 0) + "0x0\t" + kFs + "/data/a.txt\n");
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_EQ(Reruns(), std::vector<Rerun>{Expect("16", "0", kFs, a_ + " ")});
    }

    std::string secretPath_, secret_, a_;
};

// Attacks that need the sweep at a known point: E acts while the first
// listing is held, after the sweep has started.
TEST_F(SweepAgainstUserTest, SwapsDuringTheListingsChangeNothing) {
    const std::string vault = FreshDir("root-only");
    ASSERT_EQ(chmod(vault.c_str(), 0700), 0);
    const struct {
        const char *what;
        // E's step; top is E's directory, top/in the input's directory
        // (E's as well unless inRootDir), top/in/input the input.
        std::function<bool(const std::string &top)> swap;
        bool inRootDir;
    } kCases[] = {
        {"the input's directory swapped for a link to E's",
         [&](const std::string &top) {
             std::ofstream(top + "/mine/input") << secret_ << " 0:0 0 1 0\n";
             return rename((top + "/in").c_str(), (top + "/old").c_str()) == 0 &&
                    symlink((top + "/mine").c_str(), (top + "/in").c_str()) == 0;
         },
         true},
        {"the input swapped for a FIFO, its directory for a link to a root-only one",
         [&](const std::string &top) {
             return rename((top + "/in/input").c_str(), (top + "/in/was").c_str()) == 0 &&
                    mkfifo((top + "/in/input").c_str(), 0666) == 0 &&
                    rename((top + "/in").c_str(), (top + "/old").c_str()) == 0 &&
                    symlink(vault.c_str(), (top + "/in").c_str()) == 0;
         },
         false},
        {"the input renamed over by E's own",
         [&](const std::string &top) {
             std::ofstream(top + "/in/mine") << secret_ << " 0:0 0 1 0\n";
             return rename((top + "/in/mine").c_str(), (top + "/in/input").c_str()) == 0;
         },
         false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        SweepTest::SetUp();
        const std::string top = dir_ + "/top";
        MakeDir(top);
        MakeDir(top + "/in");
        MakeDir(top + "/mine");
        ASSERT_EQ(chown(top.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chown((top + "/mine").c_str(), kUser, kUser), 0);
        if (!c.inRootDir) {
            ASSERT_EQ(chown((top + "/in").c_str(), kUser, kUser), 0);
        }
        std::ofstream(top + "/in/input") << a_ << " 0:0 0 1 0\n";
        setenv("SWEEP_LISTING_HOLD", "1", 1);
        Started sweep({"tarn0", top + "/in/input"}, log_ + ".out");
        ASSERT_TRUE(WaitForFile(log_ + ".held", 30)) << ReadFile(log_ + ".out");
        ASSERT_TRUE(AsUser([&] { return c.swap(top); }));
        std::ofstream(log_ + ".go");
        ASSERT_EQ(sweep.Wait(30), 0) << ReadFile(log_ + ".out");
        RunResult r;
        r.status = 0;
        const std::string out = ReadFile(log_ + ".out");
        // Standard output and error share the file: both are checked whole.
        r.out = out;
        ExpectOwnSearch(r);
        EXPECT_EQ(DirNames(vault), std::set<std::string>{});
    }
}

// E's link at the input's name, made before the sweep (to a file of root's
// that holds a secret line): the sweep refuses it and shows nothing of it.
TEST_F(SweepAgainstUserTest, InputLinkIsRefused) {
    const std::string rootOnly = FreshDir("root-only-file") + "/key";
    std::ofstream(rootOnly) << "secret-line\n";
    ASSERT_EQ(chmod(rootOnly.c_str(), 0600), 0);
    ASSERT_EQ(chown(dir_.c_str(), kUser, kUser), 0);
    ASSERT_TRUE(AsUser([&] { return symlink(rootOnly.c_str(), input_.c_str()) == 0; }));
    const RunResult r = ::Run(kBin + "kqfileid", {"tarn0", input_});
    EXPECT_EQ(r.status, ELOOP);
    EXPECT_EQ(r.err, "Error opening " + input_ + "; Too many levels of symbolic links\n");
    EXPECT_TRUE(Reruns().empty());
    ExpectOnlyLeft({});
}

// A FIFO E planted at the input's name before the sweep starts is refused
// at once, never opened for reading and waited on.
TEST_F(SweepAgainstUserTest, PlantedFifoIsRefused) {
    ASSERT_EQ(chown(dir_.c_str(), kUser, kUser), 0);
    ASSERT_TRUE(AsUser([&] { return mkfifo(input_.c_str(), 0666) == 0; }));
    const RunResult r = ::Run("/usr/bin/timeout", {"20", kBin + "kqfileid", "tarn0", input_});
    EXPECT_EQ(r.status, EINVAL) << r.err;
    EXPECT_TRUE(Reruns().empty());
}

// E races sweeps that run as root: over and over she renames a file of
// her numbers over the names working files had beside the input, and a
// FIFO, and links to a file of root's.  Every sweep ends in time on its own
// numbers, and root's file is never written.
TEST_F(SweepAgainstUserTest, RacedNamesNeverReachTheRuns) {
    const std::string victim = FreshDir("race-victim") + "/precious";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    WriteInput({a_ + " 0:0 0 1 0", a_ + " 0:0 2 1 0"});
    const std::string mine = dir_ + "/mine", fifo = dir_ + "/fifo";
    int round = 0;
    tarn::testing::Racer racer(kUser, kUser, [&] {
        for (const char *pair : {"_0_0", "_2_0"}) {
            const std::string name = input_ + pair;
            switch (round++ % 3) {
                case 0:
                    std::ofstream(mine) << secret_ << "\n";
                    rename(mine.c_str(), name.c_str());
                    break;
                case 1:
                    if (mkfifo(fifo.c_str(), 0666) == 0) rename(fifo.c_str(), name.c_str());
                    break;
                case 2:
                    unlink(name.c_str());
                    // Lost to the sweep now and then: EEXIST is fine.
                    static_cast<void>(symlink(victim.c_str(), name.c_str()) == 0);
                    break;
            }
        }
        usleep(500);
    });
    const std::string want = Columns(std::stoull(a_), 0) + "0x0\t" + kFs + "/data/a.txt\n" +
                             Columns(std::stoull(a_), 2) + "0x0\t" + kFs +
                             "/.snapshots/snap1/data/a.txt\n";
    tarn::testing::RaceBudget budget(40, 30);
    int attempts = 0;
    while (budget.Next()) {
        ++attempts;
        unlink(log_.c_str());
        Started sweep({"tarn0", input_}, log_ + ".out");
        ASSERT_EQ(sweep.Wait(20), 0) << "attempt " << attempts << ": " << ReadFile(log_ + ".out");
        ASSERT_EQ(ReadFile(log_ + ".out"), want) << "attempt " << attempts;
        ASSERT_EQ(ReadFile(victim), "precious\n") << "attempt " << attempts;
    }
    ASSERT_TRUE(racer.Running()) << "the racer did not race";
    racer.Stop();
    EXPECT_GT(attempts, 5);
}

}  // namespace
