#include "race_harness.h"

#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "tarn_test/racer.h"
#include "tarn_test/run_as.h"

namespace fs = std::filesystem;

namespace tarn::testing {

namespace {

constexpr char kVictimText[] = "root's own\n";

}  // namespace

void RaceSuite::SetUp() {
    DaemonSuite::SetUp();
    if (HasFatalFailure()) return;
    if (base_.empty()) {
        const char *scratch = std::getenv("SANDBOX_SCRATCH");
        ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
        base_ = scratch;
    }
    const std::string root = base_ + "/race";
    fs::remove_all(root);
    play_ = root + "/play";
    victim_dir_ = root + "/victim.d";
    victim_ = victim_dir_ + "/f";
    fs::create_directories(play_);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chown(play_.c_str(), kRacerUid, kRacerGid), 0);
    ASSERT_EQ(chmod(play_.c_str(), 0755), 0);
    ASSERT_EQ(RunAs(kRacerUid, kRacerGid,
                    [this] { return access(play_.c_str(), W_OK | X_OK) == 0 ? 0 : 1; }),
              0)
        << "the racer can work in " << play_;

    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    round_ = new (shared) std::atomic<int>(0);
}

void RaceSuite::TearDown() {
    root_.disconnect();
    if (round_ != nullptr) munmap(round_, sizeof(std::atomic<int>));
    round_ = nullptr;
    if (!play_.empty()) fs::remove_all(fs::path(play_).parent_path());
}

std::string RaceSuite::in_play(const std::string &stem, int round) const {
    return play_ + "/" + stem + std::to_string(round);
}

void RaceSuite::make_victims() {
    fs::remove_all(victim_dir_);
    fs::create_directory(victim_dir_);
    std::ofstream(victim_) << kVictimText;
    ASSERT_EQ(chmod(victim_dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(victim_.c_str(), 0644), 0);
    ASSERT_EQ(lstat(victim_.c_str(), &victim_stat_), 0);
}

RaceOutcome run_race(const std::function<void()> &step,
                     const std::function<bool(int, std::string *)> &attempt, int attempts,
                     int seconds) {
    RaceOutcome outcome;
    Racer racer(kRacerUid, kRacerGid, step, seconds + 30);
    RaceBudget budget(attempts, seconds);
    while (outcome.lost.empty() && budget.Next()) {
        if (!attempt(outcome.rounds, &outcome.lost) && outcome.lost.empty()) {
            outcome.lost = "the attempt failed";
        }
        ++outcome.rounds;
    }
    EXPECT_TRUE(racer.Running()) << "the racer ran to the end";
    racer.Stop();
    std::printf("race: %d rounds, %s\n", outcome.rounds,
                outcome.lost.empty() ? "the racer won nothing" : outcome.lost.c_str());
    return outcome;
}

client::Reply RaceClient::call(char letter, const std::vector<daemon::FieldValue> &arguments,
                               int *status) {
    if (!conn_.valid()) {
        if (setegid(gid_) != 0 || seteuid(uid_) != 0) std::abort();
        conn_ = client::Connection::open();
        if (seteuid(0) != 0 || setegid(0) != 0) std::abort();
        EXPECT_TRUE(conn_.valid()) << "a connection as " << uid_;
    }
    client::Reply reply;
    int got = -1;
    if (conn_.call(letter, arguments, &reply, kWaitMs) == client::ReadResult::kReply) {
        got = reply.status(*client::find_request_row(letter));
    }
    if (got != 1) disconnect();
    if (status != nullptr) *status = got;
    return reply;
}

int RaceClient::status(char letter, const std::vector<daemon::FieldValue> &arguments) {
    int got = -1;
    call(letter, arguments, &got);
    return got;
}

RaceOutcome RaceSuite::race(const std::function<void()> &step,
                            const std::function<bool(int, std::string *)> &attempt, int attempts,
                            int seconds) {
    make_victims();  // as new, whatever an earlier race did to them
    if (::testing::Test::HasFatalFailure()) return {0, "the victims could not be made"};
    const int movedBefore = moved_aside();
    round_->store(0);
    RaceOutcome outcome = run_race(
        step,
        [&](int round, std::string *lost) {
            round_->store(round);
            if (!attempt(round, lost)) return false;
            *lost = victims_changed();
            return lost->empty();
        },
        attempts, seconds);
    std::printf("race: %d swaps\n", moved_aside() - movedBefore);
    return outcome;
}

int RaceSuite::moved_aside() const {
    int moved = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(play_)) {
        if (e.path().extension() == ".x") ++moved;
    }
    return moved;
}

std::function<void()> RaceSuite::swap_for_link(
    const std::function<std::string(int)> &name_of,
    const std::function<bool(const struct stat &)> &ready, const std::string &target,
    const std::string &inside) const {
    const std::atomic<int> *round = round_;
    return [round, name_of, ready, target, inside] {
        const std::string name = name_of(round->load());
        struct stat st;
        if (lstat((name + inside).c_str(), &st) != 0 || !ready(st)) return;
        if (rename(name.c_str(), (name + ".x").c_str()) != 0) return;
        if (symlink(target.c_str(), name.c_str()) != 0) return;
    };
}

std::string RaceSuite::victims_changed() const {
    struct stat st;
    if (lstat(victim_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "root's directory gone";
    if (st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0755) {
        return "root's directory changed owner or mode";
    }
    if (lstat(victim_.c_str(), &st) != 0 || st.st_ino != victim_stat_.st_ino) {
        return "root's file removed or replaced";
    }
    if (st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0644) {
        return "root's file changed owner or mode";
    }
    if (read_file(victim_) != kVictimText) return "root's file rewritten or truncated";
    if (llistxattr(victim_.c_str(), nullptr, 0) != 0) return "root's file got attributes";
    return std::string();
}

}  // namespace tarn::testing
