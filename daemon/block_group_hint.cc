#include "block_group_hint.h"

#include <fcntl.h>

#include "hint_buffer.h"
#include "path_ops.h"
#include "tarn/libtarn.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// Asks the file system to record `factor` as the block-group factor of the
// file at `path`, stored unchanged (callers clamp it when they want to).  The
// file is opened for reading and writing with the daemon's own rights, never
// created, truncated or written.  True when tarn_fcntl accepted the hint;
// false when the file cannot be opened (missing, a directory) or the file
// system refused it (a file outside every tarn file system, for one).
bool tarn_set_block_group_factor(const char *path, int32_t factor) {
    const tarn::UniqueFd fd(open_at_once(path, O_RDWR | O_CLOEXEC));
    return fd && tarn_fset_block_group_factor(fd.get(), factor);
}

}  // namespace

bool tarn_fset_block_group_factor(int fd, int32_t factor) {
    HintBuffer hint = make_block_group_factor_hint(factor);
    return tarn_fcntl(fd, hint.data()) == 0;
}

Reply handle_bgf(const Fields &f) {
    return status_reply(tarn_set_block_group_factor(f.str(0), f.num(1)));
}

}  // namespace tarn::daemon
