#include "refusal_log.h"

#include <syslog.h>
#include <time.h>

namespace tarn::daemon {

namespace {

constexpr int64_t kSecondMs = 1000;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void RefusalLog::refused(const ucred *cred, int error) {
    const int64_t now = now_ms();
    if (written_ == 0 || now - second_start_ms_ >= kSecondMs) {
        report();
        second_start_ms_ = now;
        written_ = 0;
    }
    if (written_ >= kLinesPerSecond) {
        ++unwritten_;
        return;
    }
    ++written_;
    if (cred != nullptr) {
        syslog(LOG_WARNING, "tarn-connector-daemon: refused connection from uid %u pid %d",
               static_cast<unsigned>(cred->uid), static_cast<int>(cred->pid));
    } else {
        syslog(LOG_WARNING,
               "tarn-connector-daemon: refused connection whose credentials cannot be read, "
               "errno = %d",
               error);
    }
}

int64_t RefusalLog::ms_until_due() const {
    if (unwritten_ == 0) return -1;
    const int64_t left = second_start_ms_ + kSecondMs - now_ms();
    return left > 0 ? left : 0;
}

void RefusalLog::report_if_due() {
    if (ms_until_due() == 0) report();
}

void RefusalLog::report() {
    if (unwritten_ == 0) return;
    syslog(LOG_WARNING, "tarn-connector-daemon: %ld more refused connections not logged",
           unwritten_);
    unwritten_ = 0;
}

}  // namespace tarn::daemon
