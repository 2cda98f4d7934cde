#include "model_state.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

#include "tarn/fixed_paths.h"

namespace tarn::platform {
namespace {

// Text fields are written as one word: bytes that would end or hide a word
// (blanks, control bytes, '%') become %XX; the empty text is "-".
std::string EncodeField(const std::string &s) {
    if (s.empty()) return "-";
    if (s == "-") return "%2D";
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool DecodeField(const std::string &word, std::string *out) {
    out->clear();
    if (word == "-") return true;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            *out += word[i];
            continue;
        }
        if (i + 2 >= word.size()) return false;
        char hex[3] = {word[i + 1], word[i + 2], 0};
        char *end = nullptr;
        long v = strtol(hex, &end, 16);
        if (*end != 0 || v <= 0) return false;
        *out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

std::string StatePath(const MountEntry &mount, const char *suffix) {
    // The device name may hold '/': encode it so that it stays one file name.
    std::string name;
    for (unsigned char c : mount.device) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return std::string(paths::kModelStateDir) + "/" + name + suffix;
}

int EnsureStateDir() {
    if (mkdir(paths::kModelStateDir, 0755) == 0 || errno == EEXIST) return 0;
    return -errno;
}

// The whole content of the file open on `fd`; 0 or -errno.
int ReadAll(int fd, std::string *text) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) return 0;
        text->append(buf, static_cast<size_t>(n));
    }
}

void SetDefaults(const MountEntry &mount, FsState *state) {
    *state = FsState();
    Pool system;
    system.name = "system";
    state->pools.push_back(system);
    Fileset root;
    root.name = "root";
    struct stat st;
    if (stat(mount.mountPoint.c_str(), &st) == 0) {
        root.rootInode = st.st_ino;
        root.created = st.st_ctime;
    }
    state->filesets.push_back(root);
}

bool ParseStatus(const std::string &word, FilesetStatus *status) {
    for (FilesetStatus s :
         {FilesetStatus::kLinked, FilesetStatus::kUnlinked, FilesetStatus::kDeleted})
        if (word == StatusWord(s)) {
            *status = s;
            return true;
        }
    return false;
}

// Parses one line of the state file into `state`; false when it does not parse.
bool ParseLine(const std::string &line, FsState *state) {
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind)) return true;  // blank line
    if (kind[0] == '#') return true;
    std::string name, junction, status;
    if (kind == "tarn-model") {
        int format = 0;
        return bool(in >> format) && format == 1;
    }
    if (kind == "fs") {
        return bool(in >> state->version >> state->dataReplicas >> state->maxDataReplicas >>
                    state->nextSnapshotId >> state->nextFilesetId);
    }
    if (kind == "pool") {
        Pool p;
        if (!(in >> p.id >> name >> p.blockSize >> p.usage >> p.replication >> p.blockGroupFactor >>
              p.writeAffinityDepth >> p.allowWriteAffinity))
            return false;
        if (!DecodeField(name, &p.name)) return false;
        state->pools.push_back(p);
        return true;
    }
    if (kind == "snapshot") {
        Snapshot s;
        if (!(in >> s.id >> name >> s.created) || !DecodeField(name, &s.name)) return false;
        state->snapshots.push_back(s);
        return true;
    }
    if (kind == "snapfileset") {
        uint64_t snapId = 0;
        SnapshotFileset f;
        if (!(in >> snapId >> f.filesetId >> junction) || !DecodeField(junction, &f.junction))
            return false;
        for (Snapshot &s : state->snapshots)
            if (s.id == snapId) {
                s.filesets.push_back(f);
                return true;
            }
        return false;
    }
    if (kind == "fileset") {
        Fileset f;
        if (!(in >> f.id >> name >> status >> f.rootInode >> junction >> f.created)) return false;
        if (!DecodeField(name, &f.name) || !DecodeField(junction, &f.junction) ||
            !ParseStatus(status, &f.status))
            return false;
        state->filesets.push_back(f);
        return true;
    }
    return false;
}

// Parses the whole text of a state file over the defaults in *state; 0, or
// -EINVAL when it does not parse.
int ParseState(const std::string &text, FsState *state) {
    Fileset root = state->filesets[0];
    state->pools.clear();
    state->filesets.assign(1, root);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!ParseLine(line, state)) return -EINVAL;
    }
    return state->pools.empty() ? -EINVAL : 0;
}

}  // namespace

const Snapshot *FsState::FindSnapshot(const std::string &name) const {
    for (const Snapshot &s : snapshots)
        if (s.name == name) return &s;
    return nullptr;
}

const Fileset *FsState::FindFileset(const std::string &name) const {
    for (const Fileset &f : filesets)
        if (f.name == name) return &f;
    return nullptr;
}

Fileset *FsState::FindFileset(const std::string &name) {
    return const_cast<Fileset *>(static_cast<const FsState *>(this)->FindFileset(name));
}

Pool *FsState::FindPool(const std::string &name) {
    for (Pool &p : pools)
        if (p.name == name) return &p;
    return nullptr;
}

int LoadState(const MountEntry &mount, FsState *state) {
    SetDefaults(mount, state);
    const UniqueFd fd(open(StatePath(mount, ".state").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? 0 : -errno;  // none yet: the defaults
    std::string text;
    const int rc = ReadAll(fd.get(), &text);
    return rc < 0 ? rc : ParseState(text, state);
}

int CachedState(const MountEntry &mount, std::shared_ptr<const FsState> *out) {
    // One parsed state per state file, with what stat() showed of the file
    // it was parsed from.  The state file is only ever replaced whole
    // (SaveState), so another file or another size or time means a change.
    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime = {0, 0}, ctime = {0, 0};
        std::shared_ptr<const FsState> state;
        bool Shows(const struct stat &st) const {
            return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
                   mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
                   ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec;
        }
    };
    static std::mutex &mu = *new std::mutex();
    static auto &cache = *new std::map<std::string, Entry>();

    const std::string path = StatePath(mount, ".state");
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto state = std::make_shared<FsState>();
    if (!fd.valid()) {
        if (errno != ENOENT) return -errno;
        SetDefaults(mount, state.get());  // nothing changed yet
        *out = std::move(state);
        return 0;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -errno;
    {
        std::lock_guard<std::mutex> lock(mu);
        auto it = cache.find(path);
        if (it != cache.end() && it->second.Shows(st)) {
            *out = it->second.state;
            return 0;
        }
    }
    std::string text;
    int rc = ReadAll(fd.get(), &text);
    if (rc < 0) return rc;
    SetDefaults(mount, state.get());
    rc = ParseState(text, state.get());
    if (rc < 0) return rc;
    Entry entry;
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.mtime = st.st_mtim;
    entry.ctime = st.st_ctim;
    entry.state = state;
    std::lock_guard<std::mutex> lock(mu);
    cache[path] = std::move(entry);
    *out = std::move(state);
    return 0;
}

int SaveState(const MountEntry &mount, const FsState &state) {
    const int rc = EnsureStateDir();
    if (rc < 0) return rc;
    std::ostringstream out;
    out << "tarn-model 1\n";
    out << "# fs version dataReplicas maxDataReplicas nextSnapshotId nextFilesetId\n"
           "# pool id name blockSize usage replication blockGroupFactor writeAffinityDepth "
           "allowWriteAffinity\n"
           "# snapshot id name created; snapfileset snapshotId filesetId junction\n"
           "# fileset id name status rootInode junction created\n";
    out << "fs " << state.version << ' ' << state.dataReplicas << ' ' << state.maxDataReplicas
        << ' ' << state.nextSnapshotId << ' ' << state.nextFilesetId << '\n';
    for (const Pool &p : state.pools)
        out << "pool " << p.id << ' ' << EncodeField(p.name) << ' ' << p.blockSize << ' ' << p.usage
            << ' ' << p.replication << ' ' << p.blockGroupFactor << ' ' << p.writeAffinityDepth
            << ' ' << p.allowWriteAffinity << '\n';
    for (const Snapshot &s : state.snapshots) {
        out << "snapshot " << s.id << ' ' << EncodeField(s.name) << ' ' << s.created << '\n';
        for (const SnapshotFileset &f : s.filesets)
            out << "snapfileset " << s.id << ' ' << f.filesetId << ' ' << EncodeField(f.junction)
                << '\n';
    }
    for (const Fileset &f : state.filesets) {
        if (f.id == 0) continue;  // the root fileset is the mount point itself
        out << "fileset " << f.id << ' ' << EncodeField(f.name) << ' ' << StatusWord(f.status)
            << ' ' << f.rootInode << ' ' << EncodeField(f.junction) << ' ' << f.created << '\n';
    }
    const std::string path = StatePath(mount, ".state");
    const std::string tmp = path + ".new";
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return -errno;
    const std::string text = out.str();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0) return -errno;
    fd.reset();
    return rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -errno;
}

int StateLock::Acquire(const MountEntry &mount) {
    const int rc = EnsureStateDir();
    if (rc < 0) return rc;
    fd_.reset(open(StatePath(mount, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_.valid()) return -errno;
    while (flock(fd_.get(), LOCK_EX) != 0)
        if (errno != EINTR) return -errno;
    return 0;
}

const char *StatusWord(FilesetStatus status) {
    switch (status) {
        case FilesetStatus::kLinked:
            return "Linked";
        case FilesetStatus::kUnlinked:
            return "Unlinked";
        case FilesetStatus::kDeleted:
            return "Deleted";
    }
    return "Unknown";
}

bool ValidName(const std::string &name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '/') return false;
    return true;
}

std::string SnapshotsDir(const MountEntry &mount) {
    return JoinPath(mount.mountPoint, kSnapshotsName);
}

std::string SnapshotDir(const MountEntry &mount, const std::string &name) {
    return SnapshotsDir(mount) + "/" + name;
}

std::string UnlinkedFilesetDir(const MountEntry &mount, int32_t id) {
    return SnapshotsDir(mount) + "/.unlinked/" + std::to_string(id);
}

}  // namespace tarn::platform
