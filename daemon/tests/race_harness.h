// Races against the real daemon: an ordinary user's process (tarn_test/
// racer.h) swaps names between the daemon's steps while a test repeats a
// request, and root's own file and directory, which the swaps point at, must
// come out of it unchanged.
//
// The suite lays out, below the directory it is given (inside the sandbox):
//   race/play       the racer's own directory, where the requests act
//   race/victim.d   root's directory (0755) holding root's file f (0644)
// Each round of a race uses fresh names (in_play), so nothing is cleaned up
// while the racer runs; the racer reads the round from memory shared with
// the test.  Needs root, and the daemon's accounts of the sandbox.
#ifndef TARN_DAEMON_TESTS_RACE_HARNESS_H
#define TARN_DAEMON_TESTS_RACE_HARNESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "tarn_client.h"

namespace tarn::testing {

// The racer: an ordinary user, not admitted by the daemon (mallory).
inline constexpr uid_t kRacerUid = 1000;
inline constexpr gid_t kRacerGid = 1000;
// The admitted account (hadoop, the owner of /var/kqfs/hx).
inline constexpr uid_t kHadoopUid = 501;
inline constexpr gid_t kHadoopGid = 502;

// The budget of a race in the test command, whichever ends first: a few
// seconds, and more attempts than fit in them on an idle machine.  Against
// the daemon that acted by path the racer won most races within a few hundred
// attempts, a few only after thousands (the link request's took 4,400):
// scripts/race-test.sh runs every race TARN_RACE_SCALE times longer.
inline constexpr int kRaceAttempts = 20000;
inline constexpr int kRaceSeconds = 5;

struct RaceOutcome {
    int rounds = 0;    // rounds run
    std::string lost;  // what the racer achieved; empty when it won nothing
};

// Requests as one account, over a connection kept between requests and made
// anew after a reply other than 1 (which may have ended it) or none.  The
// daemon takes the caller from the socket as it was at the connect.
class RaceClient {
  public:
    explicit RaceClient(uid_t uid = 0, gid_t gid = 0) : uid_(uid), gid_(gid) {}
    // The reply; `*status` (when given) gets its status, -1 without a reply.
    client::Reply call(char letter, const std::vector<daemon::FieldValue> &arguments,
                       int *status = nullptr);
    // The status of the reply, -1 without one.
    int status(char letter, const std::vector<daemon::FieldValue> &arguments);
    void disconnect() { conn_ = client::Connection(); }

  private:
    uid_t uid_;
    gid_t gid_;
    client::Connection conn_;
};

// The loop of a race: runs `attempt(round, &lost)` for the rounds 0, 1, ...
// while a racer (kRacerUid) repeats `step`, until the budget (times
// RaceScale()) is spent, or an attempt returns false (it saw the racer win;
// it says what into `lost`, "the attempt failed" when it does not).
// Expects the racer to run to the end and prints the rounds run.
RaceOutcome run_race(const std::function<void()> &step,
                     const std::function<bool(int round, std::string *lost)> &attempt,
                     int attempts = kRaceAttempts, int seconds = kRaceSeconds);

class RaceSuite : public DaemonSuite {
  protected:
    // The race's directories go below `base` ($SANDBOX_SCRATCH when empty).
    // The racer owns <base>/race/play.
    explicit RaceSuite(std::string base = std::string()) : base_(std::move(base)) {}

    void SetUp() override;
    void TearDown() override;

    // The racer's directory, and "<play>/<stem><round>", a name in it for
    // one round.
    const std::string &play() const { return play_; }
    std::string in_play(const std::string &stem, int round) const;
    const std::string &victim_dir() const { return victim_dir_; }
    const std::string &victim() const { return victim_; }
    // The round the test is in; the racer's steps read it.
    int round() const { return round_->load(); }

    // Makes the victims afresh, then runs run_race(step, attempt), with
    // round() following the rounds, until a victim has changed too.
    RaceOutcome race(const std::function<void()> &step,
                     const std::function<bool(int round, std::string *lost)> &attempt,
                     int attempts = kRaceAttempts, int seconds = kRaceSeconds);

    // A racer's step: once what lies at name_of(round()) + `inside` (not
    // followed) passes `ready`, name_of(round()) is moved aside to that name
    // and ".x", and a symbolic link to `target` takes its place.  With
    // `inside` "/f" a directory is swapped once its entry f is there.
    std::function<void()> swap_for_link(const std::function<std::string(int)> &name_of,
                                        const std::function<bool(const struct stat &)> &ready,
                                        const std::string &target,
                                        const std::string &inside = std::string()) const;

    // Sends a request as root (a RaceClient kept between rounds) and returns
    // the reply.
    client::Reply request(char letter, const std::vector<daemon::FieldValue> &arguments) {
        return root_.call(letter, arguments);
    }

  private:
    // Root's directory and file, made afresh.
    void make_victims();
    // How many names swap_for_link has moved aside so far: a race whose
    // racer never got that far proves little, so race() reports it.
    int moved_aside() const;
    // Empty when the victims are as SetUp left them, else what changed.
    std::string victims_changed() const;

    std::string base_;
    std::string play_, victim_dir_, victim_;
    struct stat victim_stat_ {};
    std::atomic<int> *round_ = nullptr;
    RaceClient root_;
};

}  // namespace tarn::testing

#endif  // TARN_DAEMON_TESTS_RACE_HARNESS_H
