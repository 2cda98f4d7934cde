// Where the commands keep snapshots (.snapshots at the mount point) and the
// trees of unlinked filesets (.snapshots/.unlinked/<id>).
//
// Both directories are opened without following a symbolic link, and the
// commands work relative to the open directory: a .snapshots (or .unlinked)
// that is a symbolic link is refused, so no command ever makes or removes
// anything outside the file system through it.
#ifndef TARN_PLATFORM_COMMANDS_FILESET_STORE_H
#define TARN_PLATFORM_COMMANDS_FILESET_STORE_H

#include <string>

#include "model_state.h"
#include "tarn/unique_fd.h"

namespace tarn::admin {

// The file system's .snapshots directory, made first (mode 0755) when
// `create`; Fail when it is missing (and not to be made), a symbolic link or
// not a directory.
UniqueFd OpenSnapshotsDir(const platform::MountEntry &mount, bool create);

// The directory in .snapshots that holds unlinked filesets, likewise (made
// with mode 0700).
UniqueFd OpenUnlinkedDir(const platform::MountEntry &mount, bool create);

// The name under which fileset `id` is kept in that directory.
std::string UnlinkedName(int32_t id);

// The fileset named `name`, not the root fileset, not deleted; or Fail.
platform::Fileset &FindChangeableFileset(platform::FsState &state, const std::string &name);

}  // namespace tarn::admin

#endif  // TARN_PLATFORM_COMMANDS_FILESET_STORE_H
