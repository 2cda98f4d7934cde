#include "sweep_share.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "job.h"
#include "output.h"
#include "sweep_signals.h"
#include "tarn/unique_fd.h"

namespace {

// Naps between looks at the runs and the messages: a re-run walks a whole
// tree, so a millisecond more or less does not count.
constexpr long kNapUs = 1000;

// How one re-run ended, and what it wrote.
struct RunEnd {
    int spawnError = 0;  // it could not be started
    int fileStep = 0;    // with spawnError: 1 + the FileStep of its working file that failed
    int status = 0;      // its wait status
    std::string out, err;
};

// The whole content of a memory file.
std::string Contents(int fd) {
    std::string text;
    char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// One re-run in this process, its output caught in memory files.  Its
// working file is made here, from the numbers of the run, whichever process
// it runs on.
class LocalRun {
  public:
    // Starts it: 0, or the error number (*fileStep: see RunEnd).
    int Start(const SweepRun &run, int *fileStep) {
        *fileStep = 0;
        tarn::UniqueFd file;
        FileStep failed;
        if (const int rc = MakeRunFile(run, &file, &failed)) {
            *fileStep = 1 + static_cast<int>(failed);
            return rc;
        }
        out_.reset(memfd_create("pathhunt-run-out", MFD_CLOEXEC));
        err_.reset(memfd_create("pathhunt-run-err", MFD_CLOEXEC));
        if (!out_.valid() || !err_.valid()) return errno;
        const int rc = SpawnPassingSignals(run.argv[0].c_str(), ArgvOf(run).data(), out_.get(),
                                           err_.get(), file.get(), &pid_);
        if (rc != 0) pid_ = 0;
        return rc;
    }

    bool Running() const { return pid_ > 0; }

    // True once it ended, with *end filled.  Signals stop being passed on
    // to it before it is collected, so that none can reach a process id
    // used again.
    bool Ended(RunEnd *end) {
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r != 0 ? errno == EINTR : info.si_pid == 0) return false;
        PassSignalsTo(0);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        end->status = status;
        end->out = Contents(out_.get());
        end->err = Contents(err_.get());
        out_.reset();
        err_.reset();
        return true;
    }

    void Stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }

  private:
    pid_t pid_ = 0;
    tarn::UniqueFd out_, err_;
};

// A re-run for another process: its arguments and its working file's name
// and numbers, of which that process makes its own working file.
std::string PackRun(uint64_t index, const SweepRun &run) {
    std::string bytes;
    job::PutU64(&bytes, index);
    job::PutU64(&bytes, run.argv.size());
    for (const std::string &a : run.argv) job::PutText(&bytes, a);
    job::PutText(&bytes, run.fileName);
    job::PutText(&bytes, run.numbers);
    return bytes;
}

bool UnpackRun(const std::string &bytes, uint64_t *index, SweepRun *run) {
    const char *p = bytes.data();
    const char *e = p + bytes.size();
    uint64_t argc = 0;
    std::string_view text;
    if (!job::GetU64(&p, e, index) || !job::GetU64(&p, e, &argc)) return false;
    for (; run->argv.size() < argc; run->argv.emplace_back(text)) {
        if (!job::GetText(&p, e, &text)) return false;
    }
    if (!job::GetText(&p, e, &text)) return false;
    run->fileName.assign(text);
    if (!job::GetText(&p, e, &text)) return false;
    run->numbers.assign(text);
    return !run->argv.empty();
}

std::string PackEnd(uint64_t index, const RunEnd &end) {
    std::string bytes;
    job::PutU64(&bytes, index);
    job::PutU64(&bytes, static_cast<uint64_t>(end.spawnError));
    job::PutU64(&bytes, static_cast<uint64_t>(end.fileStep));
    job::PutU64(&bytes, static_cast<uint64_t>(end.status));
    job::PutText(&bytes, end.out);
    job::PutText(&bytes, end.err);
    return bytes;
}

bool UnpackEnd(const std::string &bytes, uint64_t *index, RunEnd *end) {
    const char *p = bytes.data();
    const char *e = p + bytes.size();
    uint64_t spawnError = 0, fileStep = 0, status = 0;
    std::string_view out, err;
    if (!job::GetU64(&p, e, index) || !job::GetU64(&p, e, &spawnError) ||
        !job::GetU64(&p, e, &fileStep) || !job::GetU64(&p, e, &status) ||
        !job::GetText(&p, e, &out) || !job::GetText(&p, e, &err)) {
        return false;
    }
    end->spawnError = static_cast<int>(spawnError);
    end->fileStep = static_cast<int>(fileStep);
    end->status = static_cast<int>(status);
    end->out.assign(out);
    end->err.assign(err);
    return true;
}

// A run that cannot have ended well, known before its turn to be written.
bool Failed(const RunEnd &end) {
    return end.spawnError != 0 || !WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0;
}

class SweepLead {
  public:
    explicit SweepLead(const std::vector<SweepRun> &runs)
        : runs_(runs), ends_(runs.size()), busy_(static_cast<size_t>(job::Size()), kIdle) {
        for (size_t i = 0; i < runs.size(); ++i) order_.push_back(i);
        std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
            if (runs[a].wholeFileSystem != runs[b].wholeFileSystem) return runs[a].wholeFileSystem;
            return runs[a].count > runs[b].count;
        });
        limit_ = runs.size();
    }

    int Run() {
        while (!stopped_ || AnyBusy()) {
            bool any = Poll();
            if (!stopped_) {
                if (const int interrupted = SweepInterrupted()) Stop(interrupted);
            }
            if (!stopped_) any |= Release();
            if (!stopped_) any |= HandOut();
            if (!any) job::Nap(kNapUs);
        }
        PassSignalsTo(0);
        for (int p = 1; p < job::Size(); ++p) outbox_.Send(p, job::kStop, "");
        outbox_.Drain();
        return result_;
    }

  private:
    static constexpr size_t kIdle = SIZE_MAX;

    bool AnyBusy() const {
        return std::any_of(busy_.begin(), busy_.end(), [](size_t b) { return b != kIdle; });
    }

    void Ended(size_t index, RunEnd end) {
        if (stopped_) return;  // no longer wanted
        if (Failed(end)) limit_ = std::min(limit_, index);
        ends_[index] = std::move(end);
    }

    bool Poll() {
        outbox_.Progress();
        bool any = false;
        RunEnd end;
        if (local_.Running() && local_.Ended(&end)) {
            Ended(busy_[0], std::move(end));
            busy_[0] = kIdle;
            any = true;
        }
        for (;;) {
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, job::kRunDone, MPI_COMM_WORLD, &flag, &st);
            if (!flag) break;
            any = true;
            uint64_t index = 0;
            RunEnd remote;
            if (UnpackEnd(job::Receive(st), &index, &remote) && index < runs_.size()) {
                Ended(static_cast<size_t>(index), std::move(remote));
            }
            busy_[static_cast<size_t>(st.MPI_SOURCE)] = kIdle;
        }
        return any;
    }

    // Writes the runs that are next in the sweep's order and have ended.
    bool Release() {
        bool any = false;
        while (next_ < runs_.size() && ends_[next_]) {
            any = true;
            const RunEnd end = std::move(*ends_[next_]);
            ends_[next_].reset();
            Stdout().Append({end.out});
            Stdout().Flush();
            Stderr().Append({end.err});
            Stderr().Flush();
            int rc = end.spawnError;
            if (rc == EINTR && SweepInterrupted() != 0) {
                rc = SweepInterrupted();
            } else if (rc != 0 && end.fileStep > 0) {
                ReportRunFileFailure(runs_[next_], static_cast<FileStep>(end.fileStep - 1), rc);
            } else if (rc != 0) {
                ReportSpawnFailure(runs_[next_].argv[0].c_str(), rc);
            } else {
                rc = SweepRunResult(runs_[next_], end.status);
            }
            next_++;
            if (rc != 0) {
                Stop(rc);
                return true;
            }
        }
        if (next_ == runs_.size()) Stop(0);
        return any;
    }

    bool HandOut() {
        bool any = false;
        for (size_t p = 0; p < busy_.size(); ++p) {
            if (busy_[p] != kIdle) continue;
            while (handed_ < order_.size() && order_[handed_] > limit_) handed_++;
            if (handed_ == order_.size()) break;
            const size_t index = order_[handed_++];
            any = true;
            busy_[p] = index;
            if (p != 0) {
                outbox_.Send(static_cast<int>(p), job::kRun, PackRun(index, runs_[index]));
                continue;
            }
            RunEnd end;
            end.spawnError = local_.Start(runs_[index], &end.fileStep);
            if (end.spawnError != 0) {
                Ended(index, std::move(end));
                busy_[0] = kIdle;
            }
        }
        return any;
    }

    // The sweep ends with result: the runs still going are ended.
    void Stop(int result) {
        stopped_ = true;
        result_ = result;
        local_.Stop();
        for (size_t p = 1; p < busy_.size(); ++p) {
            if (busy_[p] != kIdle) outbox_.Send(static_cast<int>(p), job::kCancel, "");
        }
    }

    const std::vector<SweepRun> &runs_;
    std::vector<std::optional<RunEnd>> ends_;
    std::vector<size_t> busy_;  // the run each process makes, or kIdle
    std::vector<size_t> order_;
    size_t handed_ = 0;  // in order_
    size_t next_ = 0;    // the next run to write out
    size_t limit_;       // runs after it are not needed: it failed
    bool stopped_ = false;
    int result_ = 0;
    LocalRun local_;
    job::Outbox outbox_;
};

}  // namespace

int LeadSweep(const std::vector<SweepRun> &runs) {
    return SweepLead(runs).Run();
}

void ServeSweep() {
    // A signal (mpirun passes SIGTERM on when the job is cancelled) goes on
    // to the re-run, as in the sweep of one process: no re-run is left
    // behind, and its end goes to process 0 as any other.
    CatchSweepSignals();
    job::Outbox outbox;
    LocalRun run;
    uint64_t index = 0;
    for (bool stop = false; !stop || run.Running();) {
        outbox.Progress();
        bool any = false;
        for (;;) {
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
            if (!flag) break;
            any = true;
            const std::string bytes = job::Receive(st);
            if (st.MPI_TAG == job::kStop) stop = true;
            if (st.MPI_TAG == job::kCancel) run.Stop();
            if (st.MPI_TAG != job::kRun) continue;
            SweepRun toRun;
            const bool whole = UnpackRun(bytes, &index, &toRun);
            RunEnd end;
            if (const int interrupted = SweepInterrupted()) {
                // No new re-run after a signal: it ends as if the signal
                // had reached it.
                end.status = interrupted - 128;
                outbox.Send(0, job::kRunDone, PackEnd(index, end));
                continue;
            }
            end.spawnError = whole ? run.Start(toRun, &end.fileStep) : EPROTO;
            if (end.spawnError == EINTR && SweepInterrupted() != 0) {
                end.spawnError = 0;
                end.status = SweepInterrupted() - 128;
            }
            if (end.spawnError != 0) outbox.Send(0, job::kRunDone, PackEnd(index, end));
        }
        RunEnd end;
        if (run.Running() && run.Ended(&end)) {
            outbox.Send(0, job::kRunDone, PackEnd(index, end));
            any = true;
        }
        if (!any) job::Nap(kNapUs);
    }
    outbox.Drain();
}
