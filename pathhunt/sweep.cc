#include "sweep.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "portability/pipe.h"
#include "portability/wrappers.h"
#include "settings.h"
#include "tarn/fixed_paths.h"
#include "tarn/libtarn.h"

name_item *snapListP = nullptr;
int32_t numSnapItems = 0, maxSnapItems = 0;
name_item *filesetListP = nullptr;
int32_t numFilesetItems = 0, maxFilesetItems = 0;
name_item *workingFileListP = nullptr;
int32_t numWorkingFileItems = 0, maxWorkingFileItems = 0;
int64_t rootInoOfRootFset = 3;

namespace {

// Items a full list grows by.
constexpr int32_t kListGrowth = 50;

// Longest piece of a listing or input line read at once.
constexpr int kLinePiece = 1024;

struct List {
    name_item *&items;
    int32_t &count;
    int32_t &capacity;
};

List ListOf(name_item_type type) {
    switch (type) {
        case snap_name_item:
            return {snapListP, numSnapItems, maxSnapItems};
        case fileset_name_item:
            return {filesetListP, numFilesetItems, maxFilesetItems};
        case working_file_item:
            break;
    }
    return {workingFileListP, numWorkingFileItems, maxWorkingFileItems};
}

void ReleaseList(List list) {
    std::free(list.items);
    list.items = nullptr;
    list.count = list.capacity = 0;
}

// The error number a failed call left, or fallback when it left none.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

struct HandleFree {
    void operator()(tarn_fssnap_handle_t *h) const { tarn_free_fssnaphandle(h); }
};
using Handle = std::unique_ptr<tarn_fssnap_handle_t, HandleFree>;

int32_t SnapIdOf(int64_t workingKey) {
    return static_cast<int32_t>(static_cast<uint64_t>(workingKey) >> 32);
}

int32_t FilesetIdOf(int64_t key) {
    return static_cast<int32_t>(static_cast<uint32_t>(key));
}

int64_t WorkingKey(int32_t snapId, int32_t filesetId) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(snapId)) << 32) |
                                static_cast<uint32_t>(filesetId));
}

// "<inputFile>_<snapshotId>_<filesetId>" with the whole fileset id, so that
// no two pairs share a file.
std::string WorkingFileName(int64_t key) {
    return std::string(inputFileName) + "_" + std::to_string(SnapIdOf(key)) + "_" +
           std::to_string(FilesetIdOf(key));
}

// Writes one inode number to a working file: 0 or the error number.
int WriteInode(FILE *file, int64_t value) {
    errno = 0;
    if (fprintf(file, "%lld\n", static_cast<long long>(value)) < 0) return ErrnoOr(EIO);
    return 0;
}

// The working file item's snapshot handle, root path and open file.
int FillWorkingItem(name_item *item, int isGlobal, const char *snapName, const char *fsetName) {
    const char *call =
        isGlobal ? "tarn_get_fssnaphandle_by_name" : "tarn_get_fset_snaphandle_by_name";
    Handle handle(isGlobal ? tarn_get_fssnaphandle_by_name(fsName, snapName)
                           : tarn_get_fset_snaphandle_by_name(fsName, fsetName, snapName));
    if (!handle) {
        const int err = ErrnoOr(ENOENT);
        fprintf(stderr, "failed to %s, fsName: %s snapName: %s fsetName: %s isGlobal: %d, %s\n",
                call, fsName, snapName ? snapName : "NULL", fsetName ? fsetName : "NULL", isGlobal,
                strerror(err));
        return err;
    }
    const char *root = tarn_get_pathname_from_fssnaphandle(handle.get());
    // A root path longer than the item holds would send the run elsewhere.
    const int err = root == nullptr                          ? ErrnoOr(ENOENT)
                    : std::strlen(root) >= sizeof item->name ? ENAMETOOLONG
                                                             : 0;
    if (err != 0) {
        fprintf(stderr, "failed to tarn_get_pathname_from_fssnaphandle, %s\n", strerror(err));
        return err;
    }
    std::strcpy(item->name, root);

    const std::string fileName = WorkingFileName(item->key);
    const int rc = plxFopenRc(fileName.c_str(), "w", &item->file, INHERIT_NO);
    if (rc != 0) {
        fprintf(stderr, "Error on open file %s; %s\n", fileName.c_str(), strerror(rc));
        return rc;
    }
    return 0;
}

}  // namespace

int addNameItem(name_item_type type, int64_t value, int64_t key, int isGlobal, const char *snapName,
                const char *fsetName) {
    List list = ListOf(type);
    if (list.items == nullptr || list.count >= list.capacity) {
        const size_t n = static_cast<size_t>(list.count) + kListGrowth;
        auto *grown = static_cast<name_item *>(std::calloc(n, sizeof(name_item)));
        if (grown == nullptr) {
            fprintf(stderr, "Failed to alloc NameList\n");
            return ENOMEM;
        }
        if (list.count > 0) {
            std::memcpy(grown, list.items, static_cast<size_t>(list.count) * sizeof(name_item));
        }
        std::free(list.items);
        list.items = grown;
        list.capacity += kListGrowth;
    }

    name_item *const begin = list.items, *const end = list.items + list.count;
    name_item *slot =
        std::lower_bound(begin, end, key, [](const name_item &i, int64_t k) { return i.key < k; });
    if (slot != end && slot->key == key) {
        if (type != working_file_item) return 0;  // the first item of a key stays
        const int rc = WriteInode(slot->file, value);
        if (rc != 0) {
            fprintf(stderr, "Error on writing inode %lld; %s\n", static_cast<long long>(value),
                    strerror(rc));
        }
        return rc;
    }

    const size_t after = static_cast<size_t>(end - slot);
    std::memmove(slot + 1, slot, after * sizeof(name_item));
    std::memset(slot, 0, sizeof *slot);
    slot->key = key;
    slot->value = value;

    if (type != working_file_item) {
        std::snprintf(slot->name, sizeof slot->name, "%s", snapName ? snapName : "");
        ++list.count;
        return 0;
    }

    int rc = FillWorkingItem(slot, isGlobal, snapName, fsetName);
    if (rc != 0) {
        std::memmove(slot, slot + 1, after * sizeof(name_item));  // close the slot again
        return rc;
    }
    ++list.count;
    rc = WriteInode(slot->file, value);
    if (rc != 0) {
        fprintf(stderr, "Error on writing inode %lld to file %s; %s\n",
                static_cast<long long>(value), WorkingFileName(key).c_str(), strerror(rc));
    }
    return rc;
}

int setFilesetStatus(const char *fsetName, const char *status) {
    for (int32_t i = 0; i < numFilesetItems; ++i) {
        name_item &item = filesetListP[i];
        if (std::strcmp(item.name, fsetName) != 0) continue;
        if (std::strcmp(status, "Linked") == 0) item.key |= kLinkedBit;
        return 0;
    }
    fprintf(stderr, "Cannot find the fileset '%s' in the list\n", fsetName);
    return 2;
}

name_item *getSnapOrFilesetItem(int id, int isSnapshot) {
    const List list = ListOf(isSnapshot ? snap_name_item : fileset_name_item);
    if (list.items == nullptr) return nullptr;
    // Snapshot keys are the ids themselves; fileset keys hold the id in the
    // low 32 bits (the linked bit above it was set after they were sorted).
    const auto idOf = [isSnapshot](int64_t key) {
        return isSnapshot ? key : static_cast<int64_t>(static_cast<uint32_t>(key));
    };
    const int64_t want = isSnapshot ? id : static_cast<int64_t>(static_cast<uint32_t>(id));
    name_item *const end = list.items + list.count;
    name_item *it = std::lower_bound(
        list.items, end, want, [&](const name_item &i, int64_t k) { return idOf(i.key) < k; });
    return it != end && idOf(it->key) == want ? it : nullptr;
}

int listSnapOrFilesetNames(list_action_type action) {
    std::string command;
    if (!ListingCommand(action, fsName, &command)) return ENAMETOOLONG;
    pid_t pid = 0;
    errno = 0;
    FILE *out = pipeOpen(command.c_str(), "r", &pid);
    if (out == nullptr) return ErrnoOr(EIO);

    int result = 0;
    bool headerSeen = false;
    char line[kLinePiece];
    while (result == 0 && fgets(line, sizeof line, out) != nullptr) {
        const size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
        if (!headerSeen) {
            headerSeen = IsListingHeader(action, line);
            continue;
        }
        switch (action) {
            case list_snapshots: {
                SnapshotLine s;
                if (ParseSnapshotLine(line, &s) < 2) break;
                result = addNameItem(snap_name_item, 0, s.id, 0, s.name, nullptr);
                continue;
            }
            case list_filesets: {
                FilesetLine f;
                const int n = ParseFilesetLine(line, &f);
                if (n < 2) break;
                if (n == 2) {
                    DropParentheses(f.name);
                    f.rootInode = -1;
                }
                if (std::strcmp(f.name, "root") == 0) rootInoOfRootFset = f.rootInode;
                result = addNameItem(fileset_name_item, f.rootInode,
                                     static_cast<int64_t>(static_cast<uint32_t>(f.id)), 0, f.name,
                                     nullptr);
                continue;
            }
            case list_fileset_status: {
                FilesetStatusLine f;
                if (ParseFilesetStatusLine(line, &f) < 2) break;
                if (std::strcmp(f.status, "Deleted") == 0) DropParentheses(f.name);
                result = setFilesetStatus(f.name, f.status);
                continue;
            }
        }
        fprintf(stderr, "Invalid data format: %s\n", line);
    }
    pipeClose(out, pid);
    return result;
}

int constructSnapshotList() {
    return listSnapOrFilesetNames(list_snapshots);
}

int constructFilesetList() {
    return listSnapOrFilesetNames(list_filesets);
}

int constructFilesetStatusList() {
    return listSnapOrFilesetNames(list_fileset_status);
}

int constructWorkingFiles() {
    FILE *input = nullptr;
    int rc = plxFopenRc(inputFileName, "r", &input, INHERIT_NO);
    if (rc != 0) {
        // -a without -i leaves no input file name.
        fprintf(stderr, "Error opening %s; %s\n", inputFileName ? inputFileName : "NULL",
                strerror(rc));
        return rc;
    }
    int result = 0;
    char line[kLinePiece];
    while (result == 0 && fgets(line, sizeof line, input) != nullptr) {
        const size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
        SweepInputLine in;
        if (ParseSweepInputLine(line, &in) < 6) {
            fprintf(stderr, "Invalid data: %s\n", line);
            continue;
        }
        const name_item *snap = getSnapOrFilesetItem(in.snapId, 1);
        const name_item *fset = getSnapOrFilesetItem(in.filesetId, 0);
        if ((snap == nullptr && !(in.snapId == 0 && in.isGlobal)) || fset == nullptr) {
            fprintf(stderr, "Invalid data: %s\n", line);
            continue;
        }
        const char *snapName = snap ? snap->name : nullptr;
        const auto rootInodeLine = [&] {
            fprintf(stderr, "%10llu\t%10d\t(rootInode of fileset '%s' in snapshot '%s')\n",
                    static_cast<unsigned long long>(in.inode), in.snapId, fset->name,
                    snapName ? snapName : "");
        };
        if (!in.isGlobal && in.inode == fset->value) {
            rootInodeLine();
            continue;
        }
        if (in.snapId != 0 && in.isGlobal) {
            if (in.inode == rootInoOfRootFset) {
                rootInodeLine();
                continue;
            }
        } else if ((fset->key & kLinkedBit) == 0) {
            fprintf(stderr, "%10llu\t%10d\t(notfound, fileset '%s' is unlinked)\n",
                    static_cast<unsigned long long>(in.inode), in.snapId, fset->name);
            continue;
        }
        result = addNameItem(working_file_item, in.inode, WorkingKey(in.snapId, in.filesetId),
                             in.isGlobal, snapName, fset->name);
    }
    fclose(input);

    for (int32_t i = 0; i < numWorkingFileItems; ++i) {
        name_item &item = workingFileListP[i];
        if (item.file == nullptr) continue;
        errno = 0;
        const int closed = fclose(item.file);
        item.file = nullptr;
        if (closed != 0) {
            const int err = ErrnoOr(EIO);
            fprintf(stderr, "Error on closing working file for snapId %d fsetId %d; %s\n",
                    SnapIdOf(item.key), FilesetIdOf(item.key), strerror(err));
            if (result == 0) result = err;
        }
    }
    return result;
}

void scanAllSnapshotsPostprocess() {
    ReleaseList(ListOf(fileset_name_item));
    ReleaseList(ListOf(snap_name_item));
    for (int32_t i = 0; i < numWorkingFileItems; ++i) {
        name_item &item = workingFileListP[i];
        if (item.file != nullptr) {  // the preparation stopped before closing it
            fclose(item.file);
            item.file = nullptr;
        }
        const std::string fileName = WorkingFileName(item.key);
        const int err = TARNToSystemErrnoFull(plxUnlink(fileName.c_str()));
        if (err != 0) {
            fprintf(stderr, "Error on unlink working file %s; %s\n", fileName.c_str(),
                    strerror(err));
        }
    }
    ReleaseList(ListOf(working_file_item));
}

namespace {

// Runs pathhunt on one working file and waits for it: 0, or what ends the
// sweep (an error number, the run's exit code, or 128 + the signal that
// ended it).
int RerunOn(const name_item &item) {
    const std::string fileName = WorkingFileName(item.key);
    const std::string threads = std::to_string(nThreads);
    const std::string snapId = std::to_string(SnapIdOf(item.key));
    const char *const argv[] = {
        tarn::paths::kPathhunt, "-i", fileName.c_str(), "-t",   threads.c_str(), "-s",
        snapId.c_str(),         "--", item.name,        nullptr};
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        const int err = ErrnoOr(EAGAIN);
        fprintf(stderr, "Error on forking working process; %s\n", strerror(err));
        return err;
    }
    if (child == 0) {
        execv(tarn::paths::kPathhunt, const_cast<char *const *>(argv));
        _exit(errno);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno == EINTR) continue;
        const int err = ErrnoOr(ECHILD);
        fprintf(stderr, "Error on waiting child; %s\n", strerror(err));
        return err;
    }
    if (WIFSIGNALED(status)) {
        // A crashed run found nothing it was asked for; it must not pass
        // for a successful one.
        const int sig = WTERMSIG(status);
        fprintf(stderr, "Working process on %s ended by signal %d (%s)\n", item.name, sig,
                strsignal(sig));
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

int scanAllSnapshots() {
    // Every listing command line must fit before the first one runs.
    for (list_action_type action : {list_snapshots, list_filesets, list_fileset_status}) {
        std::string command;
        if (!ListingCommand(action, fsName, &command)) {
            fprintf(stderr,
                    "File system name too long: the listing command for it would exceed %zu "
                    "characters\n",
                    kListingCommandMax);
            return ENAMETOOLONG;
        }
    }

    int result = constructSnapshotList();
    if (result == 0) result = constructFilesetList();
    if (result == 0) result = constructFilesetStatusList();
    if (result == 0) result = constructWorkingFiles();
    for (int32_t i = 0; result == 0 && i < numWorkingFileItems; ++i) {
        result = RerunOn(workingFileListP[i]);
    }
    scanAllSnapshotsPostprocess();
    return result;
}
