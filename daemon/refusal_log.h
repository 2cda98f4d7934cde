// Warnings in the system log about callers the daemon refused.
//
// Every refused caller is worth a line (LOG_WARNING) with its user and
// process id, but a caller that connects in a loop must not flood the log:
// at most kLinesPerSecond lines are written in any one second, counted from
// the first refusal of that second; refusals beyond them are counted, and
// the count goes to the log in one line once the second is over.  The accept
// loop asks when that is due (ms_until_due) so that the count is written even
// when no caller comes afterwards.
#ifndef TARN_DAEMON_REFUSAL_LOG_H
#define TARN_DAEMON_REFUSAL_LOG_H

#include <sys/socket.h>

#include <cstdint>

namespace tarn::daemon {

class RefusalLog {
  public:
    static constexpr int kLinesPerSecond = 5;

    // A refused caller, with its credentials; null when they could not be
    // read, for the reason `error`.
    void refused(const ucred *cred, int error = 0);

    // Milliseconds until the count of unwritten refusals is due; -1 when
    // there is none.
    int64_t ms_until_due() const;

    // Writes the count of unwritten refusals when it is due.
    void report_if_due();

  private:
    void report();

    int64_t second_start_ms_ = 0;  // when the current second began
    int written_ = 0;              // lines written in it
    long unwritten_ = 0;           // refusals of it not written
};

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_REFUSAL_LOG_H
