#include "split_set.h"

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "inode_set.h"
#include "job.h"

namespace split {
namespace {

// Numbers per message: half a megabyte, few enough messages that their
// count does not matter, small enough that N batches cost nothing.
constexpr size_t kBatch = 1 << 16;

bool on = false;
bool ended = false;
std::vector<std::vector<uint64_t>> batches;  // process 0: per owner

void SendBatch(int owner) {
    std::vector<uint64_t> &b = batches[static_cast<size_t>(owner)];
    MPI_Send(b.data(), static_cast<int>(b.size()), MPI_UINT64_T, owner, job::kNumbers,
             MPI_COMM_WORLD);
    b.clear();
}

// The others keep numbers as pathhunt keeps them from a file: every
// process sends as soon as a batch is full, the receiver never waits long.
bool Divert(uint64_t number) {
    const int owner = OwnerOf(number);
    if (owner == 0) return false;
    std::vector<uint64_t> &b = batches[static_cast<size_t>(owner)];
    b.push_back(number);
    if (b.size() == kBatch) SendBatch(owner);
    return true;
}

void ReceiveNumbers() {
    std::vector<uint64_t> numbers(kBatch);
    for (;;) {
        MPI_Status st;
        MPI_Probe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
        int n = 0;
        MPI_Get_count(&st, MPI_UINT64_T, &n);
        if (st.MPI_TAG != job::kNumbers) {
            MPI_Recv(nullptr, 0, MPI_BYTE, 0, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            return;
        }
        numbers.resize(static_cast<size_t>(n));
        MPI_Recv(numbers.data(), n, MPI_UINT64_T, 0, job::kNumbers, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        for (uint64_t v : numbers) addInum(v);
    }
}

}  // namespace

bool TakeOption(int *argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-p") == 0) {
            on = true;
            continue;
        }
        argv[kept++] = argv[i];
        const bool hasValue = std::strcmp(arg, "-a") == 0 || std::strcmp(arg, "-i") == 0 ||
                              std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "-t") == 0;
        if (hasValue && i + 1 < *argc) argv[kept++] = argv[++i];
    }
    argv[kept] = nullptr;
    *argc = kept;
    return on;
}

bool On() {
    return on;
}

int OwnerOf(uint64_t number) {
    // The high bits of a multiplicative hash, scaled to the process count:
    // file systems hand out numbers in runs and strides, which the hash
    // spreads evenly.
    const uint64_t h = (number * 0x9E3779B97F4A7C15ULL) >> 32;
    return static_cast<int>((h * static_cast<uint64_t>(job::Size())) >> 32);
}

void StartDiverting() {
    batches.assign(static_cast<size_t>(job::Size()), {});
    DivertInumP = Divert;
}

int64_t EndNumbers(bool sealed, bool *onlyUnlisted) {
    ended = true;
    if (job::Leads()) {
        DivertInumP = nullptr;
        for (int r = 1; r < job::Size(); ++r) {
            if (!batches[static_cast<size_t>(r)].empty()) SendBatch(r);
            MPI_Send(nullptr, 0, MPI_BYTE, r, job::kNumbersEnd, MPI_COMM_WORLD);
        }
        batches.clear();
    } else {
        ReceiveNumbers();
    }
    int64_t mine[2] = {0, 0}, all[2] = {0, 0};
    if (sealed) {
        SealInodes();
        mine[0] = numInodes;
        mine[1] = numInodes == 1 && InodeAt(0) <= 2;
    }
    MPI_Request request;
    MPI_Ireduce(mine, all, 2, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD, &request);
    job::Await(&request);
    *onlyUnlisted = all[0] == 1 && all[1] == 1;
    return all[0];
}

bool NumbersEnded() {
    return ended;
}

void SendNotFound() {
    // Not before process 0 has left the walk, whose loop takes in any
    // message that comes.
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<uint64_t> batch;
    batch.reserve(kBatch);
    const auto send = [&batch] {
        MPI_Send(batch.data(), static_cast<int>(batch.size()), MPI_UINT64_T, 0, job::kNotFound,
                 MPI_COMM_WORLD);
        batch.clear();
    };
    ForEachNotSeen([&batch, &send](uint64_t number) {
        batch.push_back(number);
        if (batch.size() == kBatch) send();
    });
    if (!batch.empty()) send();
    send();  // empty: the end
}

void MergeNotFound(void (*call)(void *ctx, uint64_t number), void *ctx) {
    // One ascending list per process: process 0's own from its found bits,
    // the others' as they send them, a batch at a time.
    struct List {
        std::vector<uint64_t> batch;
        size_t at = 0;
        bool over = false;
    };
    MPI_Barrier(MPI_COMM_WORLD);  // the others may send (SendNotFound)
    std::vector<List> lists(static_cast<size_t>(job::Size()));
    const auto refill = [&lists](int r) {
        List &l = lists[static_cast<size_t>(r)];
        MPI_Status st;
        MPI_Probe(r, job::kNotFound, MPI_COMM_WORLD, &st);
        int n = 0;
        MPI_Get_count(&st, MPI_UINT64_T, &n);
        l.batch.resize(static_cast<size_t>(n));
        MPI_Recv(l.batch.data(), n, MPI_UINT64_T, r, job::kNotFound, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        l.at = 0;
        l.over = n == 0;
    };
    for (int r = 1; r < job::Size(); ++r) refill(r);
    int64_t slot = NextNotSeen(0);
    for (;;) {
        int from = -1;
        uint64_t least = 0;
        if (slot < numInodes) {
            from = 0;
            least = InodeAt(slot);
        }
        for (int r = 1; r < job::Size(); ++r) {
            const List &l = lists[static_cast<size_t>(r)];
            if (!l.over && (from < 0 || l.batch[l.at] < least)) {
                from = r;
                least = l.batch[l.at];
            }
        }
        if (from < 0) return;
        call(ctx, least);
        if (from == 0) {
            slot = NextNotSeen(slot + 1);
        } else if (++lists[static_cast<size_t>(from)].at ==
                   lists[static_cast<size_t>(from)].batch.size()) {
            refill(from);
        }
    }
}

}  // namespace split
