// pathhunt: prints the path names of the given inode numbers.
//
// The driver reads the command line, fills the inode set, checks the
// starting directory, learns its snapshot id and runs the parallel walk in
// nThreads threads, the main thread among them.  Afterwards it reports every
// number that was never found and exits with the walk's first error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "command_line.h"
#include "inode_set.h"
#include "output.h"
#include "portability/wrappers.h"
#include "settings.h"
#include "spread.h"
#include "sweep.h"
#include "tarn/libtarn.h"
#include "walk.h"
#include "work_queue.h"

namespace {

// One line for every wanted number that was never found, in ascending order.
// Inode 5 (the extended attribute file, which no directory lists) goes to
// standard output, every other number to standard error.
void ReportNotFound() {
    // Every line but the number's column is the same.
    const std::string_view notFound =
        snapIdIndex != 0 ? "(notfound, fileset is not linked in the snapshot ?)\n" : "(notfound)\n";
    ForEachNotFound([notFound](uint64_t number) {
        if (number == 5) {
            char cols[kMaxNumberColumns];
            const char *end = PutInodeColumns(cols, number, snapIdIndex);
            const std::string_view numbers(cols, static_cast<size_t>(end - cols));
            // Keep the order of the two streams where they share a file.
            Stderr().Flush();
            Stdout().Append({numbers, "(Extended Attribute File)\n"});
            Stdout().Flush();
            return;
        }
        Stderr().AppendWith(kMaxNumberColumns + notFound.size(), [number, notFound](char *p) {
            p = PutInodeColumns(p, number, snapIdIndex);
            std::memcpy(p, notFound.data(), notFound.size());
            return p + notFound.size();
        });
    });
    Stderr().Flush();
}

// The driver; its result is the exit status.
int RunPathhunt(int argc, char **argv) {
    SetProgramName(argv[0]);
    AnswerHelpOrVersion(argc, argv);
    if (argc > 1) ParseFirstPass(argc, argv);

    int rc = tarn_lib_init(0);
    if (rc != 0) {
        Complain(
            "Failed to open TARN device, check the TARN system status and retry the command "
            "again\n");
        return rc;
    }
    if (isScanAllSnapshots) return scanAllSnapshots();

    if (argc < 2) Usage();
    const char *startDir = ParseSecondPass(argc, argv);
    const int64_t wanted = SealWanted(&OnlyUnlistedWanted);
    if (startDir == nullptr || (wanted == 0 && !performStat)) Usage();

    RootFsDirP = startDir;
    if ((rc = InitWalkLocks()) != 0) return rc;

    struct stat st;
    rc = plxStatRc(RootFsDirP, &st);
    if (rc == 0 && !S_ISDIR(st.st_mode)) rc = ENOTDIR;
    if (rc != 0) {
        // As perror writes it: no ": " after an empty name.
        Complain("%s%s%s\n", RootFsDirP, *RootFsDirP ? ": " : "", strerror(rc));
        return rc;
    }

    if (snapIdIndex == -1) {
        tarn_fssnap_handle_t *handle = tarn_get_fssnaphandle_by_path(RootFsDirP);
        if (handle == nullptr) {
            const int err = errno;
            Complain("tarn_get_fssnaphandle_by_path(%s): %s\n", RootFsDirP, strerror(err));
            return err;
        }
        snapIdIndex = static_cast<int>(tarn_get_snapid_from_fssnaphandle64(handle));
        tarn_free_fssnaphandle(handle);
    }

    if (AllocInodeSeen() != 0) {
        Complain("Out of memory.\n");
        return ENOMEM;
    }

    const uint64_t rootInode = st.st_ino;
    const int slot = testinode(rootInode);
    if (slot >= 0) {
        if ((rc = WriteStartLine(rootInode)) != 0) return rc;
        MarkInodeSeen(slot);
    }

    if ((rc = EnqueueWork(RootFsDirP, "", rootInode, 0)) != 0) return rc;

    ReadDirP = read_dir;
    RunWalkWorkers(rootInode);

    RecordExitrc(Stdout().Flush());
    ReportNotFound();

    tarn_lib_term(0);
    return exitrc.load();
}

}  // namespace

int main(int argc, char **argv) {
    SpreadStart(&argc, &argv);
    // Whatever allocation fails on the way, the run ends with the message
    // and the status of every other out-of-memory failure.
    int status;
    try {
        status = RunPathhunt(argc, argv);
    } catch (const std::bad_alloc &) {
        Complain("Out of memory.\n");
        status = ENOMEM;
    }
    ExitFlushed(status);
}
