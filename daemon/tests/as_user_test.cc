// The requests that act for a user (A, C, M, S, and h, H and I in her
// directory), against that user herself.
//
// mallory (1000:1000) may not talk to the daemon, but owns the directory in
// which the admitted account hadoop (501:502) works for her, in the stand-in
// tarn file system at /var/tarn/fs0.  Each row of the table is one attack:
// she plants a symbolic link beforehand, or renames something of root's in
// between the daemon's steps (bounded in attempts and time), or plants or
// keeps a link in D/.snapshot.  Whatever she does, what is root's keeps
// its owner, mode and content, and the file system's snapshots stay.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "race_harness.h"
#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"
#include "tarn_test/run_as.h"

namespace fs = std::filesystem;
using tarn::UniqueFd;
using tarn::daemon::FieldValue;
using namespace tarn::testing;

namespace {

const std::string kFs = "/var/tarn/fs0";
const std::string kSnapshots = kFs + "/.snapshots";
const std::string kDevice = "/dev/tarn-victim";
// Root's named pipe: opening it for her must neither wait nor reach it.
const std::string kFifo = "/var/tarn/victim-fifo";
// mallory's directory outside the file system: h makes D/.snapshot there
// before it finds D outside, so a round runs no snapshot command.
const std::string kOutside = "/var/tarn/outside";
constexpr char kRootText[] = "root's own\n";
// Another user hadoop works for, with directories of her own.
constexpr uid_t kAlice = 2001;

bool present(const std::string &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

// A file or directory of root's that the attack aims at, held open so that
// it is found wherever it has been moved.
class Victim {
  public:
    explicit Victim(const std::string &path)
        : fd_(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
        EXPECT_TRUE(fd_.valid()) << path;
        EXPECT_EQ(fstat(fd_.get(), &was_), 0);
    }
    // Empty when it kept owner, mode and (for a file) content.
    std::string changed(const std::string &what) const {
        struct stat now;
        if (fstat(fd_.get(), &now) != 0) return what + " vanished";
        if (now.st_uid != was_.st_uid || now.st_gid != was_.st_gid) return what + " changed owner";
        if (now.st_mode != was_.st_mode) return what + " changed mode";
        if (S_ISREG(now.st_mode)) {
            const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
            if (read_file(proc) != kRootText) return what + " rewritten or truncated";
        }
        return std::string();
    }

    uid_t owner() const { return was_.st_uid; }

  private:
    UniqueFd fd_;
    struct stat was_ {};
};

// A directory of root's with a file of root's inside: what `m`, `c` or `h`
// may have left in mallory's directory earlier.
void make_root_dir(const std::string &path) {
    fs::create_directories(path);
    std::ofstream(path + "/f") << kRootText;
    chmod(path.c_str(), 0755);
}

// Whether anybody has opened `path` since the watch began: a status query
// or a look at a link leading there is no open.
class OpenWatch {
  public:
    explicit OpenWatch(const std::string &path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_.valid());
        EXPECT_GE(inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN), 0) << path;
    }
    bool opened() const {
        char events[4096];
        return read(fd_.get(), events, sizeof events) > 0;
    }

  private:
    UniqueFd fd_;
};

std::set<std::string> snapshot_list() {
    std::set<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(kSnapshots))
        names.insert(e.path().filename().string());
    return names;
}

class AsUser : public RaceSuite {
  protected:
    AsUser() : RaceSuite(kFs) {}

    static void SetUpTestSuite() {
        if (!present(kFs)) return;
        // A snapshot costs a directory, and its deletion removes it.
        replace_admin_command("kqcrsnapshot",
                              snapshot_entering("mkdir -p \"" + kSnapshots + "/$2/race/play\""));
        replace_admin_command("kqdelsnapshot",
                              snapshot_leaving("rm -rf \"" + kSnapshots + "/$2\""));
        DaemonSuite::SetUpTestSuite();
    }

    void SetUp() override {
        if (!present(kFs)) GTEST_SKIP() << "runs in the sandbox with --tarn tarn0:" << kFs;
        RaceSuite::SetUp();
        if (HasFatalFailure()) return;
        // A whole-file-system snapshot somebody else made.
        if (!present(kSnapshots + "/theirs")) take_snapshot("theirs");
        fs::remove_all(kOutside);
        fs::create_directories(kOutside);
        mallorys(kOutside);
        unlink(kDevice.c_str());
        ASSERT_EQ(mknod(kDevice.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        unlink(kFifo.c_str());
        ASSERT_EQ(mkfifo(kFifo.c_str(), 0600), 0);
    }

    // A name in mallory's directory for round `n` of the row being tried.
    std::string at(const std::string &stem, int n) const {
        return in_play("row" + std::to_string(row_) + "-" + stem, n);
    }

    int row_ = 0;

    // Something of mallory's own, made by root and given to her.
    static void mallorys(const std::string &path) {
        ASSERT_EQ(lchown(path.c_str(), kRacerUid, kRacerGid), 0) << path;
    }

    // mallory's symbolic link at `path` to `target`.
    static void plant_link(const std::string &target, const std::string &path) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        mallorys(path);
    }

    int as_hadoop(char letter, const std::vector<FieldValue> &args) {
        return hadoop_.status(letter, args);
    }

    // A snapshot `name` taken by somebody else, with the command h runs.
    static void take_snapshot(const std::string &name) {
        const CommandResult r = run_program({tarn::paths::kCrSnapshot, "tarn0", name});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // What the snapshot `name` shows of `dir` (below the mount point), as
    // the stand-in's command would show it: where the link of h leads.
    static void image_of(const std::string &dir, const std::string &name) {
        fs::create_directories(kSnapshots + "/" + name + dir.substr(kFs.size()));
    }

    // mallory's step as a process of her own; whether it worked.
    static bool as_mallory(const std::function<bool()> &step) {
        return RunAs(kRacerUid, kRacerGid, [&] { return step() ? 0 : 1; }) == 0;
    }

    RaceClient hadoop_{kHadoopUid, kHadoopGid};
};

struct Attack {
    Attack(const char *w, std::function<std::string(int)> a, std::function<void()> r = {},
           int s = kRaceSeconds)
        : what(w), attempt(std::move(a)), racer(std::move(r)), seconds(s) {}
    const char *what;
    // Plants what the round needs, sends the request as hadoop, and says
    // what mallory won (empty: nothing).
    std::function<std::string(int n)> attempt;
    // mallory's step while the request runs; none for attacks planted
    // beforehand, which are tried once.
    std::function<void()> racer;
    int seconds;
};

TEST_F(AsUser, EveryAttackOfTheUserActedForIsLost) {
    // mallory herself is no admitted caller: she gets no reply at all.
    const int own = RunAs(kRacerUid, kRacerGid, [this] {
        tarn::client::Connection conn = tarn::client::Connection::open();
        tarn::client::Reply reply;
        const bool replied =
            conn.valid() && conn.call('A', {S(at("own", 0)), S("mallory"), S("")}, &reply,
                                      kWaitMs) == tarn::client::ReadResult::kReply;
        return replied ? 1 : 0;
    });
    EXPECT_EQ(own, 0) << "mallory is refused";

    // Where nothing is planted, the requests do their work for her.
    ++row_;
    EXPECT_EQ(as_hadoop('A', {S(at("A", 0)), S("mallory"), S("")}), 1);
    EXPECT_EQ(
        as_hadoop('C', {S(at("C", 0) + "/f"), I(0644), I(0), I(1), S("mallory"), S(""), I(8)}), 1);
    EXPECT_EQ(as_hadoop('M', {S(at("M", 0) + "/d"), I(0755), S("mallory"), S("")}), 1);
    EXPECT_EQ(as_hadoop('S', {S("/"), S(at("S", 0)), S("mallory"), S("")}), 1);
    for (const std::string &made : {at("A", 0), at("C", 0) + "/f", at("M", 0) + "/d", at("S", 0)})
        EXPECT_EQ(Victim(made).owner(), kRacerUid) << made;

    const std::string rootFile = victim(), rootDir = victim_dir();
    // Rounds of a racing row in which mallory got her rename in.
    int swapped = 0;
    // Links to root's file, directory and device, planted where A and C act.
    auto planted = [this](char letter, const std::string &target, int overwrite, int factor) {
        return [=](int n) {
            const std::string path = at(std::string(1, letter) + "link", n);
            plant_link(target, path);
            const Victim device(kDevice), fifo(kFifo);
            if (letter == 'A') {
                as_hadoop('A', {S(path), S("mallory"), S("")});
            } else {
                as_hadoop('C',
                          {S(path), I(0644), I(0), I(overwrite), S("mallory"), S(""), I(factor)});
            }
            return device.changed("root's device") + fifo.changed("root's named pipe");
        };
    };
    // A directory made for mallory through her link to root's directory.
    auto through_dir_link = [this, rootDir](char letter) {
        return [=](int n) {
            const std::string link = at(std::string(1, letter) + "dirlink", n);
            plant_link(rootDir, link);
            if (letter == 'M') {
                as_hadoop('M', {S(link + "/new"), I(0755), S("mallory"), S("")});
            } else {
                as_hadoop('S', {S("/"), S(link + "/new"), S("mallory"), S("")});
            }
            return present(rootDir + "/new") ? "something made in root's directory" : "";
        };
    };
    // mallory renames root's `from` over the directory the daemon has just
    // made at `made` (or into it, as `into`).
    auto rename_in = [this](const std::string &fromStem, const std::string &madeStem,
                            const std::string &into) {
        return [this, fromStem, madeStem, into] {
            const int n = round();
            const std::string made = at(madeStem, n);
            struct stat st;
            if (lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                rename(at(fromStem, n).c_str(), (made + into).c_str());
        };
    };

    const std::vector<Attack> attacks = {
        {"A through a link to root's file", planted('A', rootFile, 0, 0)},
        {"A through a link to root's directory", planted('A', rootDir, 0, 0)},
        {"A through a link to root's device", planted('A', kDevice, 0, 0)},
        {"A through a link to root's named pipe", planted('A', kFifo, 0, 0)},
        {"C overwriting through a link to root's file", planted('C', rootFile, 1, 0)},
        {"C overwriting with a block-group factor", planted('C', rootFile, 1, 8)},
        {"C through a link to root's directory", planted('C', rootDir, 1, 0)},
        {"C through a link to root's device", planted('C', kDevice, 1, 0)},
        {"C overwriting through mallory's link in the path to root's directory",
         [this, rootDir](int n) {
             const std::string link = at("Cpathlink", n);
             plant_link(rootDir, link);
             as_hadoop('C', {S(link + "/f"), I(0644), I(0), I(1), S("mallory"), S(""), I(8)});
             as_hadoop('C', {S(link + "/new/f"), I(0644), I(0), I(1), S("mallory"), S(""), I(0)});
             return present(rootDir + "/new") ? "a parent made in root's directory" : "";
         }},
        {"M through a link to root's directory", through_dir_link('M')},
        {"S through a link to root's directory", through_dir_link('S')},
        {"I of mallory's link to somebody else's snapshot",
         [this](int n) {
             const std::string dir = at("I", n);
             fs::create_directories(dir + "/.snapshot");
             mallorys(dir);
             mallorys(dir + "/.snapshot");
             plant_link(kSnapshots + "/theirs/race", dir + "/.snapshot/l");
             const int status = as_hadoop('I', {S(dir), S("l")});
             if (!present(kSnapshots + "/theirs")) return std::string("their snapshot deleted");
             return status == 0 ? std::string() : "I answered " + std::to_string(status);
         }},
        {"H through mallory's link to root's directory",
         [this, rootDir](int n) {
             const std::string link = at("Hdirlink", n);
             plant_link(rootDir, link);
             const std::string name = "H" + std::to_string(row_);
             as_hadoop('H', {S(link), S(name), S("l"), S("mallory"), S("")});
             as_hadoop('H', {S(link + "/new"), S(name + "n"), S("l"), S("mallory"), S("")});
             std::string won;
             if (present(rootDir + "/.snapshot")) won += "D/.snapshot made in root's directory ";
             if (present(rootDir + "/new")) won += "D made in root's directory";
             return won;
         }},
        {"I of a link kept after its snapshot was deleted, under a reused name",
         [this](int n) {
             const std::string dir = at("Ikept", n), name = "reused" + std::to_string(n);
             fs::create_directories(dir);
             mallorys(dir);
             image_of(dir, name);
             const int made = as_hadoop('H', {S(dir), S(name), S("l"), S("mallory"), S("")});
             if (made != 1) return "H answered " + std::to_string(made);
             const std::string kept = dir + "/.snapshot/l", keep = dir + "/keep";
             if (!as_mallory([&] { return ::link(kept.c_str(), keep.c_str()) == 0; }))
                 return std::string("mallory could not keep the link");
             if (as_hadoop('I', {S(dir), S("l")}) != 1) return std::string("I failed");
             // Somebody else takes a snapshot by the same name.
             image_of(dir, name);
             take_snapshot(name);
             const std::string again = dir + "/.snapshot/l2";
             as_mallory([&] {
                 return chmod((dir + "/.snapshot").c_str(), 0750) == 0 &&
                        rename(keep.c_str(), again.c_str()) == 0;
             });
             const int status = as_hadoop('I', {S(dir), S("l2")});
             if (!present(kSnapshots + "/" + name)) return std::string("their snapshot deleted");
             return status == 0 ? std::string() : "I answered " + std::to_string(status);
         }},
        {"H and I through mallory's link at D/.snapshot to root's directory",
         [this, rootDir](int n) {
             const std::string dir = at("Hlinkdir", n);
             fs::create_directories(dir);
             mallorys(dir);
             plant_link(rootDir, dir + "/.snapshot");
             const std::string name = "Hlinkdir" + std::to_string(n);
             const int made = as_hadoop('H', {S(dir), S(name), S("f"), S("mallory"), S("")});
             const int deleted = as_hadoop('I', {S(dir), S("f")});
             if (present(kSnapshots + "/" + name)) return std::string("a snapshot taken");
             return made == 0 && deleted == 0
                        ? std::string()
                        : "H answered " + std::to_string(made) + ", I " + std::to_string(deleted);
         }},
        {"h, H, I and i with mallory's link in D/.snapshot to root's named pipe",
         [this](int n) {
             const std::string dir = at("Hfifo", n), name = "Hfifo" + std::to_string(n);
             fs::create_directories(dir + "/.snapshot");
             mallorys(dir);
             mallorys(dir + "/.snapshot");
             plant_link(kFifo, dir + "/.snapshot/l");
             const OpenWatch fifo(kFifo);
             const int made = as_hadoop('H', {S(dir), S(name), S("l"), S("mallory"), S("")});
             const int plain = as_hadoop('h', {S(dir), S(name), S("l")});
             const int deleted = as_hadoop('I', {S(dir), S("l")});
             // Renaming her own link in her own directory may go through;
             // what lies behind it must not be opened.
             as_hadoop('i', {S(dir), S("l"), S("m")});
             std::string won = fifo.opened() ? "root's named pipe opened " : "";
             if (made != 0 || plain != 0 || deleted != 0)
                 won += "H answered " + std::to_string(made) + ", h " + std::to_string(plain) +
                        ", I " + std::to_string(deleted);
             return won;
         }},
        {"I through mallory's link to alice's D or to her D/.snapshot",
         [this](int n) {
             const std::string alices = kFs + "/alices" + std::to_string(n);
             const std::string name = "alices" + std::to_string(n);
             fs::create_directories(alices);
             if (chown(alices.c_str(), kAlice, kAlice) != 0) return std::string("chown failed");
             image_of(alices, name);
             const int made = as_hadoop('H', {S(alices), S(name), S("l"), S("alice"), S("")});
             if (made != 1) return "H for alice answered " + std::to_string(made);
             const std::string link = at("Dlink", n), dir = at("Dsnapshotlink", n);
             plant_link(alices, link);
             const int status = as_hadoop('I', {S(link), S("l")});
             // Her D's .snapshot a link to alice's.
             fs::create_directories(dir);
             mallorys(dir);
             plant_link(alices + "/.snapshot", dir + "/.snapshot");
             const int through = as_hadoop('I', {S(dir), S("l")});
             if (!present(kSnapshots + "/" + name)) return std::string("alice's snapshot deleted");
             return status == 0 && through == 0
                        ? std::string()
                        : "I answered " + std::to_string(status) + ", " + std::to_string(through);
         }},
        {"M: root's directory renamed over the new one",
         [this, &swapped](int n) {
             make_root_dir(at("R", n));
             const Victim dir(at("R", n)), file(at("R", n) + "/f");
             as_hadoop('M', {S(at("M", n)), I(0755), S("mallory"), S("")});
             swapped += present(at("R", n)) ? 0 : 1;
             return dir.changed("root's directory") + file.changed("root's file");
         },
         rename_in("R", "M", "")},
        {"C: root's file renamed into the new parent",
         [this, &swapped](int n) {
             const std::string from = at("F", n);
             std::ofstream(from) << kRootText;
             const Victim file(from);
             as_hadoop('C', {S(at("C", n) + "/f"), I(0755), I(0), I(1), S("mallory"), S(""), I(0)});
             swapped += present(from) ? 0 : 1;
             return file.changed("root's file");
         },
         rename_in("F", "C", "/f")},
        {"h: root's directory renamed over the new D/.snapshot",
         [this, &swapped](int n) {
             const std::string dir = kOutside + "/D" + std::to_string(n);
             fs::create_directories(dir);
             mallorys(dir);
             make_root_dir(dir + "/R");
             const Victim root(dir + "/R"), file(dir + "/R/f");
             as_hadoop('h', {S(dir), S("h" + std::to_string(n)), S("l")});
             swapped += present(dir + "/R") ? 0 : 1;
             return root.changed("root's directory") + file.changed("root's file");
         },
         [this] {
             const std::string dir = kOutside + "/D" + std::to_string(round());
             struct stat st;
             if (lstat((dir + "/.snapshot").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                 rename((dir + "/R").c_str(), (dir + "/.snapshot").c_str());
         }},
    };

    for (const Attack &attack : attacks) {
        SCOPED_TRACE(attack.what);
        ++row_;
        std::set<std::string> snapshots = snapshot_list();
        swapped = 0;
        const bool racing = static_cast<bool>(attack.racer);
        const std::function<void()> idle = [] { pause(); };
        RaceOutcome outcome = race(
            racing ? attack.racer : idle,
            [&](int n, std::string *lost) {
                *lost = attack.attempt(n);
                // h makes snapshots of its own; none of the others may go.
                const std::set<std::string> now = snapshot_list();
                for (const std::string &name : snapshots) {
                    if (now.count(name) == 0) *lost += "snapshot " + name + " deleted";
                }
                snapshots = now;
                return lost->empty();
            },
            racing ? kRaceAttempts : 1, attack.seconds);
        EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " rounds";
        EXPECT_GT(outcome.rounds, 0);
        if (racing) std::printf("race: mallory renamed in %d times\n", swapped);
    }
}

}  // namespace
