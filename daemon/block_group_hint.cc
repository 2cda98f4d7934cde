#include "block_group_hint.h"

#include <fcntl.h>

#include "hint_buffer.h"
#include "path_ops.h"
#include "tarn/libtarn.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

bool tarn_set_block_group_factor(const char *path, int32_t factor) {
    const tarn::UniqueFd fd(open_at_once(path, O_RDWR | O_CLOEXEC));
    return fd && tarn_fset_block_group_factor(fd.get(), factor);
}

bool tarn_fset_block_group_factor(int fd, int32_t factor) {
    HintBuffer hint = make_block_group_factor_hint(factor);
    return tarn_fcntl(fd, hint.data()) == 0;
}

Reply handle_bgf(const Fields &f) {
    return status_reply(tarn_set_block_group_factor(f.str(0), f.num(1)));
}

}  // namespace tarn::daemon
