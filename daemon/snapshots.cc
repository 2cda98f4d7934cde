#include "snapshots.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "command_runner.h"
#include "details.h"
#include "fs_identity.h"
#include "ownership.h"
#include "path_ops.h"
#include "tarn/fixed_paths.h"
#include "tarn/libtarn.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// What a snapshot request answers, as sent on the wire.
enum SnapshotResult {
    kSnapshotFailed = 0,
    kSnapshotDone = 1,
    kSnapshotCommandFailed = 2,  // kqcrsnapshot or kqdelsnapshot did not succeed
    kSnapshotNotRoot = 3,        // creation only: the daemon does not run as the superuser
};

// The mode of a directory of snapshot links, and of a missing D, when made.
constexpr int kSnapshotLinkDirMode = 0550;

// A link name names one entry of D/.snapshot: never a path, "." or "..", so
// that nothing outside that directory is ever made, moved or removed.
bool is_link_name(const char *name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Only an absolute D: a relative one would be taken from the daemon's
// working directory, "/", and an empty one would make "/.snapshot".
bool is_directory_path(const char *dir) {
    return dir[0] == '/';
}

// D/.snapshot, never through a symbolic link: the daemon makes, reads,
// renames and removes links relative to this descriptor only.  0 or -errno.
int open_link_dir(int dirfd, UniqueFd *linkDir) {
    const int fd = open_directory_at(dirfd, kSnapshotLinkDir);
    linkDir->reset(fd);
    return fd < 0 ? fd : 0;
}

// D and its .snapshot, for deletion and renaming: nothing is made.  `dirfd`
// (when given) receives D.
bool open_existing(const char *dir, UniqueFd *linkDir, UniqueFd *dirfd = nullptr) {
    if (!is_directory_path(dir)) return false;
    UniqueFd opened(open_directory(dir));
    if (!opened) return false;
    open_link_dir(opened.get(), linkDir);
    if (dirfd != nullptr) *dirfd = std::move(opened);
    return linkDir->valid();
}

// Makes D/.snapshot with the file-system identity `maker` (by default that
// of D's owner and group), so that it is theirs from birth: nothing is given
// away afterwards, and a directory someone moves into its place meanwhile is
// never taken for it.  Opens it into `linkDir`; whether that worked.
bool make_link_dir(int dirfd, UniqueFd *linkDir, const FsIdentity *maker = nullptr) {
    FsIdentity owner;
    if (owner_identity(dirfd, &owner) != 0) return false;
    ActingAs asOwner(maker != nullptr ? *maker : owner);
    if (asOwner.error() != 0) return false;
    const bool made = mkdirat(dirfd, kSnapshotLinkDir, kSnapshotLinkDirMode) == 0;
    if (!made && errno != EEXIST) return false;
    return open_link_dir(dirfd, linkDir) == 0 && (!made || is_own_directory(linkDir->get()));
}

// Opens D/.snapshot, making it when missing: D and the directories above it
// as tarn_mkdirs makes them (the path as sent), then .snapshot itself
// relative to D's descriptor, as make_link_dir makes it.  `dirfd` receives D.
bool open_or_make_link_dir(const char *dir, UniqueFd *dirfd, UniqueFd *linkDir) {
    int fd = open_directory(dir);
    if (fd == -ENOENT && tarn_mkdirs(dir, kSnapshotLinkDirMode)) fd = open_directory(dir);
    dirfd->reset(fd);
    if (fd < 0) return false;
    const int opened = open_link_dir(fd, linkDir);
    if (opened != -ENOENT) return opened == 0;
    return make_link_dir(fd, linkDir);
}

// The same acting for a user, with her identity in force: D and the
// directories above it are reached and made as make_directories does for
// her, so the kernel decides where she may go and what she may make there,
// and D/.snapshot is made with her identity, unless D is a directory only
// root can change reached by root's route: there it is made as
// make_link_dir makes it for h.
bool open_or_make_link_dir_for(const char *dir, const ActingFor &who, UniqueFd *dirfd,
                               UniqueFd *linkDir) {
    ActingAs asUser(who.who);
    if (asUser.error() != 0) return false;
    DirectoryWalk walk;
    walk.acting = true;
    const int made = make_directories(
        dir, kSnapshotLinkDirMode, [&who](int fd) { return give_fd(fd, who); }, &walk);
    bool opened = false;
    if (made == 0 && walk.end) {
        const bool daemonMakes = walk.daemon_makes();
        *dirfd = std::move(walk.end);
        const int linkDirError = open_link_dir(dirfd->get(), linkDir);
        opened = linkDirError == 0;
        if (linkDirError == -ENOENT) {
            opened = daemonMakes ? make_link_dir(dirfd->get(), linkDir)
                                 : make_link_dir(dirfd->get(), linkDir, &who.who);
        }
    }
    // A D made here gets its mode only now: she makes D/.snapshot in it first.
    const bool finished = walk.finish() == 0;
    return opened && finished;
}

// The proof that a link in D/.snapshot was made by the daemon for D and
// leads to the snapshot taken for it: an attribute of the link itself in
// the "trusted" namespace, which only root can set, change or read, holding
// D's device and inode number, the id of the snapshot, and D as the request
// named it.  A link the owner of D made has none; one moved or copied in
// from another D names another directory or path; one kept after its
// snapshot was deleted names an id that never recurs, so a later snapshot of
// the same name does not match.  The link's content cannot change once made.
constexpr char kMadeForAttribute[] = "trusted.tarn.snapshot-of";

// `dir` with repeated and trailing slashes collapsed, so that "/a//b/" and
// "/a/b" name the same D; nothing else is changed (no link is resolved).
std::string normalised(const char *dir) {
    std::string out;
    for (const char *c = dir; *c != '\0'; ++c) {
        if (*c == '/' && !out.empty() && out.back() == '/') continue;
        out += *c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The id of the snapshot `name` of the file system, as the library knows
// it; 0 when it has none.
uint64_t snapshot_id(const tarnDetails_t &fs, const std::string &name) {
    tarn_fssnap_handle_t *handle = tarn_get_fssnaphandle_by_name(fs.devName.c_str(), name.c_str());
    if (handle == nullptr) return 0;
    const uint64_t id = tarn_get_snapid_from_fssnaphandle64(handle);
    tarn_free_fssnaphandle(handle);
    return id;
}

// The proof for the D open at `dirfd`, named `dir` by the request, and the
// snapshot `id`; empty when there can be none.
std::string made_for_value(int dirfd, const char *dir, uint64_t id) {
    struct stat st;
    if (id == 0 || fstat(dirfd, &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + std::to_string(id) +
           " " + normalised(dir);
}

// The attribute calls take no O_PATH descriptor; its /proc name leads to
// the link itself, never through it.
std::string proc_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the link open (O_PATH) at `link` carries the proof `want`.
bool proven(int link, const std::string &want) {
    std::string got(want.size() + 1, '\0');
    const ssize_t n = getxattr(proc_name(link).c_str(), kMadeForAttribute, &got[0], got.size());
    return !want.empty() && n == static_cast<ssize_t>(want.size()) &&
           got.compare(0, want.size(), want) == 0;
}

// The link `name` just made in `linkDir` with `content` by `maker`, opened
// (O_PATH) into `link` and marked with the proof `value`; false when what
// the name leads to now is not that link (one of `maker`'s, holding that
// content) or cannot be marked.
bool mark_new_link(int linkDir, const char *name, const std::string &content, uid_t maker,
                   const std::string &value, UniqueFd *link) {
    link->reset(openat(linkDir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    std::string now;
    if (!*link || fstat(link->get(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != maker ||
        read_link_at(link->get(), "", &now) != 0 || now != content)
        return false;
    return !value.empty() && setxattr(proc_name(link->get()).c_str(), kMadeForAttribute,
                                      value.data(), value.size(), 0) == 0;
}

// The directory open at `fd` by its real path: the kernel's name for it,
// which must still lead to that directory (not to one moved into its place,
// nor a name marked as deleted).
bool real_path_of(int fd, std::string *path) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string name;
    if (read_link_at(AT_FDCWD, proc.c_str(), &name) != 0 || name.empty() || name[0] != '/')
        return false;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !still_named(AT_FDCWD, name.c_str(), opened)) return false;
    *path = std::move(name);
    return true;
}

// The mount point by its real path; empty when it cannot be resolved.
std::string real_mount_point(const tarnDetails_t &fs) {
    char resolved[kResolvedPathBuffer];
    return tarn_resolvesymlink(fs.mountPoint.c_str(), resolved) < 0 ? std::string()
                                                                    : std::string(resolved);
}

// The prefix of every link content: <mount point>/.snapshots/
std::string snapshots_prefix(const std::string &mountPoint) {
    return mountPoint + "/" + tarn::paths::kSnapshotsName + "/";
}

// The part of `dir` below `mountPoint` (without its leading '/'), or null
// when `dir` is neither the mount point nor a path below it.
const char *below_mount_point(const char *dir, const std::string &mountPoint) {
    const size_t length = mountPoint.size();
    if (std::strncmp(dir, mountPoint.c_str(), length) != 0) return nullptr;
    const char *rest = dir + length;
    if (length > 0 && mountPoint[length - 1] == '/') return rest;
    if (*rest == '\0') return rest;
    return *rest == '/' ? rest + 1 : nullptr;
}

// The snapshot name in a link content made for this file system: what
// follows <mount point>/.snapshots/ up to the next '/' or the end.  The mount
// point may stand in the content as the details table names it or by its
// real path, which creation writes.
bool snapshot_name_in(const std::string &content, const tarnDetails_t &fs, std::string *name) {
    for (const std::string &mount : {fs.mountPoint, real_mount_point(fs)}) {
        const std::string prefix = snapshots_prefix(mount);
        if (mount.empty() || content.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = content.substr(prefix.size());
        *name = rest.substr(0, rest.find('/'));
        return true;
    }
    return false;
}

// Runs a snapshot command on the file system's device; true when it ran and
// exited with status 0.
bool run_snapshot_command(const char *program, const tarnDetails_t &fs, const std::string &name) {
    std::string output;  // what the command says is not needed
    int status = -1;
    if (exec_command(program, {fs.devName, name}, output, &status) != 0) return false;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the link `name` holding `content` in `linkDir` with the identity in
// force.  D/.snapshot is kept without write permission (0550); when it is
// this identity's own, the owner may open it for writing herself, and so
// it is opened for the one link and closed again.  0 or -errno.
int symlink_in_own_dir(int linkDir, const char *name, const std::string &content) {
    struct stat st;
    if (fstat(linkDir, &st) != 0) return -errno;
    const bool widen = st.st_uid == current_fsuid() && (st.st_mode & S_IWUSR) == 0;
    if (widen && fchmod(linkDir, (st.st_mode & 07777) | S_IWUSR) != 0) return -errno;
    const int linked = symlinkat(content.c_str(), linkDir, name) == 0 ? 0 : -errno;
    if (widen) fchmod(linkDir, st.st_mode & 07777);
    return linked;
}

// Whether `name` of `linkDir` exists (tarn_exists_at).  Where someone but
// root may put a link there, it is asked with the identity of the user acted
// for, else with that of the owner of D/.snapshot: a link planted there is
// followed with no more rights than hers, never opening what only root may.
bool link_exists(int linkDir, const char *name, const ActingFor *who) {
    if (is_root_only(linkDir)) return tarn_exists_at(linkDir, name);
    FsIdentity asker;
    if (who != nullptr && who->acting) {
        asker = who->who;
    } else if (owner_identity(linkDir, &asker) != 0) {
        return true;  // taken, for all that is known
    }
    ActingAs as(asker);
    return as.error() != 0 || tarn_exists_at(linkDir, name);
}

// tarn_createSnapshot, and acting for a user when `who` is given and names
// one: D and D/.snapshot are reached and made with her identity
// (open_or_make_link_dir_for), and so is the link, unless D/.snapshot is a
// directory only root can change; there the daemon makes the link and gives
// it to her through its descriptor.  Without a user named, the link is given
// the group named.  kSnapshotFailed when the link does not lead anywhere
// afterwards or cannot be given away; the snapshot and the link stay then.
SnapshotResult create_snapshot(const char *dir, const char *snapshotName, const char *linkName,
                               const ActingFor *who) {
    if (getuid() != 0) return kSnapshotNotRoot;
    if (!is_directory_path(dir) || !is_link_name(linkName)) return kSnapshotFailed;
    const tarnDetails_t *fs = getDetails("");
    if (fs == nullptr) return kSnapshotFailed;

    const bool acting = who != nullptr && who->acting;
    UniqueFd dirfd, linkDir;
    if (acting ? !open_or_make_link_dir_for(dir, *who, &dirfd, &linkDir)
               : !open_or_make_link_dir(dir, &dirfd, &linkDir))
        return kSnapshotFailed;

    // D below the mount point, without its leading '/'; empty for the mount
    // point itself.  Both by their real paths, so that neither ".." nor a
    // symbolic link in D leads the link anywhere but to D's image in the
    // snapshot, and "/fs0x" does not lie in "/fs0".
    std::string realDir;
    const std::string mount = real_mount_point(*fs);
    if (mount.empty() || !real_path_of(dirfd.get(), &realDir)) return kSnapshotFailed;
    const char *relative = below_mount_point(realDir.c_str(), mount);
    if (relative == nullptr) return kSnapshotFailed;
    const std::string content = snapshots_prefix(mount) + snapshotName + "/" + relative;
    // A content the system cannot store (and so deletion cannot read back)
    // is refused before any snapshot is taken.
    if (content.size() >= PATH_MAX) return kSnapshotFailed;
    if (link_exists(linkDir.get(), linkName, who)) return kSnapshotFailed;

    if (!run_snapshot_command(tarn::paths::kCrSnapshot, *fs, snapshotName))
        return kSnapshotCommandFailed;
    const std::string value = made_for_value(dirfd.get(), dir, snapshot_id(*fs, snapshotName));
    // Acting for her, she makes the link herself wherever she may.
    const bool herLink = acting && !is_root_only(linkDir.get());
    int linked = -1;
    if (value.empty()) {
        // No proof can be made: no link either.
    } else if (!herLink) {
        linked = symlinkat(content.c_str(), linkDir.get(), linkName);
    } else {
        ActingAs asUser(who->who);
        if (asUser.error() == 0) linked = symlink_in_own_dir(linkDir.get(), linkName, content);
    }
    if (linked == 0) {
        UniqueFd link;
        if (mark_new_link(linkDir.get(), linkName, content, herLink ? who->who.uid : 0, value,
                          &link)) {
            if (who == nullptr) return kSnapshotDone;
            if (!link_exists(linkDir.get(), linkName, who)) return kSnapshotFailed;
            // Given away with the identity that made it: acting for her,
            // the kernel lets her give her own link only to her groups.
            std::optional<ActingAs> asUser;
            if (herLink && asUser.emplace(who->who).error() != 0) return kSnapshotFailed;
            return fchownat(link.get(), "", who->uid, who->gid,
                            AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0
                       ? kSnapshotDone
                       : kSnapshotFailed;
        }
        // A link that cannot carry its proof could never be deleted again:
        // it goes (if the name still leads to it), and so does the snapshot.
        struct stat st;
        if (link && fstat(link.get(), &st) == 0 && still_named(linkDir.get(), linkName, st))
            unlinkat(linkDir.get(), linkName, 0);
    }
    run_snapshot_command(tarn::paths::kDelSnapshot, *fs, snapshotName);
    return kSnapshotFailed;
}

SnapshotResult tarn_createSnapshot(const char *dir, const char *snapshotName,
                                   const char *linkName) {
    return create_snapshot(dir, snapshotName, linkName, nullptr);
}

// The same for `user` and `group`, whose names are resolved first: an
// unknown one fails before anything is done.  Without a user name the
// daemon acts as itself, as h does, and only gives the link the group.
SnapshotResult tarn_createSnapshotAs(const char *dir, const char *snapshotName,
                                     const char *linkName, const char *user, const char *group) {
    ActingFor who;
    if (resolve_acting_for(user, group, &who) != 0) return kSnapshotFailed;
    return create_snapshot(dir, snapshotName, linkName, &who);
}

// Deletes only a snapshot whose link carries the proof that the daemon made
// it for this D, named so, and for the snapshot of that name there is now
// (mark_new_link): the link is opened once, without being followed, and its
// proof and content are read through that descriptor, and it is removed
// only while its name still leads to it.  Nothing is followed before the
// proof is found: where the link leads (its content, which is where the name
// leads) is tested only then.  Any other link fails and nothing is deleted.
SnapshotResult tarn_deleteSnapshot(const char *dir, const char *linkName) {
    if (!is_link_name(linkName)) return kSnapshotFailed;
    const tarnDetails_t *fs = getDetails("");
    if (fs == nullptr) return kSnapshotFailed;
    UniqueFd dirfd, linkDir;
    if (!open_existing(dir, &linkDir, &dirfd)) return kSnapshotFailed;
    const UniqueFd link(openat(linkDir.get(), linkName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!link || fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return kSnapshotFailed;
    std::string content, name;
    if (read_link_at(link.get(), "", &content) != 0) return kSnapshotFailed;
    if (!snapshot_name_in(content, *fs, &name)) return kSnapshotFailed;
    if (!proven(link.get(), made_for_value(dirfd.get(), dir, snapshot_id(*fs, name))))
        return kSnapshotFailed;
    if (!tarn_exists_at(linkDir.get(), content.c_str())) return kSnapshotFailed;

    if (!run_snapshot_command(tarn::paths::kDelSnapshot, *fs, name)) return kSnapshotCommandFailed;
    if (!still_named(linkDir.get(), linkName, st)) return kSnapshotFailed;
    return unlinkat(linkDir.get(), linkName, 0) == 0 ? kSnapshotDone : kSnapshotFailed;
}

// Fails when the old link is missing or dangling, or the new name is taken.
SnapshotResult tarn_renameSnapshot(const char *dir, const char *oldLinkName,
                                   const char *newLinkName) {
    if (!is_link_name(oldLinkName) || !is_link_name(newLinkName)) return kSnapshotFailed;
    UniqueFd linkDir;
    if (!open_existing(dir, &linkDir)) return kSnapshotFailed;
    const int fd = linkDir.get();
    if (!link_exists(fd, oldLinkName, nullptr)) return kSnapshotFailed;
    if (link_exists(fd, newLinkName, nullptr)) return kSnapshotFailed;
    // Never onto a name that appeared meanwhile (a dangling link included).
    // Inside one directory a rename cannot cross file systems (EXDEV), and
    // with the new name free it cannot land on a directory (EISDIR), so the
    // move command has nothing to do here; EBUSY counts as done, as for r.
    int error = renameat2(fd, oldLinkName, fd, newLinkName, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS)  // no RENAME_NOREPLACE here
        error = renameat(fd, oldLinkName, fd, newLinkName) == 0 ? 0 : errno;
    return error == 0 || error == EBUSY ? kSnapshotDone : kSnapshotFailed;
}

}  // namespace

Reply handle_createsnapshot(const Fields &fields) {
    return status_reply(tarn_createSnapshot(fields.str(0), fields.str(1), fields.str(2)));
}

Reply handle_createsnapshotAs(const Fields &fields) {
    return status_reply(tarn_createSnapshotAs(fields.str(0), fields.str(1), fields.str(2),
                                              fields.str(3), fields.str(4)));
}

Reply handle_deletesnapshot(const Fields &fields) {
    return status_reply(tarn_deleteSnapshot(fields.str(0), fields.str(1)));
}

Reply handle_renamesnapshot(const Fields &fields) {
    return status_reply(tarn_renameSnapshot(fields.str(0), fields.str(1), fields.str(2)));
}

}  // namespace tarn::daemon
