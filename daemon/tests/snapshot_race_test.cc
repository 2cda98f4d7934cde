// Races on the snapshot requests through the real daemon in the sandbox.
//
// mallory (1000:1000), an ordinary user the daemon does not admit, owns a
// directory D in the stand-in file system at /var/tarn/fs0 and swaps
// D/.snapshot between a directory and a symbolic link to a directory of
// root's while hadoop (501:502, the owner of /var/kqfs/hx) repeats h, H, I or
// i on D.  Whatever the daemon makes, gives away, moves or removes must stay
// in D/.snapshot: root's directory and what it holds keep their owner and
// names.  Each race is bounded in attempts and time.
//
// The snapshot commands are replaced by scripts that only make the
// directory a link leads to, so that an attempt costs a process start and
// not a copy of the file system.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "race_harness.h"
#include "tarn/unique_fd.h"

namespace fs = std::filesystem;
using tarn::UniqueFd;
using namespace tarn::testing;

namespace {

const std::string kFs = "/var/tarn/fs0";
constexpr uid_t kMallory = kRacerUid;
// An attempt runs a snapshot command: a few hundred fit in this time, where
// the daemon that acted by path lost within 200.
constexpr int kSeconds = 8;

struct stat lstat_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_uid = static_cast<uid_t>(-1);
    return st;
}

// A directory (not a link to one) that the daemon gave to mallory.
bool given_to_mallory(const std::string &path) {
    const struct stat st = lstat_of(path);
    return S_ISDIR(st.st_mode) && st.st_uid == kMallory;
}

bool present(const std::string &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

class SnapshotRace : public RaceSuite {
  protected:
    SnapshotRace() : RaceSuite(kFs) {}

    static void SetUpTestSuite() {
        if (!present(kFs)) return;
        // The link of D leads to <mount>/.snapshots/<name>/d.
        replace_admin_command("kqcrsnapshot",
                              snapshot_entering("mkdir -p \"" + kFs + "/.snapshots/$2/d\""));
        replace_admin_command("kqdelsnapshot", "exit 0");
        DaemonSuite::SetUpTestSuite();
    }

    void SetUp() override {
        if (!present(kFs)) GTEST_SKIP() << "runs in the sandbox with --tarn tarn0:" << kFs;
        RaceSuite::SetUp();
        if (HasFatalFailure()) return;
        fs::remove_all(dir_);
        fs::remove_all(victim_);
        ASSERT_TRUE(fs::create_directories(dir_));
        ASSERT_EQ(chown(dir_.c_str(), kMallory, kMallory), 0);
        ASSERT_TRUE(fs::create_directories(victim_));
        fs::create_directories(kFs + "/.snapshots/kept/d");
    }

    // D/.swap, a link to the victim that mallory keeps beside D/.snapshot.
    void make_swap(const std::string &dir) const {
        const std::string swap = dir + "/.swap";
        EXPECT_EQ(symlink(victim_.c_str(), swap.c_str()), 0);
        EXPECT_EQ(lchown(swap.c_str(), kMallory, kMallory), 0);
    }

    // D/.snapshot made beforehand, as mallory's, and D/.swap.  The test
    // keeps a descriptor of the directory, which stays valid wherever
    // mallory moves it.
    UniqueFd make_link_dir() {
        const std::string path = dir_ + "/.snapshot";
        EXPECT_EQ(mkdir(path.c_str(), 0550), 0);
        EXPECT_EQ(chown(path.c_str(), kMallory, kMallory), 0);
        make_swap(dir_);
        return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // mallory's step: D/.snapshot and D/.swap trade places in one step, so
    // that D/.snapshot is by turns the directory and the link to the victim
    // (and never missing once it exists).
    static std::function<void()> flip_link_dir(const std::string &dir) {
        const std::string link_dir = dir + "/.snapshot", swap = dir + "/.swap";
        return
            [=] { renameat2(AT_FDCWD, link_dir.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE); };
    }

    // Runs `attempt` while mallory flips the .snapshot of `dir` until she
    // wins (`won`) or the budget ends.  An attempt says whether the daemon
    // did the request's work: a race in which it never did proves nothing.
    static void race_link_dir(const std::string &dir, const std::function<bool(int)> &attempt,
                              const std::function<bool()> &won) {
        int done = 0;
        run_race(
            flip_link_dir(dir),
            [&](int n, std::string *lost) {
                done += attempt(n) ? 1 : 0;
                if (won()) *lost = "the racer won";
                return lost->empty();
            },
            kRaceAttempts, kSeconds);
        std::printf("%d done\n", done);
        if (!won()) {
            EXPECT_GT(done, 0);
        }
    }

    // The status of a request as hadoop, -1 without a reply.
    int request(char letter, const std::vector<std::string> &args) {
        std::vector<tarn::daemon::FieldValue> fields;
        for (const std::string &a : args) fields.push_back(S(a));
        return hadoop_.status(letter, fields);
    }

    const std::string dir_ = kFs + "/d";
    const std::string victim_ = kFs + "/rootdir";
    RaceClient hadoop_{kHadoopUid, kHadoopGid};
};

// h makes D/.snapshot and gives it to D's owner; mallory swaps the new
// directory for a link to root's directory as soon as it appears.  In the
// file system h goes on to make the link in D/.snapshot; outside it h ends
// right after the owner change, which is then all there is to race.
TEST_F(SnapshotRace, NewLinkDirIsNeverFollowed) {
    // Deep, so that each path walk of a daemon acting by path takes a while.
    std::string outside = "/var/tarn/elsewhere/d";
    for (int i = 0; i < 400; ++i) outside += "/a";
    fs::remove_all("/var/tarn/elsewhere");
    ASSERT_TRUE(fs::create_directories(outside));
    ASSERT_EQ(chown(outside.c_str(), kMallory, kMallory), 0);
    for (const std::string &dir : {dir_, outside}) {
        SCOPED_TRACE(dir);
        fs::remove_all(victim_);
        ASSERT_TRUE(fs::create_directories(victim_));
        race_link_dir(
            dir,
            [&](int n) {
                // What the last attempt left is moved aside, never followed.
                for (const char *name : {".snapshot", ".swap"}) {
                    const std::string aside = dir + "/old" + std::to_string(n) + name;
                    rename((dir + "/" + name).c_str(), aside.c_str());
                }
                make_swap(dir);
                const int status = request('h', {dir, "s", "l"});
                return status == 1 || given_to_mallory(dir + "/.snapshot") ||
                       given_to_mallory(dir + "/.swap");
            },
            [&] { return lstat_of(victim_).st_uid != 0 || !fs::is_empty(victim_); });
        EXPECT_EQ(lstat_of(victim_).st_uid, 0u);
        EXPECT_TRUE(fs::is_empty(victim_));
    }
}

// H gives the new link to mallory; the link's owner change must not land on
// a link of root's in the directory D/.snapshot is swapped for.
TEST_F(SnapshotRace, LinkOwnerChangeStaysInLinkDir) {
    UniqueFd real = make_link_dir();
    ASSERT_TRUE(real);
    const std::string victim_link = victim_ + "/l";
    ASSERT_EQ(symlink("/", victim_link.c_str()), 0);
    race_link_dir(
        dir_,
        [&](int) {
            unlinkat(real.get(), "l", 0);
            return request('H', {dir_, "s", "l", "mallory", ""}) == 1;
        },
        [&] { return lstat_of(victim_link).st_uid != 0; });
    EXPECT_EQ(lstat_of(victim_link).st_uid, 0u);
    EXPECT_EQ(lstat_of(victim_).st_uid, 0u);
}

// I removes the link it read; mallory swaps D/.snapshot for root's
// directory, which holds a link of the same name.  Both links carry the mark
// the daemon puts on the links it makes for D, so that only where I looks
// decides.
TEST_F(SnapshotRace, DeletionRemovesOnlyFromLinkDir) {
    UniqueFd real = make_link_dir();
    ASSERT_TRUE(real);
    // The mark of a link h made for D, copied onto both.
    ASSERT_EQ(request('h', {dir_, "kept", "k0"}), 1);
    const std::string made = dir_ + "/.snapshot/k0";
    const std::string content = fs::read_symlink(made).string();
    std::string mark(4096, '\0');
    const ssize_t length =
        lgetxattr(made.c_str(), "trusted.tarn.snapshot-of", &mark[0], mark.size());
    ASSERT_GT(length, 0);
    mark.resize(static_cast<size_t>(length));
    const std::string victim_link = victim_ + "/l";
    ASSERT_EQ(symlink(content.c_str(), victim_link.c_str()), 0);
    auto set_mark = [&mark](const std::string &link) {
        return lsetxattr(link.c_str(), "trusted.tarn.snapshot-of", mark.data(), mark.size(), 0);
    };
    ASSERT_EQ(set_mark(victim_link), 0);
    const std::string in_real = "/proc/self/fd/" + std::to_string(real.get()) + "/l";
    race_link_dir(
        dir_,
        [&](int) {
            // Still there (EEXIST) when the round before did not take it away.
            static_cast<void>(symlinkat(content.c_str(), real.get(), "l") == 0);
            set_mark(in_real);
            return request('I', {dir_, "l"}) == 1;
        },
        [&] { return !present(victim_link); });
    EXPECT_TRUE(present(victim_link));
}

// i moves old to new; mallory swaps D/.snapshot for root's directory, which
// holds an entry named old.
TEST_F(SnapshotRace, RenameMovesOnlyInLinkDir) {
    UniqueFd real = make_link_dir();
    ASSERT_TRUE(real);
    const std::string victim_old = victim_ + "/old", victim_new = victim_ + "/new";
    ASSERT_EQ(symlink("/", victim_old.c_str()), 0);
    race_link_dir(
        dir_,
        [&](int) {
            unlinkat(real.get(), "new", 0);
            static_cast<void>(symlinkat("/", real.get(), "old") == 0);
            return request('i', {dir_, "old", "new"}) == 1;
        },
        [&] { return !present(victim_old) || present(victim_new); });
    EXPECT_TRUE(present(victim_old));
    EXPECT_FALSE(present(victim_new));
}

}  // namespace
