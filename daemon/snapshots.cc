#include "snapshots.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "command_runner.h"
#include "details.h"
#include "ownership.h"
#include "path_ops.h"
#include "tarn/fixed_paths.h"

namespace tarn::daemon {

namespace {

// The prefix of every link content: <mount point>/.snapshots/
std::string snapshots_prefix(const tarnDetails_t &fs) {
    return fs.mountPoint + "/.snapshots/";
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

std::string link_path(const char *dir, const char *linkName) {
    return std::string(dir) + "/" + kSnapshotLinkDir + "/" + linkName;
}

// Runs a snapshot command on the file system's device; true when it ran and
// exited with status 0.
bool run_snapshot_command(const char *program, const tarnDetails_t &fs, const std::string &name) {
    std::string output;  // what the command says is not needed
    int status = -1;
    if (exec_command(program, {fs.devName, name}, output, &status) != 0) return false;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int tarn_createSnapshot(const char *dir, const char *snapshotName, const char *linkName) {
    if (getuid() != 0) return 3;
    const tarnDetails_t *fs = getDetails("");
    if (fs == nullptr) return 0;

    const std::string link_dir = std::string(dir) + "/" + kSnapshotLinkDir;
    if (!tarn_exists(link_dir.c_str())) {
        if (!tarn_mkdirs(link_dir.c_str(), kSnapshotLinkDirMode)) return 0;
        struct stat st;
        if (stat(dir, &st) == 0 && chown(link_dir.c_str(), st.st_uid, st.st_gid) != 0) {
            // The directory stays with the daemon's owner; the snapshot can still be linked.
        }
    }

    // D below the mount point, without its leading '/'; empty for the mount
    // point itself.  D must lie in the file system: "/fs0x" does not lie in
    // "/fs0", whose snapshots do not hold it.
    const char *relative = below_mount_point(dir, fs->mountPoint);
    if (relative == nullptr) return 0;
    const std::string content = snapshots_prefix(*fs) + snapshotName + "/" + relative;
    const std::string link = link_path(dir, linkName);
    if (tarn_exists(link.c_str())) return 0;

    if (!run_snapshot_command(tarn::paths::kCrSnapshot, *fs, snapshotName)) return 2;
    if (tarn_createsymlink(content.c_str(), link.c_str())) return 1;
    run_snapshot_command(tarn::paths::kDelSnapshot, *fs, snapshotName);
    return 0;
}

int tarn_createSnapshotAs(const char *dir, const char *snapshotName, const char *linkName,
                          const char *user, const char *group) {
    int result = tarn_createSnapshot(dir, snapshotName, linkName);
    if (result != 1) return result;
    const std::string link = link_path(dir, linkName);
    if (!tarn_exists(link.c_str())) return 0;
    return tarn_lchown(link.c_str(), user, group) ? 1 : 0;
}

int tarn_deleteSnapshot(const char *dir, const char *linkName) {
    const tarnDetails_t *fs = getDetails("");
    if (fs == nullptr) return 0;
    const std::string link = link_path(dir, linkName);
    if (!tarn_exists(link.c_str())) return 0;
    char content[1024];
    ssize_t n = readlink(link.c_str(), content, sizeof content - 1);
    if (n < 0) return 0;
    content[n] = '\0';
    if (!tarn_exists(content)) return 0;
    const std::string prefix = snapshots_prefix(*fs);
    if (std::strncmp(content, prefix.c_str(), prefix.size()) != 0) return 0;
    // The snapshot's name runs to the next '/', or to the end of the content.
    std::string name(content + prefix.size());
    name = name.substr(0, name.find('/'));

    if (!run_snapshot_command(tarn::paths::kDelSnapshot, *fs, name)) return 2;
    return unlink(link.c_str()) == 0 ? 1 : 0;
}

int tarn_renameSnapshot(const char *dir, const char *oldLinkName, const char *newLinkName) {
    const std::string from = link_path(dir, oldLinkName);
    const std::string to = link_path(dir, newLinkName);
    if (!tarn_exists(from.c_str())) return 0;
    if (tarn_exists(to.c_str())) return 0;
    return tarn_rename(from.c_str(), to.c_str()) == kRenamed ? 1 : 0;
}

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
