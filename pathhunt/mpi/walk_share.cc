#include "walk_share.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "inode_set.h"
#include "job.h"
#include "output.h"
#include "settings.h"
#include "split_set.h"
#include "tarn/unique_fd.h"
#include "walk.h"
#include "work_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits between steal requests after an empty answer, doubling up to the last.
constexpr long kFirstStealPauseUs = 50;
constexpr long kLastStealPauseUs = 1000;
// Naps of the main thread when nothing happened, doubling up to the last:
// the answer to a steal request waits for it.  A process waiting for work
// naps the shortest.
constexpr long kFirstNapUs = 20;
constexpr long kLastNapUs = 200;
// The most directories one answer hands over: enough to keep a process's
// workers busy for many round trips, few enough that two processes passing
// work back and forth on a fast local tree do not spend their time packing.
constexpr size_t kMostStolen = 256;
// Room in the output socket for a whole block of the workers (output.h's
// buffer), which the main thread itself flushes at the end.
constexpr int kOutputSocketBytes = 1 << 18;
// The most the main thread reads from the output socket at once.
constexpr size_t kOutputReadBytes = 1 << 16;

// Forwarded entries are sent once this many bytes are packed for one owner.
constexpr size_t kForwardBytes = 1 << 16;

// Entries met by this process's workers whose numbers other processes
// hold: packed per owner, and whole packs waiting for the main thread.
pthread_mutex_t ForwardMutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::string> Packs;
std::vector<std::pair<int, std::string>> FullPacks;

bool ForwardEntry(const tarn_direntx64_t &e, std::string_view dir, std::string_view sep) {
    const int owner = split::OwnerOf(e.d_ino);
    if (owner == job::Rank()) return false;
    const std::string_view name(e.d_name, strnlen(e.d_name, sizeof e.d_name));
    pthread_mutex_lock(&ForwardMutex);
    std::string &pack = Packs[static_cast<size_t>(owner)];
    try {
        job::PutU64(&pack, e.d_ino);
        job::PutU64(&pack, e.d_gen);
        job::PutU64(&pack, dir.size() + sep.size() + name.size());
        pack.append(dir).append(sep).append(name);
        if (pack.size() >= kForwardBytes) {
            FullPacks.emplace_back(owner, std::move(pack));
            pack = std::string();
        }
    } catch (const std::bad_alloc &) {
        pthread_mutex_unlock(&ForwardMutex);
        Complain("Out of memory.\n");
        RecordExitrc(ENOMEM);
        return true;
    }
    pthread_mutex_unlock(&ForwardMutex);
    return true;
}

std::string PackItems(const std::vector<QueuedDir> &items) {
    std::string bytes;
    for (const QueuedDir &d : items) {
        job::PutU64(&bytes, d.inode);
        job::PutU64(&bytes, d.generation);
        job::PutText(&bytes, d.path);
    }
    return bytes;
}

class WalkShare {
  public:
    WalkShare() : rng_(static_cast<unsigned>(job::Rank()) * 7919u + 1u) {
        haveToken_ = job::Leads();
    }

    // Followers: standard output becomes the socket the main thread empties.
    void CatchOutput() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            RecordExitrc(errno);
            return;
        }
        tarn::UniqueFd writeEnd(pair[1]);
        outRead_.reset(pair[0]);
        savedStdout_.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        setsockopt(writeEnd.get(), SOL_SOCKET, SO_SNDBUF, &kOutputSocketBytes,
                   sizeof kOutputSocketBytes);
        dup2(writeEnd.get(), STDOUT_FILENO);
    }

    void Run() {
        if (split::On()) {
            Packs.assign(static_cast<size_t>(job::Size()), std::string());
            ForwardEntryP = ForwardEntry;
        }
        HoldWalk();
        // Every worker a thread of its own: the main thread talks to the others.
        const std::vector<pthread_t> workers = StartWorkers(std::max(nThreads, 1));
        long nap = kFirstNapUs;
        while (!done_) {
            const bool busy = Poll() | Step();
            nap = busy || requestOut_ ? kFirstNapUs : std::min(nap * 2, kLastNapUs);
            if (!busy) job::Nap(nap);
        }
        ReleaseWalk();
        for (pthread_t t : workers) pthread_join(t, nullptr);
        Finish();
    }

  private:
    // Handles every message waiting: true when there was one.
    bool Poll() {
        SendForwarded(false);
        outbox_.Progress();
        bool any = false;
        for (;;) {
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
            if (!flag) break;
            any = true;
            Handle(st, job::Receive(st));
        }
        return ForwardOutput() || any;
    }

    void Handle(const MPI_Status &st, const std::string &bytes) {
        switch (st.MPI_TAG) {
            case job::kSteal: {
                const std::vector<QueuedDir> items = TakeOlderHalf(kMostStolen);
                if (!items.empty()) sentMinusReceived_++;
                outbox_.Send(st.MPI_SOURCE, job::kWork, PackItems(items));
                break;
            }
            case job::kWork:
                requestOut_ = false;
                if (bytes.empty()) {
                    stealPause_ = std::min(stealPause_ * 2, kLastStealPauseUs);
                    nextSteal_ = Clock::now() + std::chrono::microseconds(stealPause_);
                } else {
                    sentMinusReceived_--;
                    black_ = true;
                    stealPause_ = kFirstStealPauseUs;
                    QueueReceived(bytes);
                }
                break;
            case job::kToken: {
                const char *p = bytes.data();
                uint64_t black = 0, count = 0;
                job::GetU64(&p, p + bytes.size(), &black);
                job::GetU64(&p, bytes.data() + bytes.size(), &count);
                haveToken_ = true;
                tokenBlack_ = black != 0;
                tokenCount_ = static_cast<int64_t>(count);
                break;
            }
            case job::kDone:
                done_ = true;
                break;
            case job::kOutput:
                WriteForwarded(bytes);
                break;
            case job::kOutputEnd:
                outputEnds_++;
                break;
            case job::kForward:
                WriteFound(bytes);
                break;
            case job::kForwardEnd:
                forwardEnds_++;
                break;
            default:
                break;
        }
    }

    void QueueReceived(const std::string &bytes) {
        const char *p = bytes.data();
        const char *end = p + bytes.size();
        while (p < end) {
            uint64_t inode = 0, generation = 0;
            std::string_view path;
            if (!job::GetU64(&p, end, &inode) || !job::GetU64(&p, end, &generation) ||
                !job::GetText(&p, end, &path)) {
                RecordExitrc(EPROTO);
                return;
            }
            RecordExitrc(EnqueueWork(path, "", inode, generation));
        }
    }

    // Sends the whole packs of forwarded entries, or with `all` every one.
    void SendForwarded(bool all) {
        if (!split::On()) return;
        std::vector<std::pair<int, std::string>> full;
        pthread_mutex_lock(&ForwardMutex);
        full.swap(FullPacks);
        if (all) {
            for (size_t r = 0; r < Packs.size(); ++r) {
                if (!Packs[r].empty()) full.emplace_back(static_cast<int>(r), std::move(Packs[r]));
                Packs[r] = std::string();
            }
        }
        pthread_mutex_unlock(&ForwardMutex);
        for (auto &[owner, pack] : full) outbox_.Send(owner, job::kForward, std::move(pack));
    }

    // The owner: the found lines of forwarded entries whose numbers it
    // holds, written (process 0) or sent to process 0 as one block.
    void WriteFound(const std::string &bytes) {
        const char *p = bytes.data();
        const char *end = p + bytes.size();
        std::string lines;
        int rc = 0;
        while (p < end) {
            uint64_t inode = 0, generation = 0;
            std::string_view path;
            if (!job::GetU64(&p, end, &inode) || !job::GetU64(&p, end, &generation) ||
                !job::GetText(&p, end, &path)) {
                RecordExitrc(EPROTO);
                break;
            }
            const int slot = testinode(inode);
            if (slot < 0) continue;
            char cols[kMaxNumberColumns];
            const char *c = PutFoundColumns(cols, inode, generation, snapIdIndex);
            const std::string_view numbers(cols, static_cast<size_t>(c - cols));
            pthread_mutex_lock(&OutputMutex);
            MarkInodeSeen(slot);
            if (job::Leads()) {
                if (rc == 0) rc = Stdout().Append({numbers, path, print0});
            } else {
                lines.append(numbers).append(path).append(print0);
            }
            pthread_mutex_unlock(&OutputMutex);
        }
        RecordExitrc(rc);
        if (!lines.empty()) outbox_.Send(0, job::kOutput, std::move(lines));
    }

    // Process 0: a block of whole lines from another process.
    void WriteForwarded(const std::string &bytes) {
        pthread_mutex_lock(&OutputMutex);
        const char *p = bytes.data();
        size_t n = bytes.size();
        int rc = 0;
        while (n > 0) {
            const ssize_t w = write(STDOUT_FILENO, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                rc = errno;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        pthread_mutex_unlock(&OutputMutex);
        RecordExitrc(rc);
    }

    // Followers: sends on what the workers wrote, in whole lines: true when
    // there was any.  The workers write each line, however long and in
    // however many writes, while they hold OutputMutex, so while the main
    // thread holds it the socket holds no part of a line; without it, what
    // was read waits.
    bool ForwardOutput() {
        if (!outRead_.valid()) return false;
        bool any = ReadOutput();
        if (!unsent_.empty() && pthread_mutex_trylock(&OutputMutex) == 0) {
            ReadOutput();
            pthread_mutex_unlock(&OutputMutex);
            outbox_.Send(0, job::kOutput, std::move(unsent_));
            unsent_.clear();
            any = true;
        }
        return any;
    }

    // Moves what the socket holds now into unsent_: true when there was any.
    bool ReadOutput() {
        bool any = false;
        for (;;) {
            const size_t had = unsent_.size();
            unsent_.resize(had + kOutputReadBytes);
            const ssize_t n =
                recv(outRead_.get(), unsent_.data() + had, kOutputReadBytes, MSG_DONTWAIT);
            unsent_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
            if (n <= 0) return any;
            any = true;
        }
    }

    // Asks for work and moves the token on: true when it sent anything.
    bool Step() {
        if (job::Size() == 1) {
            done_ = WalkNow().idle;
            return false;
        }
        const WalkState state = WalkNow();
        bool any = false;
        // Asking already while some worker waits keeps the others fed.
        if (state.hungry && !requestOut_ && Clock::now() >= nextSteal_) {
            int victim = static_cast<int>(rng_() % static_cast<unsigned>(job::Size() - 1));
            if (victim >= job::Rank()) victim++;
            outbox_.Send(victim, job::kSteal, "");
            requestOut_ = true;
            any = true;
        }
        if (state.idle && haveToken_) {
            any = true;
            if (job::Leads() && roundStarted_ && !black_ && !tokenBlack_ &&
                tokenCount_ + sentMinusReceived_ == 0) {
                done_ = true;
                for (int r = 1; r < job::Size(); ++r) outbox_.Send(r, job::kDone, "");
                return true;
            }
            std::string token;
            if (job::Leads()) {
                roundStarted_ = true;
                job::PutU64(&token, 0);
                job::PutU64(&token, 0);
            } else {
                job::PutU64(&token, tokenBlack_ || black_ ? 1 : 0);
                job::PutU64(&token, static_cast<uint64_t>(tokenCount_ + sentMinusReceived_));
            }
            black_ = false;
            haveToken_ = false;
            outbox_.Send((job::Rank() + 1) % job::Size(), job::kToken, std::move(token));
        }
        return any;
    }

    // After the walk: the last output, the answer to this process's own
    // request, then a barrier while answering the requests of others, so
    // that no message is left unreceived; then the found flags and the exit
    // status go to process 0.
    void Finish() {
        if (split::On()) {
            // Entries still packed, then the end mark, to every other
            // process; the end marks of all the others: every forwarded
            // entry was looked up.
            SendForwarded(true);
            for (int r = 0; r < job::Size(); ++r) {
                if (r != job::Rank()) outbox_.Send(r, job::kForwardEnd, "");
            }
            while (forwardEnds_ < job::Size() - 1) {
                if (!Poll()) job::Nap(kFirstNapUs);
            }
            ForwardEntryP = nullptr;
        }
        if (outRead_.valid()) {
            ForwardOutput();
            RecordExitrc(Stdout().Flush());
            ForwardOutput();
            // Nothing is written after the walk; whatever might be goes
            // where it went before, not into a socket nobody reads.
            if (savedStdout_.valid()) dup2(savedStdout_.get(), STDOUT_FILENO);
        }
        // Also from a process whose output could not be caught: process 0
        // waits for every other one.
        if (!job::Leads()) outbox_.Send(0, job::kOutputEnd, "");
        while ((job::Leads() && outputEnds_ < job::Size() - 1) || requestOut_) {
            if (!Poll()) job::Nap(kFirstNapUs);
        }
        MPI_Request barrier;
        MPI_Ibarrier(MPI_COMM_WORLD, &barrier);
        for (int passed = 0; !passed;) {
            Poll();
            MPI_Test(&barrier, &passed, MPI_STATUS_IGNORE);
            if (!passed) job::Nap(kFirstNapUs);
        }
        outbox_.Drain();
        if (!split::On()) CombineFound();
        CombineStatus();
    }

    // A number is found when any process found it: the found bits of all
    // processes are combined with OR, in place.
    static void CombineFound() {
        size_t words = 0;
        uint64_t *seen = SeenWords(&words);
        constexpr size_t kPiece = 1 << 20;
        for (size_t at = 0; at < words; at += kPiece) {
            const int count = static_cast<int>(std::min(kPiece, words - at));
            MPI_Reduce(job::Leads() ? MPI_IN_PLACE : seen + at, seen + at, count, MPI_UINT64_T,
                       MPI_BOR, 0, MPI_COMM_WORLD);
        }
    }

    static void CombineStatus() {
        int mine = exitrc.load();
        std::vector<int> all(static_cast<size_t>(job::Size()));
        MPI_Gather(&mine, 1, MPI_INT, all.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (!job::Leads()) return;
        for (int rc : all) {
            if (rc != 0) {
                exitrc.store(rc);
                break;
            }
        }
    }

    job::Outbox outbox_;
    std::minstd_rand rng_;
    tarn::UniqueFd outRead_;
    tarn::UniqueFd savedStdout_;
    std::string unsent_;  // output read but not yet known to end a line
    bool done_ = false;
    bool requestOut_ = false;
    long stealPause_ = kFirstStealPauseUs;
    Clock::time_point nextSteal_ = Clock::now();
    // Termination.
    int64_t sentMinusReceived_ = 0;
    bool black_ = false;
    bool haveToken_ = false;
    bool tokenBlack_ = false;
    int64_t tokenCount_ = 0;
    bool roundStarted_ = false;
    int outputEnds_ = 0;
    int forwardEnds_ = 0;
};

}  // namespace

void ShareWalk(uint64_t rootInode) {
    WalkShare share;
    if (!job::Leads()) {
        share.CatchOutput();
        // The first process wrote the starting directory's line if it
        // holds the number; with the split set another one may.
        const int slot = split::On() ? testinode(rootInode) : -1;
        if (slot >= 0) {
            RecordExitrc(WriteStartLine(rootInode));
            MarkInodeSeen(slot);
        }
    }
    share.Run();
}
