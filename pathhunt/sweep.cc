#include "sweep.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "output.h"
#include "settings.h"
#include "spread.h"
#include "sweep_files.h"
#include "sweep_listing.h"
#include "sweep_signals.h"
#include "tarn/fixed_paths.h"
#include "tarn/libtarn.h"

namespace {

// An item of the snapshot or the fileset list.
struct name_item {
    // snapshot: its id; fileset: its id in the low 32 bits, bit 32 set when
    // it is linked.
    int64_t key;
    // snapshot: 0; fileset: its root inode number (-1 when not listed).
    int64_t value;
    std::string name;
};

constexpr int64_t kLinkedBit = int64_t{1} << 32;

// Both lists are collected as listed, then sorted once: ascending key, one
// item per key (the first one listed), searched by binary search.
std::vector<name_item> snapList;
std::vector<name_item> filesetList;
// The positions of the fileset list in order of name (equal names in list
// order), to find a fileset by name.
std::vector<int32_t> filesetsByName;

// The root inode number of the fileset "root" (3 until the listing says).
int64_t rootInoOfRootFset = 3;

// One (snapshot, fileset) pair to search, and its working file's content.
struct WorkingFile {
    int64_t value = 0;    // the first inode number read for it
    std::string root;     // the root directory of that snapshot and fileset
    std::string numbers;  // its lines, "%lld\n" each
    int64_t count = 0;    // inode numbers in it
    bool wholeFileSystem = false;
};

// The working-file list, keyed by the snapshot id in the high 32 bits and
// the fileset id in the low 32 bits: the re-runs go in this order.  A
// working file itself is made only when its run starts (sweep_files.h).
std::map<int64_t, WorkingFile> workingFiles;

// The root directory of every snapshot of the whole file system met so far,
// by snapshot id (0: the active file system), which all its filesets share:
// the library is asked once per snapshot, not once per pair.
std::map<int32_t, std::string> globalRoots;

// The error number a failed call left, or fallback when it left none.
int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

struct HandleFree {
    void operator()(tarn_fssnap_handle_t *h) const { tarn_free_fssnaphandle(h); }
};
using Handle = std::unique_ptr<tarn_fssnap_handle_t, HandleFree>;

struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};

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

// The working file's name, "pathhunt_<snapshotId>_<filesetId>": the
// whole fileset id, so that no two pairs share one.
std::string WorkingFileName(int64_t key) {
    char text[48];
    std::snprintf(text, sizeof text, "pathhunt_%d_%d", SnapIdOf(key), FilesetIdOf(key));
    return text;
}

// Reads lines of any length, without their newline.
class LineReader {
  public:
    explicit LineReader(FILE *f) : f_(f) {}
    ~LineReader() { std::free(line_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line, or null at the end or on a read error.
    const char *Next() {
        errno = 0;
        const ssize_t n = getline(&line_, &size_, f_);
        if (n < 0) {
            // getline fails on ENOMEM without marking the stream: anything
            // short of the end is an error, never a silent end of input.
            if (ferror(f_) || !feof(f_)) error_ = ErrnoOr(EIO);
            return nullptr;
        }
        if (n > 0 && line_[n - 1] == '\n') line_[n - 1] = '\0';
        return line_;
    }

    // 0, or the error number of the read that failed (after a message
    // naming what).
    int Error(const char *what) const {
        if (error_ != 0) Complain("Error reading %s; %s\n", what, strerror(error_));
        return error_;
    }

  private:
    FILE *f_;
    char *line_ = nullptr;
    size_t size_ = 0;
    int error_ = 0;
};

void SortList(std::vector<name_item> &list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const name_item &a, const name_item &b) { return a.key < b.key; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const name_item &a, const name_item &b) { return a.key == b.key; }),
               list.end());
}

void IndexFilesetNames() {
    filesetsByName.resize(filesetList.size());
    std::iota(filesetsByName.begin(), filesetsByName.end(), 0);
    std::stable_sort(filesetsByName.begin(), filesetsByName.end(), [](int32_t a, int32_t b) {
        return filesetList[static_cast<size_t>(a)].name < filesetList[static_cast<size_t>(b)].name;
    });
}

// Marks the fileset of that name linked when status is "Linked": 0, or 2
// (with a message) when no fileset of that name is listed.
int setFilesetStatus(const char *fsetName, const char *status) {
    const auto byName = [](int32_t i, const char *name) {
        return filesetList[static_cast<size_t>(i)].name.compare(name) < 0;
    };
    const auto it =
        std::lower_bound(filesetsByName.begin(), filesetsByName.end(), fsetName, byName);
    if (it == filesetsByName.end() || filesetList[static_cast<size_t>(*it)].name != fsetName) {
        Complain("Cannot find the fileset '%s' in the list\n", fsetName);
        return 2;
    }
    if (std::strcmp(status, "Linked") == 0) filesetList[static_cast<size_t>(*it)].key |= kLinkedBit;
    return 0;
}

// The snapshot (isSnapshot not 0) or fileset item whose key holds id in its
// low 32 bits, or null.
const name_item *getSnapOrFilesetItem(int id, int isSnapshot) {
    const std::vector<name_item> &list = isSnapshot ? snapList : filesetList;
    // Snapshot keys are the ids themselves; fileset keys hold the id in the
    // low 32 bits (the linked bit above it was set after they were sorted).
    const auto idOf = [isSnapshot](int64_t key) {
        return isSnapshot ? key : static_cast<int64_t>(static_cast<uint32_t>(key));
    };
    const int64_t want = isSnapshot ? id : static_cast<int64_t>(static_cast<uint32_t>(id));
    const auto it =
        std::lower_bound(list.begin(), list.end(), want,
                         [&](const name_item &i, int64_t k) { return idOf(i.key) < k; });
    return it != list.end() && idOf(it->key) == want ? &*it : nullptr;
}

// Runs one listing command and fills its list: 0 or an error number.  A
// command that fails before its header (no such file system) ends the sweep.
int listSnapOrFilesetNames(list_action_type action) {
    std::string command;
    if (!ListingCommand(action, fsName, &command)) return ENAMETOOLONG;
    pid_t group = 0;
    int started = 0;
    FILE *out = StartListing(command.c_str(), &group, &started);
    if (started == EINTR && SweepInterrupted() != 0) return SweepInterrupted();
    // No shell to run it: a listing that failed, as when the shell cannot
    // find the command.
    if (out == nullptr && started != ENOENT) return started;

    int result = 0;
    bool headerSeen = false;
    LineReader reader(out);
    while (out != nullptr && result == 0 && SweepInterrupted() == 0) {
        const char *line = reader.Next();
        if (line == nullptr) break;
        if (!headerSeen) {
            headerSeen = IsListingHeader(action, line);
            continue;
        }
        switch (action) {
            case list_snapshots: {
                SnapshotLine s;
                if (ParseSnapshotLine(line, &s) < 2) break;
                snapList.push_back({s.id, 0, s.name});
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
                filesetList.push_back(
                    {static_cast<int64_t>(static_cast<uint32_t>(f.id)), f.rootInode, f.name});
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
        Complain("Invalid data format: %s\n", line);
    }
    const int status = out != nullptr ? EndListing(out, group) : -1;

    if (const int interrupted = SweepInterrupted()) return interrupted;
    if (result == 0) result = reader.Error(command.c_str());
    // A listing that ended well without a header lists nothing (a file
    // system without snapshots says so in words); one that failed too never
    // reached its file system.
    const bool listed = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (result == 0 && !headerSeen && !listed) {
        Complain("Cannot list the %s of file system '%s'\n",
                 action == list_snapshots ? "snapshots" : "filesets", fsName);
        result = ENODEV;
    }
    if (action == list_snapshots) SortList(snapList);
    if (action == list_filesets) {
        SortList(filesetList);
        IndexFilesetNames();
    }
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

void AppendNumber(std::string *numbers, int64_t value) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits - 1, value);
    *r.ptr = '\n';
    numbers->append(digits, static_cast<size_t>(r.ptr + 1 - digits));
}

// The root directory of a new pair, from the client library: 0 or an error
// number (after a message).
int FindRoot(int isGlobal, const char *snapName, const char *fsetName, std::string *root) {
    const char *call =
        isGlobal ? "tarn_get_fssnaphandle_by_name" : "tarn_get_fset_snaphandle_by_name";
    errno = 0;
    Handle handle(isGlobal ? tarn_get_fssnaphandle_by_name(fsName, snapName)
                           : tarn_get_fset_snaphandle_by_name(fsName, fsetName, snapName));
    if (!handle) {
        const int err = ErrnoOr(ENOENT);
        Complain("failed to %s, fsName: %s snapName: %s fsetName: %s isGlobal: %d, %s\n", call,
                 fsName, snapName ? snapName : "NULL", fsetName ? fsetName : "NULL", isGlobal,
                 strerror(err));
        return err;
    }
    const char *path = tarn_get_pathname_from_fssnaphandle(handle.get());
    if (path == nullptr) {
        const int err = ErrnoOr(ENOENT);
        Complain("failed to tarn_get_pathname_from_fssnaphandle, %s\n", strerror(err));
        return err;
    }
    *root = path;
    return 0;
}

// Adds an inode number to the working file of its pair, making the pair's
// item on its first number: 0 or an error number.
int AddToWorkingFile(int64_t value, int64_t key, int isGlobal, const char *snapName,
                     const char *fsetName) {
    const auto [it, isNew] = workingFiles.try_emplace(key);
    WorkingFile &file = it->second;
    if (isNew) {
        int rc = 0;
        if (!isGlobal) {
            rc = FindRoot(isGlobal, snapName, fsetName, &file.root);
        } else {
            const auto [root, unseen] = globalRoots.try_emplace(SnapIdOf(key));
            if (unseen) rc = FindRoot(isGlobal, snapName, fsetName, &root->second);
            if (rc != 0) globalRoots.erase(root);
            if (rc == 0) file.root = root->second;
        }
        if (rc != 0) {
            workingFiles.erase(it);
            return rc;
        }
        file.value = value;
        file.wholeFileSystem = isGlobal != 0;
    }
    AppendNumber(&file.numbers, value);
    file.count++;
    return 0;
}

// Sorts one line of the input: answers it, reports it, or adds its number
// to a working file.  0, or the error number that ends the reading.
int SortInputLine(const char *line) {
    SweepInputLine in;
    if (ParseSweepInputLine(line, &in) < 6 || in.inode < 0) {
        Complain("Invalid data: %s\n", line);
        return 0;
    }
    const name_item *snap = getSnapOrFilesetItem(in.snapId, 1);
    const name_item *fset = getSnapOrFilesetItem(in.filesetId, 0);
    if ((snap == nullptr && !(in.snapId == 0 && in.isGlobal)) || fset == nullptr) {
        Complain("Invalid data: %s\n", line);
        return 0;
    }
    const char *snapName = snap ? snap->name.c_str() : nullptr;
    const auto rootInodeLine = [&] {
        Complain("%10llu\t%10d\t(rootInode of fileset '%s' in snapshot '%s')\n",
                 static_cast<unsigned long long>(in.inode), in.snapId, fset->name.c_str(),
                 snapName ? snapName : "");
        return 0;
    };
    if (!in.isGlobal && in.inode == fset->value) return rootInodeLine();
    if (in.snapId != 0 && in.isGlobal) {
        if (in.inode == rootInoOfRootFset) return rootInodeLine();
    } else if ((fset->key & kLinkedBit) == 0) {
        Complain("%10llu\t%10d\t(notfound, fileset '%s' is unlinked)\n",
                 static_cast<unsigned long long>(in.inode), in.snapId, fset->name.c_str());
        return 0;
    }
    return AddToWorkingFile(in.inode, WorkingKey(in.snapId, in.filesetId), in.isGlobal, snapName,
                            fset->name.c_str());
}

// Opens the input file, before anything else of the sweep, so that what
// stands at its name later does not count: 0 or an error number.
int OpenInput(std::unique_ptr<FILE, FileClose> *input) {
    // -a without -i leaves no input file name.
    tarn::UniqueFd fd;
    int rc = inputFileName != nullptr ? OpenSweepInput(inputFileName, &fd) : EINVAL;
    if (rc == 0) input->reset(fdopen(fd.get(), "r"));
    if (rc == 0 && !*input) rc = errno;
    if (rc != 0) {
        Complain("Error opening %s; %s\n", inputFileName ? inputFileName : "NULL", strerror(rc));
        return rc;
    }
    fd.release();  // the stream's now
    return 0;
}

// Reads the input file and sorts its numbers into the working files' lists:
// 0 or an error number.
int constructWorkingFiles(std::unique_ptr<FILE, FileClose> input) {
    int result = 0;
    LineReader reader(input.get());
    while (result == 0 && (result = SweepInterrupted()) == 0) {
        const char *line = reader.Next();
        if (line == nullptr) {
            result = reader.Error(inputFileName);
            break;
        }
        result = SortInputLine(line);
    }
    return result;
}

// Releases the lists.  The working files have no names: each went with
// the last descriptor of it.
void scanAllSnapshotsPostprocess() {
    std::vector<name_item>().swap(snapList);
    std::vector<name_item>().swap(filesetList);
    std::vector<int32_t>().swap(filesetsByName);
    globalRoots.clear();
    workingFiles.clear();
}

// The re-run of one working file, which takes its numbers over.
SweepRun RerunOf(int64_t key, WorkingFile *file) {
    SweepRun run;
    run.argv = {
        tarn::paths::kPathhunt,        "-i", kRunInputPath, "-t", std::to_string(nThreads), "-s",
        std::to_string(SnapIdOf(key)), "--", file->root};
    run.numbers = std::move(file->numbers);
    run.fileName = WorkingFileName(key);
    run.firstNumber = file->value;
    run.root = file->root;
    run.wholeFileSystem = file->wholeFileSystem;
    run.count = file->count;
    return run;
}

int PrepareAndRun() {
    std::unique_ptr<FILE, FileClose> input;
    int result = OpenInput(&input);
    if (result == 0) result = constructSnapshotList();
    if (result == 0) result = constructFilesetList();
    if (result == 0) result = constructFilesetStatusList();
    if (result == 0) result = constructWorkingFiles(std::move(input));
    if (result != 0) return result;
    std::vector<SweepRun> runs;
    runs.reserve(workingFiles.size());
    for (auto &[key, file] : workingFiles) runs.push_back(RerunOf(key, &file));
    return RunSweepRuns(runs);
}

}  // namespace

int scanAllSnapshots() {
    // Every listing command line must fit before the first one runs.
    for (list_action_type action : {list_snapshots, list_filesets, list_fileset_status}) {
        std::string command;
        if (!ListingCommand(action, fsName, &command)) {
            Complain(
                "File system name too long: the listing command for it would exceed %zu "
                "characters\n",
                kListingCommandMax);
            return ENAMETOOLONG;
        }
    }
    CatchSweepSignals();

    int result = 0;
    try {
        result = PrepareAndRun();
    } catch (const std::bad_alloc &) {
        Complain("Failed to alloc NameList\n");
        result = ENOMEM;
    }
    try {
        scanAllSnapshotsPostprocess();
    } catch (const std::bad_alloc &) {
        Complain("Failed to alloc NameList\n");
        if (result == 0) result = ENOMEM;
    }
    return result != 0 ? result : SweepInterrupted();
}
