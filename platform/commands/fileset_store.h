// Where the fileset commands keep a fileset's tree while it is unlinked.
#ifndef TARN_PLATFORM_COMMANDS_FILESET_STORE_H
#define TARN_PLATFORM_COMMANDS_FILESET_STORE_H

#include <string>

#include "model_state.h"

namespace tarn::admin {

// Makes the directory that holds unlinked filesets (hidden with the
// snapshots) and returns where fileset `id` is kept in it; Fail on error.
std::string PrepareUnlinkedDir(const platform::MountEntry &mount, int32_t id);

// The fileset named `name`, not the root fileset, not deleted; or Fail.
platform::Fileset &FindChangeableFileset(platform::FsState &state, const std::string &name);

}  // namespace tarn::admin

#endif  // TARN_PLATFORM_COMMANDS_FILESET_STORE_H
