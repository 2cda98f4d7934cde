#include "job.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace job {

int Rank() {
    static const int rank = [] {
        int r = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &r);
        return r;
    }();
    return rank;
}

int Size() {
    static const int size = [] {
        int s = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &s);
        return s;
    }();
    return size;
}

void Outbox::Send(int to, Tag tag, std::string bytes) {
    pending_.push_back({MPI_REQUEST_NULL, std::move(bytes)});
    Pending &p = pending_.back();
    MPI_Isend(p.bytes.data(), static_cast<int>(p.bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD,
              &p.request);
}

bool Outbox::Progress() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        int done = 0;
        MPI_Test(&it->request, &done, MPI_STATUS_IGNORE);
        it = done ? pending_.erase(it) : std::next(it);
    }
    return pending_.empty();
}

void Outbox::Drain() {
    for (Pending &p : pending_) MPI_Wait(&p.request, MPI_STATUS_IGNORE);
    pending_.clear();
}

std::string Receive(const MPI_Status &probe) {
    int n = 0;
    MPI_Get_count(&probe, MPI_BYTE, &n);
    std::string bytes(static_cast<size_t>(n), '\0');
    MPI_Recv(bytes.data(), n, MPI_BYTE, probe.MPI_SOURCE, probe.MPI_TAG, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    return bytes;
}

void PutU64(std::string *out, uint64_t v) {
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}

void PutText(std::string *out, std::string_view text) {
    PutU64(out, text.size());
    out->append(text);
}

bool GetU64(const char **p, const char *end, uint64_t *v) {
    if (static_cast<size_t>(end - *p) < sizeof *v) return false;
    std::memcpy(v, *p, sizeof *v);
    *p += sizeof *v;
    return true;
}

bool GetText(const char **p, const char *end, std::string_view *text) {
    uint64_t n = 0;
    if (!GetU64(p, end, &n) || static_cast<uint64_t>(end - *p) < n) return false;
    *text = std::string_view(*p, n);
    *p += n;
    return true;
}

void Nap(long microseconds) {
    timespec t{0, microseconds * 1000};
    nanosleep(&t, nullptr);
}

namespace {

// Naps while waiting, doubling up to the last: at most a millisecond late.
constexpr long kFirstAwaitNapUs = 20;
constexpr long kLastAwaitNapUs = 1000;

}  // namespace

void Await(MPI_Request *request) {
    int done = 0;
    for (long nap = kFirstAwaitNapUs;; nap = std::min(2 * nap, kLastAwaitNapUs)) {
        MPI_Test(request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        Nap(nap);
    }
}

}  // namespace job
