// The block-group-factor hint of one existing file.
#ifndef TARN_DAEMON_BLOCK_GROUP_HINT_H
#define TARN_DAEMON_BLOCK_GROUP_HINT_H

#include <cstdint>

#include "reply.h"

namespace tarn::daemon {

// Sets the block-group factor of the file open as `fd`, which is neither
// reopened nor changed; any descriptor that is not read-only will do, so
// the write-only descriptor of a file just created does.
bool tarn_fset_block_group_factor(int fd, int32_t factor);

// The request `b`: the client's factor is passed on unchanged.
Reply handle_bgf(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_BLOCK_GROUP_HINT_H
