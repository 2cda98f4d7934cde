#include "block_group_hint.h"

#include <fcntl.h>
#include <unistd.h>

#include "hint_buffer.h"
#include "tarn/libtarn.h"

bool tarn_set_block_group_factor(const char *path, int32_t factor) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    HintBuffer hint = make_block_group_factor_hint(factor);
    const int rc = tarn_fcntl(fd, hint.data());
    close(fd);
    return rc == 0;
}
