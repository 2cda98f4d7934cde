#include "path_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "command_runner.h"
#include "fs_identity.h"

namespace tarn::daemon {

int tarn_open(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -errno;
    // Close-on-exec: the descriptor is for the client, never for our children;
    // the copy the client receives does not inherit the flag.
    return open_at_once(path, O_RDONLY | O_CLOEXEC);
}

bool tarn_exists(const char *path) {
    return tarn_exists_at(AT_FDCWD, path);
}

namespace {

// After a move command failed, takes away the partial copy it left at `name`
// in `dir`, which was free before it ran: a regular file of root's (no one
// else can make one) with a single name, while the source is still there (so
// nothing was moved).  A partial copy of a directory is left.
void remove_partial_copy(const char *source, int dir, const char *name) {
    struct stat st;
    if (lstat(source, &st) != 0) return;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) unlinkat(dir, name, 0);
}

}  // namespace

int tarn_rename(const char *source, const char *destination) {
    if (rename(source, destination) == 0) return kRenamed;
    switch (errno) {
        case EBUSY:
            return kRenamed;
        case EXDEV:
        case EISDIR:
            break;
        default:
            return kRenameFailed;
    }
    // The move command looks the destination up again, and would follow a
    // link put there meanwhile (or already there: rename replaces a link, mv
    // moves into the directory it leads to).  So a directory is moved into
    // through the descriptor of the directory found now, never followed;
    // anything else is the name itself (-T), as rename takes it, in the
    // directory found now for it, through whose descriptor the name is also
    // found free and a partial copy taken away: a directory on the way
    // swapped for a link meanwhile changes nothing.  "--" ends mv's options,
    // so a path beginning with "-" stays a path.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    const tarn::UniqueFd into(open(destination, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string name;
    tarn::UniqueFd parent;
    if (!into) parent.reset(open_parent(destination, &name, O_PATH | O_DIRECTORY));
    const bool inParent = parent && !name.empty();
    const std::string intoPath = into ? self + std::to_string(into.get()) : "";
    const std::string ontoPath =
        inParent ? self + std::to_string(parent.get()) + "/" + name : destination;
    const char *const intoArgv[] = {"mv", "-t", intoPath.c_str(), "--", source, nullptr};
    const char *const ontoArgv[] = {"mv", "-T", "--", source, ontoPath.c_str(), nullptr};
    // A move between file systems is a copy, which a full disk or an I/O
    // error can end half way; mv leaves what it copied so far.
    struct stat st;
    const bool destinationFree =
        inParent && fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT;
    int status = 0;
    if (run_command(into ? intoArgv : ontoArgv, &status) != RunOutcome::kCollected)
        return kRenameMoveNotRun;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kRenamed;
    if (destinationFree) remove_partial_copy(source, parent.get(), name.c_str());
    return kRenameMoveFailed;
}

namespace {

// One step of make_directories: `name` made or found in `walk->end`, which
// then holds it.  0 when the walk goes on, with the directory's own result in
// `*result`; else the negated error number that stops the walk.  A present
// name that is not a directory ends the walk only at the next name to make in
// it (as making "file/x" fails), so that a path ending in it, or in it and
// "/", counts as present.
int walk_into(const std::string &name, int mode, const MadeHook *made, DirectoryWalk *walk,
              int *result) {
    if (name.empty()) {  // "//" or a trailing "/": the same directory again
        *result = 0;
        return 0;
    }
    if (!walk->end) return walk->endError;
    const int dir = walk->end.get();
    if (walk->rootsRoute) {
        // A name she may not look up (no search permission) ends root's
        // route as a link does: only a missing name or a present one that
        // is not a link keeps it.
        struct stat entry;
        const bool found = fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        const bool missing = !found && errno == ENOENT;
        walk->rootsRoute = is_root_only(dir) && (found ? !S_ISLNK(entry.st_mode) : missing);
    }
    if (made != nullptr) {
        std::optional<ActingAs> daemon;
        if (walk->daemon_makes() && daemon.emplace(ActingAs::own()).error() != 0)
            return daemon->error();
        const mode_t bits = static_cast<mode_t>(mode) | (walk->acting ? S_IRWXU : 0);
        if (mkdirat(dir, name.c_str(), bits) == 0) {
            const int opened = open_directory_at(dir, name.c_str());
            if (opened < 0) return opened;
            tarn::UniqueFd sub(opened);
            walk->madeSome = true;
            // What lies below is the user's, made with her identity.
            walk->rootsRoute = false;
            const bool own = is_own_directory(sub.get());
            *result = own ? (*made)(sub.get()) : -EPERM;
            // Hers even when it could not be given the group asked for: it
            // gets its mode all the same.
            if (walk->acting && own && bits != static_cast<mode_t>(mode)) {
                walk->widened.emplace_back(dup(sub.get()));
                walk->mode = mode;
            }
            walk->end = std::move(sub);
            return 0;
        }
        if (errno != EEXIST) return -errno;
    }
    *result = 0;
    const int follow = walk->madeSome ? O_NOFOLLOW : 0;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    walk->endError = fd < 0 ? -errno : 0;
    walk->end.reset(fd);
    return 0;
}

// make_directories, making directories only when `made` is given.
int walk_path(const char *path, int mode, const MadeHook *made, DirectoryWalk *walk) {
    const std::string work(path);
    if (work.empty()) return -ENOENT;
    // Cut points: every '/' from the third character on, and the end.  The
    // first prefix is made in the directory its own text names ("/" for
    // "/a", "a" for the relative "a/b"); the root directory is never made
    // ("/" itself finds it present).
    std::string::size_type cut = std::min<std::string::size_type>(2, work.size());
    while (cut < work.size() && work[cut] != '/') ++cut;
    std::string first = work.substr(0, cut);
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    const std::string::size_type slash = first.rfind('/');
    std::string name;
    std::string top;
    if (first == "/") {
        top = "/";
    } else if (slash == std::string::npos) {
        top = ".";
        name = first;
    } else {
        top = slash == 0 ? "/" : first.substr(0, slash);
        name = first.substr(slash + 1);
    }
    const int topFd = open_directory(top.c_str());
    if (topFd < 0) return topFd;
    walk->end.reset(topFd);
    // The working directory is "/": either way no name was looked up yet.
    walk->rootsRoute = walk->acting && (top == "/" || top == ".");

    int result = 0;
    for (;;) {
        if (const int stop = walk_into(name, mode, made, walk, &result)) return stop;
        if (cut >= work.size()) return result;
        const std::string::size_type next = work.find('/', cut + 1);
        const std::string::size_type end = next == std::string::npos ? work.size() : next;
        name = work.substr(cut + 1, end - cut - 1);
        cut = end;
    }
}

}  // namespace

bool DirectoryWalk::daemon_makes() const {
    // Only where she could look herself: "." is found only with the right
    // to search the directory.
    struct stat self;
    return acting && rootsRoute && end && is_root_only(end.get()) &&
           fstatat(end.get(), ".", &self, 0) == 0;
}

int DirectoryWalk::finish() {
    const mode_t mask = umask(0);
    umask(mask);
    int error = 0;
    for (const tarn::UniqueFd &dir : widened) {
        if (fchmod(dir.get(), static_cast<mode_t>(mode) & ~mask & 07777) != 0 && error == 0)
            error = -errno;
    }
    widened.clear();
    return error;
}

int make_directories(const char *path, int mode, const MadeHook &made, DirectoryWalk *walk) {
    DirectoryWalk local;
    return walk_path(path, mode, &made, walk == nullptr ? &local : walk);
}

int walk_to_parent(const char *path, int mode, const MadeHook *made, DirectoryWalk *walk,
                   std::string *name) {
    const PathParts parts = split_path(path);
    if (parts.parent.empty()) {
        const int fd = open_parent(path, name);
        if (fd < 0) return fd;
        walk->end.reset(fd);
        walk->rootsRoute = walk->acting;  // "/" or the working directory, "/"
        return 0;
    }
    *name = parts.name;
    if (const int error = walk_path(parts.parent.c_str(), mode, made, walk)) return error;
    return walk->end ? 0 : walk->endError;
}

bool tarn_mkdirs(const char *path, int mode) {
    return make_directories(path, mode, [](int) { return 0; }) == 0;
}

int tarn_resolvesymlink(const char *path, char *out) {
    std::unique_ptr<char, decltype(&std::free)> resolved(canonicalize_file_name(path), &std::free);
    if (!resolved) return -1;
    size_t length = std::strlen(resolved.get());
    // Never truncated: a path that does not fit is answered like a failure.
    if (length >= static_cast<size_t>(kResolvedPathBuffer)) return -1;
    std::memcpy(out, resolved.get(), length + 1);
    return static_cast<int>(length);
}

namespace {

// Makes a symbolic link at `linkpath` whose content is `target`, unchanged.
bool tarn_createsymlink(const char *target, const char *linkpath) {
    return symlink(target, linkpath) == 0;
}

// Sets the mode of `path` (links followed) to `mode`, all bits as given.
bool tarn_chmod(const char *path, int mode) {
    return chmod(path, static_cast<mode_t>(mode)) == 0;
}

}  // namespace

Reply handle_exists(const Fields &f) {
    return status_reply(tarn_exists(f.str(0)) ? 1 : 0);
}

Reply handle_open(const Fields &f) {
    return open_reply(tarn_open(f.str(0)));
}

Reply handle_rename(const Fields &f) {
    return status_reply(tarn_rename(f.str(0), f.str(1)));
}

Reply handle_mkdirs(const Fields &f) {
    return status_reply(tarn_mkdirs(f.str(0), f.num(1)) ? 1 : 0);
}

Reply handle_createsymlink(const Fields &f) {
    return status_reply(tarn_createsymlink(f.str(0), f.str(1)) ? 1 : 0);
}

Reply handle_resolvesymlink(const Fields &f) {
    char out[kResolvedPathBuffer] = "";
    // On failure `out` stays the empty text: the reply is a single zero byte.
    tarn_resolvesymlink(f.str(0), out);
    Reply reply;
    reply.payload.assign(out, std::strlen(out) + 1);
    return reply;
}

Reply handle_chmod(const Fields &f) {
    return status_reply(tarn_chmod(f.str(0), f.num(1)) ? 1 : 0);
}

}  // namespace tarn::daemon
