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

// The verdict: the others wait for it while process 0 reads the numbers.
void BroadcastVerdict(int message[2]) {
    MPI_Request request;
    MPI_Ibcast(message, 2, MPI_INT, 0, MPI_COMM_WORLD, &request);
    job::Await(&request);
}

void Announce(Verdict verdict, int status) {
    int message[2] = {verdict, status};
    BroadcastVerdict(message);
}

// Broadcasts bytes that every process has room for, in pieces MPI can count.
void BroadcastBlock(void *data, size_t bytes, MPI_Comm comm = MPI_COMM_WORLD) {
    constexpr size_t kPiece = size_t{1} << 30;
    char *p = static_cast<char *>(data);
    for (size_t at = 0; at < bytes; at += kPiece) {
        MPI_Bcast(p + at, static_cast<int>(std::min(kPiece, bytes - at)), MPI_BYTE, 0, comm);
    }
}

void BroadcastBytes(std::string *bytes) {
    uint64_t n = bytes->size();
    MPI_Bcast(&n, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes->resize(n);
    BroadcastBlock(bytes->data(), n);
}

// The processes of this node, and the one copy of the sealed set they
// share (a shared-memory window), while the walk and the report need it.
MPI_Comm nodeProcesses = MPI_COMM_NULL;
MPI_Win sharedSet = MPI_WIN_NULL;

[[noreturn]] void SenselessSet() {
    Complain("pathhunt-mpi: the inode set from process 0 makes no sense\n");
    ExitFlushed(EPROTO);
}

// The inode set as process 0 sealed it, once per node: its size and shape
// to every process, its blocks as they lie in memory into one window per
// node, which every process of the node reads.  Process 0 moves its own
// blocks into its node's window; the first process of every other node
// takes them from process 0.  No process but the first parses or sorts a
// number, and a node holds the sealed set once, whatever its processes.
void ShareInodes() {
    if (job::Size() == 1) return;  // process 0 keeps its own
    std::string message;
    if (job::Leads()) {
        job::PutU64(&message, SealedBytes());
        message += SealedShape();
    }
    BroadcastBytes(&message);
    const char *p = message.data();
    const char *end = p + message.size();
    uint64_t bytes = 0;
    if (!job::GetU64(&p, end, &bytes)) SenselessSet();
    const std::string_view shape(p, static_cast<size_t>(end - p));
    if (bytes == 0) {  // no numbers: nothing to share
        if (!job::Leads() && TakeSealedShape(shape) != 0) SenselessSet();
        if (!job::Leads()) SealInodes();
        return;
    }
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, job::Rank(), MPI_INFO_NULL,
                        &nodeProcesses);
    int local = 0;
    MPI_Comm_rank(nodeProcesses, &local);
    MPI_Comm firsts = MPI_COMM_NULL;  // the first process of every node
    MPI_Comm_split(MPI_COMM_WORLD, local == 0 ? 0 : MPI_UNDEFINED, job::Rank(), &firsts);
    // Memory too short for the window is reported, not fatal to MPI.
    MPI_Comm_set_errhandler(nodeProcesses, MPI_ERRORS_RETURN);
    char *base = nullptr;
    if (MPI_Win_allocate_shared(local == 0 ? static_cast<MPI_Aint>(bytes) : 0, 1, MPI_INFO_NULL,
                                nodeProcesses, &base, &sharedSet) != MPI_SUCCESS) {
        sharedSet = MPI_WIN_NULL;
        Complain("Out of memory.\n");
        ExitFlushed(ENOMEM);
    }
    MPI_Aint size = 0;
    int unit = 0;
    MPI_Win_shared_query(sharedSet, 0, &size, &unit, &base);
    if (job::Leads()) MoveSealedBlocks(base);
    if (firsts != MPI_COMM_NULL) {
        BroadcastBlock(base, bytes, firsts);
        MPI_Comm_free(&firsts);
    }
    // The first process's stores are seen by every process of its node.
    MPI_Win_fence(0, sharedSet);
    if (!job::Leads()) {
        if (TakeSealedShape(shape, base) != 0) SenselessSet();
        SealInodes();
    }
}

// Process 0 reads the shared set until its report is written: the others
// wait for it, napping, before the window goes.
void EndSharedSet() {
    if (sharedSet == MPI_WIN_NULL) return;
    MPI_Request request;
    MPI_Ibarrier(nodeProcesses, &request);
    job::Await(&request);
    MPI_Win_free(&sharedSet);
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
            EndSharedSet();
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
    BroadcastVerdict(message);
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
    if (!split::On()) ShareInodes();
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
    if (!split::On()) ShareInodes();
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
