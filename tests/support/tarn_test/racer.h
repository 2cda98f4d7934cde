// Racer: an ordinary user's process that races a privileged program.
//
// Tests of the programs' root-only steps start one beside the request they
// repeat: the racer runs `step` over and over as another user (flipping a
// name between a file and a symbolic link, say) while the test asks the
// program to act on that name, for a bounded number of attempts and time.
// Needs root.
#ifndef TARN_TEST_RACER_H
#define TARN_TEST_RACER_H

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tarn::testing {

// How many times longer races run than the test command's short form:
// TARN_RACE_SCALE (a whole number, 1 when unset or not a positive number).
// scripts/race-test.sh runs the long form.
inline int RaceScale() {
    const char *text = std::getenv("TARN_RACE_SCALE");
    const int scale = text != nullptr ? std::atoi(text) : 1;
    return scale > 0 ? scale : 1;
}

class Racer {
  public:
    // Forks a child that drops to `gid` and `uid` (no supplementary groups)
    // and calls `step` until it is stopped, or for `seconds` (times
    // RaceScale()) at most.
    Racer(uid_t uid, gid_t gid, const std::function<void()> &step, int seconds = 60) {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
        alarm(static_cast<unsigned>(seconds * RaceScale()));
        for (;;) step();
    }
    ~Racer() { Stop(); }
    Racer(const Racer &) = delete;
    Racer &operator=(const Racer &) = delete;

    // True while the child is racing: it started, switched users and has not
    // ended (a racer that could not drop its rights races nothing).
    bool Running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        pid_ = -1;  // ended and collected
        return false;
    }

    // Ends the child and collects it.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// The bound of a race: at most `attempts` tries and `seconds` of time, both
// times RaceScale(), so a race that the program wins ends a test in time on a
// busy machine, and a long run can try many times more.
class RaceBudget {
  public:
    RaceBudget(int attempts, int seconds)
        : left_(attempts * RaceScale()),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::seconds(seconds * RaceScale())) {}
    // True while another attempt may be made; counts it.
    bool Next() { return left_-- > 0 && std::chrono::steady_clock::now() < deadline_; }

  private:
    int left_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace tarn::testing

#endif  // TARN_TEST_RACER_H
