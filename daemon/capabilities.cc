#include "capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::daemon {

namespace {

constexpr uint64_t bit(int cap) {
    return uint64_t{1} << cap;
}

// capget and capset have no wrapper in the C library; the raw calls spare
// a dependency on libcap for two calls.
int cap_get(__user_cap_data_struct data[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0 ? 0 : -errno;
}

int cap_set(__user_cap_data_struct data[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0 ? 0 : -errno;
}

}  // namespace

uint64_t connection_capabilities() {
    return bit(CAP_CHOWN) | bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER) |
           bit(CAP_FSETID) | bit(CAP_SETUID) | bit(CAP_SETGID) | bit(CAP_SYS_ADMIN);
}

int drop_connection_capabilities() {
    const uint64_t keep = connection_capabilities();
    __user_cap_data_struct data[2]{};
    if (int rc = cap_get(data); rc != 0) return rc;
    // The bounding set first, which takes CAP_SETPCAP: a process without it
    // (not root, or started with a bounding set without it) keeps the
    // bounding set it was given.  Reading past the kernel's last capability
    // fails with EINVAL.
    if ((data[0].effective & bit(CAP_SETPCAP)) != 0) {
        for (int cap = 0; cap < 64; ++cap) {
            const int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
            if (held < 0) break;
            if (held == 0 || (keep & bit(cap)) != 0) continue;
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return -errno;
        }
    }
    for (int word = 0; word < 2; ++word) {
        const auto mask = static_cast<uint32_t>(keep >> (32 * word));
        data[word].effective &= mask;
        data[word].permitted &= mask;
        data[word].inheritable &= mask;
    }
    return cap_set(data);
}

}  // namespace tarn::daemon
