// Failures of the file system under the real daemon and the real sweep, in
// the sandbox: a full disk (a small file system of the test's own, filled
// up), the stand-in library's calls and administration commands failing or
// killed once their work is done (the sandbox's fault file, see
// platform/libtarn/fault_model.h), and a working file of the sweep that
// cannot be written.  Each row holds three things: the answer is an error,
// never success; nothing half-made is left where a client would take it for
// whole; and what existed before is intact.  Orphans that cannot be avoided
// are stated in the row and shown where an operator finds them.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "race_harness.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "tarn_test/racer.h"

namespace fs = std::filesystem;
using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using namespace tarn::testing;
using namespace tarn::daemon;

namespace {

const std::string kFs = "/var/tarn/fs0";
const std::string kFull = "/run/full";
const std::string kNoBlocks = "/run/no-blocks";
const std::string kBin = "/usr/dmo/kqfs/bin/";
const char kFaultFile[] = "/run/tarn-standin-faults";

// The file that was on the full disk before, one whole page.
const std::string kExisting(4096, 'e');

// Whether the file at `path` holds `text` (large texts are not printed).
::testing::AssertionResult holds(const std::string &path, const std::string &text) {
    const std::string content = read_file(path);
    if (content == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << content.size()
                                         << " bytes, not the " << text.size() << " it held";
}

bool present(const std::string &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// The faults of the processes started from now on ("" for none).
void set_faults(const std::string &lines) {
    if (lines.empty()) {
        unlink(kFaultFile);
    } else {
        std::ofstream(kFaultFile) << lines << "\n";
    }
}

// The snapshot names kqlssnapshot lists for tarn0: how an operator finds a
// snapshot that no link leads to.
std::string snapshot_listing() {
    return run_program({kBin + "kqlssnapshot", "tarn0"}).out;
}

class Faults : public DaemonSuite {
  protected:
    static void SetUpTestSuite() {
        DaemonSuite::SetUpTestSuite();
        // Two file systems of 64 KiB filled to their last block: kFull to
        // its last inode too, with a file of one whole page that was there
        // before; kNoBlocks with inodes left, so that a copy onto it starts
        // and then fails.
        mount_small(kFull);
        write_file(kFull + "/existing", kExisting);
        fill(kFull, true);
        mount_small(kNoBlocks);
        fill(kNoBlocks, false);
    }

    static void mount_small(const std::string &dir) {
        fs::create_directories(dir);
        ASSERT_EQ(mount("fault-full", dir.c_str(), "tmpfs", 0, "size=64k,nr_inodes=16"), 0);
    }

    // Fills the blocks of the file system at `dir`, and with `inodes` its
    // inodes.
    static void fill(const std::string &dir, bool inodes) {
        for (int i = 0;; ++i) {
            const std::string filler = dir + "/filler" + std::to_string(i);
            FILE *f = fopen(filler.c_str(), "w");
            if (f == nullptr) break;
            const std::string page(4096, 'f');
            size_t written = 0;
            while (fwrite(page.data(), 1, page.size(), f) == page.size() && fflush(f) == 0)
                written += page.size();
            fclose(f);
            if (written == 0 && !inodes) {
                unlink(filler.c_str());
                break;
            }
        }
    }

    static void TearDownTestSuite() {
        umount2(kFull.c_str(), MNT_DETACH);
        umount2(kNoBlocks.c_str(), MNT_DETACH);
        DaemonSuite::TearDownTestSuite();
    }

    void SetUp() override {
        DaemonSuite::SetUp();
        if (HasFatalFailure()) return;
        if (!present(kFs)) GTEST_SKIP() << "runs in the sandbox with --tarn tarn0:" << kFs;
        set_faults("");
    }

    void TearDown() override { set_faults(""); }

    static Reply call(Connection &conn, char letter, const std::vector<FieldValue> &args) {
        Reply reply;
        EXPECT_EQ(conn.call(letter, args, &reply, kWaitMs), ReadResult::kReply) << letter;
        return reply;
    }

    static int status(char letter, const Reply &reply) {
        return reply.status(*find_request_row(letter));
    }

    // One request on a connection of its own (so that its process reads
    // the faults set now): its status byte, and no descriptor with a failure.
    static int request(char letter, const std::vector<FieldValue> &args) {
        Connection conn = connect_daemon();
        Reply reply = call(conn, letter, args);
        const int result = status(letter, reply);
        if (result != 1) {
            EXPECT_FALSE(reply.descriptor.valid()) << letter;
        }
        return result;
    }
};

struct Row {
    const char *what;
    const char *faults;            // the fault file's lines
    std::function<void()> before;  // what exists before the request
    std::function<int()> act;      // the request: its answer
    std::function<void()> check;   // nothing half-made, the rest intact
};

TEST_F(Faults, EveryFailureIsAnErrorAndLeavesNothingHalfMade) {
    const std::string data = kFs + "/data";
    const std::string links = data + "/.snapshot";
    const Row rows[] = {
        {"create on a full disk", "", [] {},
         [] {
             return request('c', {S(kFull + "/new"), I(0644), I(0), I(0), I(0)});
         },
         [] { EXPECT_FALSE(present(kFull + "/new")); }},
        {"append to a new file on a full disk", "", [] {},
         [] { return request('a', {S(kFull + "/new")}); },
         [] { EXPECT_FALSE(present(kFull + "/new")); }},
        {"append to a file on a full disk: the write fails", "", [] {},
         [] {
             Connection conn = connect_daemon();
             Reply reply = call(conn, 'a', {S(kFull + "/existing")});
             EXPECT_EQ(status('a', reply), 1);
             const std::string more(4096, 'm');
             const ssize_t n = write(reply.descriptor.get(), more.data(), more.size());
             return n < 0 && errno == ENOSPC ? -ENOSPC : 1;
         },
         [] { EXPECT_TRUE(holds(kFull + "/existing", kExisting)); }},
        {"create with a replication hint, no space for it", "tarn_fcntl ENOSPC", [] {},
         [&] {
             return request('c', {S(data + "/new"), I(0644), I(2), I(0), I(0)});
         },
         [&] { EXPECT_FALSE(present(data + "/new")); }},
        {"overwriting create with a replication hint, no space for it", "tarn_fcntl ENOSPC",
         [&] { write_file(data + "/old", "before"); },
         [&] {
             return request('c', {S(data + "/old"), I(0644), I(2), I(1), I(0)});
         },
         [&] { EXPECT_EQ(read_file(data + "/old"), "before"); }},
        {"create as a user with a replication hint, an I/O error", "tarn_fcntl EIO", [] {},
         [&] {
             return request(
                 'C', {S(data + "/dir/new"), I(0644), I(2), I(0), S("hadoop"), S("hadoop"), I(0)});
         },
         [&] { EXPECT_FALSE(present(data + "/dir/new")); }},
        {"block-group hint, no space for it", "tarn_fcntl ENOSPC",
         [&] { write_file(data + "/old", "before"); },
         [&] {
             return request('b', {S(data + "/old"), I(64)});
         },
         [&] {
             EXPECT_EQ(read_file(data + "/old"), "before");
             char value[8];
             EXPECT_LT(getxattr((data + "/old").c_str(), "user.tarn.BGF", value, sizeof value), 0);
         }},
        {"rename onto a full disk fails half way through the copy", "",
         [&] { write_file(data + "/big", std::string(256 * 1024, 'b')); },
         [&] {
             return request('r', {S(data + "/big"), S(kNoBlocks + "/big")});
         },
         [&] {
             EXPECT_TRUE(holds(data + "/big", std::string(256 * 1024, 'b')));
             EXPECT_FALSE(present(kNoBlocks + "/big"));
         }},
        // A delete cannot be undone: what went before the failure stays
        // gone, the rest stays in place, and the answer says it failed.
        {"delete of a tree failing half way: a read-only file system inside", "",
         [&] {
             const std::string ro = data + "/tree/ro";
             fs::create_directories(ro);
             write_file(data + "/tree/before", "b");
             ASSERT_EQ(mount("fault-ro", ro.c_str(), "tmpfs", 0, "size=64k"), 0);
             write_file(ro + "/kept", "kept");
             ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
         },
         [&] {
             return request('d', {S(data + "/tree"), I(1)});
         },
         [&] {
             EXPECT_EQ(read_file(data + "/tree/ro/kept"), "kept");
             EXPECT_TRUE(fs::is_directory(data + "/tree"));
             umount2((data + "/tree/ro").c_str(), MNT_DETACH);
         }},
        // The snapshot exists, no link leads to it: the orphan this leaves.
        // The daemon cannot take it away, since it cannot tell a snapshot
        // the killed command made from one of that name made before; the
        // operator finds it in kqlssnapshot's listing, with no link in any
        // .snapshot directory leading to it, and deletes it with kqdelsnapshot.
        {"snapshot command killed after making the snapshot", "kqcrsnapshot killed", [] {},
         [&] {
             return request('h', {S(data), S("killed"), S("new")});
         },
         [&] {
             EXPECT_FALSE(present(links + "/new"));
             EXPECT_NE(snapshot_listing().find("killed"), std::string::npos)
                 << "the orphan is not in the listing: " << snapshot_listing();
         }},
        {"snapshot command failing", "kqcrsnapshot EIO", [] {},
         [&] {
             return request('h', {S(data), S("failed"), S("new")});
         },
         [&] {
             EXPECT_FALSE(present(links + "/new"));
             EXPECT_EQ(snapshot_listing().find("failed"), std::string::npos);
         }},
        {"snapshot deletion failing", "kqdelsnapshot EIO", [] {},
         [&] {
             return request('I', {S(data), S("kept")});
         },
         [&] { EXPECT_TRUE(fs::is_directory(links + "/kept")); }},
        // The snapshot is gone and its link left, leading nowhere: a client
        // cannot take it for a snapshot ('e' on it answers 0), and the
        // operator finds such links with `find DIR/.snapshot -xtype l`.
        {"snapshot deletion killed after deleting the snapshot", "kqdelsnapshot killed", [] {},
         [&] {
             return request('I', {S(data), S("kept")});
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(links + "/kept"));
             EXPECT_FALSE(fs::exists(links + "/kept"));
             EXPECT_EQ(request('e', {S(links + "/kept")}), 0);
             EXPECT_TRUE(fs::is_directory(links + "/other")) << "another snapshot went too";
         }},
    };
    // Every row starts from the same snapshots: "kept" and "other", linked.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        set_faults("");
        fs::remove_all(data);
        for (const char *name : {"kept", "other", "killed", "failed"}) {
            run_program({kBin + "kqdelsnapshot", "tarn0", name});
        }
        fs::create_directories(data + "/dir");
        write_file(data + "/file", "data");
        ASSERT_EQ(request('h', {S(data), S("kept"), S("kept")}), 1);
        ASSERT_EQ(request('h', {S(data), S("other"), S("other")}), 1);
        row.before();
        set_faults(row.faults);
        const int answer = row.act();
        set_faults("");
        EXPECT_NE(answer, 1) << "a failure answered as success";
        row.check();
        // What every row leaves alone.
        EXPECT_EQ(read_file(data + "/file"), "data");
        EXPECT_TRUE(fs::is_directory(links + "/other"));
        EXPECT_EQ(read_file(links + "/other/file"), "data");
        EXPECT_TRUE(holds(kFull + "/existing", kExisting));
    }
}

// What the racer and the test share in a race: the round the test is in
// (-1 before the first), the last round the racer watches, and the last
// round in which she swapped her directory.
struct RenameRaceState {
    std::atomic<int> round{-1};
    std::atomic<int> watching{-1};
    std::atomic<int> swapped{-1};
};

// A RenameRaceState in memory that forked processes share.
class SharedRaceState {
  public:
    SharedRaceState() {
        void *p = mmap(nullptr, sizeof(RenameRaceState), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) state_ = new (p) RenameRaceState;
    }
    ~SharedRaceState() {
        if (state_ != nullptr) munmap(state_, sizeof(RenameRaceState));
    }
    SharedRaceState(const SharedRaceState &) = delete;
    SharedRaceState &operator=(const SharedRaceState &) = delete;
    RenameRaceState *get() const { return state_; }

  private:
    RenameRaceState *state_ = nullptr;
};

// Unmounts the file system at `dir` when it goes.
struct Unmounting {
    std::string dir;
    ~Unmounting() { umount2(dir.c_str(), MNT_DETACH); }
};

// A move onto a full disk leaves a partial copy, which the daemon takes
// away.  mallory (not admitted) owns the directory d the copy goes into;
// once the copy appears in d she moves d aside and puts a link to root's
// directory, which holds root's file of the same name, in its place.
// Root's file stays, and the copy goes from where it was made, whatever her
// timing.
TEST_F(Faults, RenameOntoAFullDiskRemovesItsCopyWhereItWasMade) {
    // A full file system of its own, with inodes for every round.
    const std::string full = "/run/no-blocks-race";
    fs::create_directories(full);
    ASSERT_EQ(mount("fault-race", full.c_str(), "tmpfs", 0, "size=64k,nr_inodes=4096"), 0);
    const Unmounting unmount{full};
    fill(full, false);
    const std::string play = full + "/play";
    fs::create_directory(play);
    ASSERT_EQ(chown(play.c_str(), kRacerUid, kRacerGid), 0);
    const std::string rootDir = "/run/rename-victim.d", rootFile = rootDir + "/f";
    const std::string rootText = "root's own\n";
    struct stat rootStat {};
    auto make_victim = [&] {
        fs::remove_all(rootDir);
        fs::create_directory(rootDir);
        ASSERT_EQ(chmod(rootDir.c_str(), 0700), 0);
        write_file(rootFile, rootText);
        ASSERT_EQ(lstat(rootFile.c_str(), &rootStat), 0);
    };
    make_victim();
    const std::string source = kFs + "/rename-race-big", sourceText(256 * 1024, 'b');
    write_file(source, sourceText);
    auto round_dir = [play](int round) { return play + "/r" + std::to_string(round); };

    const SharedRaceState shared;
    RenameRaceState *state = shared.get();
    ASSERT_NE(state, nullptr);
    // mallory watches d of the round, and swaps it as soon as f is made in it.
    auto step = [state, round_dir, rootDir] {
        const int round = state->round.load();
        if (round < 0 || state->watching.load() == round) {
            usleep(1000);
            return;
        }
        const std::string d = round_dir(round) + "/d";
        const tarn::UniqueFd watch(inotify_init1(IN_CLOEXEC));
        if (!watch || inotify_add_watch(watch.get(), d.c_str(), IN_CREATE) < 0) return;
        state->watching.store(round);
        while (state->round.load() == round) {
            struct pollfd ready = {watch.get(), POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0) continue;
            alignas(struct inotify_event) char events[4096];
            const ssize_t n = read(watch.get(), events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
                at += static_cast<ssize_t>(sizeof *event + event->len);
                if (event->len == 0 || std::string(event->name) != "f") continue;
                if (rename(d.c_str(), (d + ".x").c_str()) == 0 &&
                    symlink(rootDir.c_str(), d.c_str()) == 0)
                    state->swapped.store(round);
                return;
            }
        }
    };

    int rounds = 0, inWindow = 0, lost = 0, left = 0, succeeded = 0;
    {
        RaceBudget budget(40, 8);
        Racer racer(kRacerUid, kRacerGid, step, 8 + 30);
        for (; budget.Next(); ++rounds) {
            const std::string dir = round_dir(rounds);
            for (const std::string &made : {dir, dir + "/d"}) {
                ASSERT_EQ(mkdir(made.c_str(), 0755), 0) << made;
                ASSERT_EQ(chown(made.c_str(), kRacerUid, kRacerGid), 0);
            }
            state->round.store(rounds);
            ASSERT_TRUE(eventually([&] { return state->watching.load() == rounds; }))
                << "mallory never watched round " << rounds;
            // She is done with the round before: it goes.
            if (rounds > 0) fs::remove_all(round_dir(rounds - 1));
            const int answer = request('r', {S(source), S(dir + "/d/f")});
            if (state->swapped.load() == rounds) ++inWindow;
            if (answer == 1) ++succeeded;
            struct stat st;
            if (lstat(rootFile.c_str(), &st) != 0 || st.st_ino != rootStat.st_ino ||
                read_file(rootFile) != rootText) {
                ++lost;
                make_victim();
            }
            for (const std::string &copy : {dir + "/d/f", dir + "/d.x/f"}) {
                if (lstat(copy.c_str(), &st) == 0 && st.st_ino != rootStat.st_ino) ++left;
            }
        }
        EXPECT_TRUE(racer.Running()) << "the racer ran to the end";
    }
    std::printf(
        "race: %d rounds, mallory swapped before the answer in %d, root's file lost in %d\n",
        rounds, inWindow, lost);
    EXPECT_EQ(lost, 0) << "root's file removed in " << lost << " of " << rounds << " rounds";
    EXPECT_EQ(left, 0) << "partial copies left in " << left << " of " << rounds << " rounds";
    EXPECT_EQ(succeeded, 0) << "a failed move answered as success";
    EXPECT_TRUE(holds(source, sourceText));
    fs::remove(source);
    fs::remove_all(rootDir);
}

// The sweep, when a working file cannot be written (here its size limit
// fails the write, as a full disk does, whatever kind of file it is): an
// error and a message naming the failure, no path line printed, and the
// input file is all that is left beside it.
TEST_F(Faults, SweepWithAWorkingFileThatCannotBeWritten) {
    const std::string dir = "/run/sweep-fault";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_directories(kFs + "/data");
    write_file(kFs + "/data/f", "f");
    struct stat st {};
    ASSERT_EQ(stat((kFs + "/data/f").c_str(), &st), 0);
    const std::string input = std::to_string(st.st_ino) + " 0:0 0 1 0\n";
    write_file(dir + "/input", input);
    // The limit and the ignored signal (else it kills) pass to the sweep.
    const CommandResult r =
        run_program({"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" -a tarn0 -i \"$1\"",
                     kBin + "pathhunt", dir + "/input"});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0)
        << "the sweep answered success: " << r.status;
    EXPECT_NE(r.err, "") << "the failure was not said";
    EXPECT_EQ(r.out, "") << "paths printed although nothing was searched";
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"input"});
    EXPECT_EQ(read_file(dir + "/input"), input);
    // Without the limit the same sweep finds the file.
    const CommandResult ok = run_program({kBin + "pathhunt", "-a", "tarn0", "-i", dir + "/input"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find(kFs + "/data/f"), std::string::npos) << ok.out;
}

}  // namespace
