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

// The racer: an ordinary user, not admitted by the daemon.
inline constexpr uid_t kRacerUid = 1000;
inline constexpr gid_t kRacerGid = 1000;

struct RaceOutcome {
    int rounds = 0;    // rounds run
    std::string lost;  // what the racer achieved; empty when it won nothing
};

class RaceSuite : public DaemonSuite {
  protected:
    // The race's directories go below `base` ($SANDBOX_SCRATCH when empty).
    explicit RaceSuite(std::string base = std::string()) : base_(std::move(base)) {}

    void SetUp() override;
    void TearDown() override;

    // "<play>/<stem><round>": a name of the racer's directory for one round.
    std::string in_play(const std::string &stem, int round) const;
    const std::string &victim_dir() const { return victim_dir_; }
    const std::string &victim() const { return victim_; }
    // The round the test is in; the racer's steps read it.
    int round() const { return round_->load(); }

    // Makes the victims afresh, then runs `attempt(round)` for the rounds 0,
    // 1, ... while a racer repeats `step`, until the budget is spent, a victim has changed, or an
    // attempt returns false (it saw the racer win; it says what into `*lost`).
    RaceOutcome race(const std::function<void()> &step,
                     const std::function<bool(int round, std::string *lost)> &attempt,
                     int attempts = 2000, int seconds = 20);

    // A racer's step: once what lies at name_of(round()) + `inside` (not
    // followed) passes `ready`, name_of(round()) is moved aside to that name
    // and ".x", and a symbolic link to `target` takes its place.  With
    // `inside` "/f" a directory is swapped once its entry f is there.
    std::function<void()> swap_for_link(const std::function<std::string(int)> &name_of,
                                        const std::function<bool(const struct stat &)> &ready,
                                        const std::string &target,
                                        const std::string &inside = std::string()) const;

    // Sends a request as root over a connection kept between rounds (a new
    // one after a reply that ended it) and returns the reply.
    client::Reply request(char letter, const std::vector<daemon::FieldValue> &arguments);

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
    client::Connection conn_;
};

}  // namespace tarn::testing

#endif  // TARN_DAEMON_TESTS_RACE_HARNESS_H
