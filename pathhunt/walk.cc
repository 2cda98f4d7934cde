#include "walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "inode_set.h"
#include "output.h"
#include "portability/wrappers.h"
#include "settings.h"
#include "tarn/dot_names.h"
#include "tarn/libtarn.h"
#include "work_queue.h"

namespace {

struct HandleFree {
    void operator()(tarn_fssnap_handle_t *h) const { tarn_free_fssnaphandle(h); }
};
struct InodeClose {
    void operator()(tarn_ifile_t *f) const { tarn_iclose(f); }
};
using HandlePtr = std::unique_ptr<tarn_fssnap_handle_t, HandleFree>;
using IfilePtr = std::unique_ptr<tarn_ifile_t, InodeClose>;

// Runs out() with OutputMutex held: 0, or the error of the lock, unlock or out().
template <class Fn>
int UnderOutputMutex(Fn out) {
    int rc = pthread_mutex_lock(&OutputMutex);
    if (rc != 0) {
        Complain("Error in pthread_mutex_lock: %s\n", strerror(rc));
        return rc;
    }
    const int outRc = out();
    rc = pthread_mutex_unlock(&OutputMutex);
    if (rc != 0) {
        Complain("Error in pthread_mutex_unlock: %s\n", strerror(rc));
        return rc;
    }
    return outRc;
}

// "%10llu\t%10d\t0x%X\t<dir><sep><name><print0>"
int WriteFoundLine(const tarn_direntx64_t &e, int slot, std::string_view dir, std::string_view sep,
                   std::string_view name) {
    char cols[kMaxNumberColumns];
    const char *p = PutFoundColumns(cols, e.d_ino, e.d_gen, snapIdIndex);
    const std::string_view numbers(cols, static_cast<size_t>(p - cols));
    return UnderOutputMutex([&] {
        MarkInodeSeen(slot);
        return Stdout().Append({numbers, dir, sep, name, print0});
    });
}

// -S: "stat(%s)(%lld:0x%X): %s\n" on standard output when the entry cannot
// be examined.  The line is only a report; it changes no result.
int StatEntry(std::string &statPath, size_t dirLen, const tarn_direntx64_t &e,
              std::string_view name) {
    statPath.resize(dirLen);
    statPath.append(name);
    struct stat st;
    const int rc = plxStatRc(statPath.c_str(), &st);
    if (rc == 0) return 0;
    char nums[kMaxNumberColumns];
    char *p = PutSigned(nums, static_cast<int64_t>(e.d_ino));
    const std::string_view ino(nums, static_cast<size_t>(p - nums));
    char *h = PutHex(p, static_cast<uint32_t>(e.d_gen));
    const std::string_view gen(p, static_cast<size_t>(h - p));
    return UnderOutputMutex([&] {
        return Stdout().Append(
            {"stat(", statPath, ")(", ino, ":0x", gen, "): ", strerror(rc), "\n"});
    });
}

}  // namespace

bool OnlyUnlistedWanted = false;
bool (*ForwardEntryP)(const tarn_direntx64_t &e, std::string_view dir,
                      std::string_view sep) = nullptr;

int WriteStartLine(uint64_t inode) {
    char cols[kMaxNumberColumns];
    const char *end = PutInodeColumns(cols, inode, snapIdIndex);
    const std::string_view numbers(cols, static_cast<size_t>(end - cols));
    int rc = Stdout().Append({numbers, RootFsDirP, print0});
    return rc != 0 ? rc : Stdout().Flush();
}

int read_dir(std::string_view path, uint64_t inode, uint64_t generation) {
    const std::string_view sep = path.empty() ? "" : "/";

    // Room for the directory, "/", the longest name and the NUL.
    std::string statPath;
    if (performStat) {
        try {
            statPath.reserve(path.size() + 1 + 255 + 1);
        } catch (const std::bad_alloc &) {
            Complain("Out of memory.\n");
            return ENOMEM;
        }
        statPath.assign(path);
        statPath.push_back('/');
    }
    const size_t statDirLen = statPath.size();

    // A handle of its own for every directory: nothing of the library is
    // shared between workers.
    HandlePtr handle(tarn_get_fssnaphandle_by_path(RootFsDirP));
    if (!handle) {
        const int err = errno;
        Complain("tarn_get_fssnaphandle_by_path(%s): %s\n", RootFsDirP, strerror(err));
        return err;
    }

    // Numbers 0 and 1 name no file and 2 is the file system's root, which no
    // directory lists: when nothing else is wanted there is nothing to read.
    if (OnlyUnlistedWanted) return 0;

    IfilePtr dir(tarn_iopen64(handle.get(), inode, 0, nullptr, nullptr));
    if (!dir) {
        const int err = errno;
        Complain("tarn_iopen(%.*s)(%lld:0x%X): %s\n", static_cast<int>(path.size()), path.data(),
                 static_cast<long long>(inode), static_cast<unsigned>(generation), strerror(err));
        return err;
    }

    int rc = 0;
    for (;;) {
        const tarn_direntx64_t *e = nullptr;
        const int readRc = tarn_ireaddir64(dir.get(), &e);
        if (readRc != 0) {
            rc = errno;
            Complain("tarn_ireaddir(%.*s): rc %d %s\n", static_cast<int>(path.size()), path.data(),
                     readRc, strerror(rc));
            break;
        }
        if (e == nullptr) break;
        const bool isDir = e->d_type == TARN_DE_DIR;
        if (isDir && tarn::IsDotOrDotDot(e->d_name)) continue;

        const bool elsewhere = ForwardEntryP != nullptr && ForwardEntryP(*e, path, sep);
        const int slot = elsewhere ? -1 : testinode(e->d_ino);
        const bool wantStat = performStat && !isDir;
        if (slot < 0 && !isDir && !wantStat) continue;

        const std::string_view name(e->d_name, strnlen(e->d_name, sizeof e->d_name));
        if (slot >= 0) {
            rc = WriteFoundLine(*e, slot, path, sep, name);
            if (rc != 0) break;
        }
        if (wantStat) {
            rc = StatEntry(statPath, statDirLen, *e, name);
            if (rc != 0) break;
        }
        if (isDir) {
            rc = EnqueueWork(path, name, e->d_ino, e->d_gen);
            if (rc != 0) {
                RecordExitrc(rc);
                break;
            }
        }
    }
    return rc;
}
