// pathhunt-mpi: the walk and the sweep spread over the processes of an MPI
// job.
//
// Process 0 runs pathhunt's driver as it stands: it alone reads the command
// line's inputs (standard input reaches only it), checks the starting
// directory and writes every message of the driver.  The other processes
// wait for its verdict: to end with it (usage, a failed check, --help), to
// share the walk (then they get the settings and the inode set from it), or
// to serve the sweep's re-runs.  With -p (split_set.h) they first take the
// numbers they own while process 0 reads them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "inode_set.h"
#include "job.h"
#include "output.h"
#include "settings.h"
#include "split_set.h"
#include "spread.h"
#include "sweep_share.h"
#include "tarn/libtarn.h"
#include "walk.h"
#include "walk_share.h"
#include "work_queue.h"

namespace {

enum Verdict : int { kEnd, kWalk, kSweep };

// Where the job stands: until the verdict only process 0 works; while the
// walk or the sweep runs, all of them.
enum class Phase { kSetup, kShared, kOver };
Phase phase = Phase::kSetup;

// The starting directory's inode number, for the others' settings.
uint64_t startInode = 0;

void Announce(Verdict verdict, int status) {
    int message[2] = {verdict, status};
    MPI_Bcast(message, 2, MPI_INT, 0, MPI_COMM_WORLD);
}

// Broadcasts bytes that every process has room for, in pieces MPI can count.
void BroadcastBlock(void *data, size_t bytes) {
    constexpr size_t kPiece = size_t{1} << 30;
    char *p = static_cast<char *>(data);
    for (size_t at = 0; at < bytes; at += kPiece) {
        MPI_Bcast(p + at, static_cast<int>(std::min(kPiece, bytes - at)), MPI_BYTE, 0,
                  MPI_COMM_WORLD);
    }
}

void BroadcastBytes(std::string *bytes) {
    uint64_t n = bytes->size();
    MPI_Bcast(&n, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes->resize(n);
    BroadcastBlock(bytes->data(), n);
}

// The inode set as process 0 sealed it: its shape, then its blocks straight
// from process 0's memory into the others', so that no process but the
// first parses or sorts a number and none holds more than the sealed set.
void BroadcastInodes() {
    std::string shape = job::Leads() ? SealedShape() : std::string();
    BroadcastBytes(&shape);
    if (!job::Leads() && TakeSealedShape(shape) != 0) {
        Complain("pathhunt-mpi: the inode set from process 0 makes no sense\n");
        ExitFlushed(EPROTO);
    }
    ForEachSealedBlock([](void *data, size_t bytes) { BroadcastBlock(data, bytes); });
    if (!job::Leads()) SealInodes();
}

// Every way out of a process of the job.
void LeaveJob(int status) {
    switch (phase) {
        case Phase::kSetup:
            if (job::Leads() && split::On() && !split::NumbersEnded()) {
                bool unused = false;
                split::EndNumbers(false, &unused);
            }
            if (job::Leads()) Announce(kEnd, status);
            MPI_Finalize();
            break;
        case Phase::kOver:
            MPI_Finalize();
            break;
        case Phase::kShared:
            // The others are in the middle of the walk or the sweep and
            // cannot be told to stop in step.
            MPI_Abort(MPI_COMM_WORLD, status != 0 ? status : 1);
            break;
    }
}

// What the others need of the driver's work for the walk.
std::string WalkSettings() {
    std::string bytes;
    job::PutText(&bytes, RootFsDirP);
    job::PutU64(&bytes, static_cast<uint64_t>(nThreads));
    job::PutU64(&bytes, static_cast<uint64_t>(snapIdIndex));
    job::PutText(&bytes, print0);
    job::PutU64(&bytes, performStat ? 1 : 0);
    job::PutU64(&bytes, OnlyUnlistedWanted ? 1 : 0);
    job::PutU64(&bytes, startInode);
    return bytes;
}

void TakeWalkSettings(const std::string &bytes) {
    static std::string root, terminator;
    const char *p = bytes.data();
    const char *e = p + bytes.size();
    std::string_view text;
    uint64_t v = 0;
    job::GetText(&p, e, &text);
    root.assign(text);
    RootFsDirP = root.c_str();
    job::GetU64(&p, e, &v);
    nThreads = static_cast<int>(v);
    job::GetU64(&p, e, &v);
    snapIdIndex = static_cast<int>(v);
    job::GetText(&p, e, &text);
    terminator.assign(text);
    print0 = terminator;
    job::GetU64(&p, e, &v);
    performStat = v != 0;
    job::GetU64(&p, e, &v);
    OnlyUnlistedWanted = v != 0;
    job::GetU64(&p, e, &startInode);
}

// The processes but the first: what process 0 decides.
[[noreturn]] void Follow() {
    if (split::On()) {
        bool unused = false;
        split::EndNumbers(true, &unused);
    }
    int message[2];
    MPI_Bcast(message, 2, MPI_INT, 0, MPI_COMM_WORLD);
    if (message[0] == kEnd) {
        MPI_Finalize();
        _exit(0);
    }
    phase = Phase::kShared;
    if (message[0] == kSweep) {
        ServeSweep();
        phase = Phase::kOver;
        ExitFlushed(0);
    }
    std::string settings;
    BroadcastBytes(&settings);
    TakeWalkSettings(settings);
    if (!split::On()) BroadcastInodes();
    if (const int rc = tarn_lib_init(0)) {
        Complain(
            "Failed to open TARN device, check the TARN system status and retry the command "
            "again\n");
        RecordExitrc(rc);
    }
    if (const int rc = InitWalkLocks()) ExitFlushed(rc);
    if (AllocInodeSeen() != 0) {
        Complain("Out of memory.\n");
        ExitFlushed(ENOMEM);
    }
    ReadDirP = read_dir;
    ShareWalk(startInode);
    if (split::On()) split::SendNotFound();
    phase = Phase::kOver;
    tarn_lib_term(0);
    ExitFlushed(0);
}

}  // namespace

void SpreadStart(int *argc, char ***argv) {
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    BeforeExitP = LeaveJob;
    if (split::TakeOption(argc, *argv) && job::Leads()) split::StartDiverting();
    if (!job::Leads()) Follow();
}

int64_t SealWanted(bool *onlyUnlisted) {
    if (split::On()) return split::EndNumbers(true, onlyUnlisted);
    SealInodes();
    *onlyUnlisted = numInodes == 1 && InodeAt(0) <= 2;
    return numInodes;
}

void RunWalkWorkers(uint64_t rootInode) {
    startInode = rootInode;
    Announce(kWalk, 0);
    std::string settings = WalkSettings();
    BroadcastBytes(&settings);
    phase = Phase::kShared;
    if (!split::On()) BroadcastInodes();
    ShareWalk(rootInode);
    phase = Phase::kOver;
}

void ForEachNotFound(void (*call)(void *ctx, uint64_t number), void *ctx) {
    if (split::On()) {
        split::MergeNotFound(call, ctx);
    } else {
        ForEachNotSeen([call, ctx](uint64_t number) { call(ctx, number); });
    }
}

int RunSweepRuns(const std::vector<SweepRun> &runs) {
    if (split::On() && !split::NumbersEnded()) {
        bool unused = false;
        split::EndNumbers(false, &unused);
    }
    Announce(kSweep, 0);
    phase = Phase::kShared;
    const int rc = LeadSweep(runs);
    phase = Phase::kOver;
    return rc;
}
