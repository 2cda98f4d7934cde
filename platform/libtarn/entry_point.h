// What the library's C calls share.  Nothing thrown inside may cross them,
// an injected fault fails them before they do anything, and only here does
// a helper's -errno become the documented -1 (or null) with errno.
#ifndef TARN_PLATFORM_ENTRY_POINT_H
#define TARN_PLATFORM_ENTRY_POINT_H

#include <errno.h>

#include <new>

#include "fault_model.h"

namespace tarn::platform {

// What call() returns (0 or more, or -errno), unless the fault model fails
// `name` first; -ENOMEM when it runs out of memory (the only thing the
// library's own code throws).
template <class Call>
int Guarded(const char *name, Call call) {
    const int fault = InjectedFault(name);
    if (fault > 0) return -fault;
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

// `failed`, with errno set to the error of `rc` (-errno).
template <class T>
T FailWith(int rc, T failed) {
    errno = -rc;
    return failed;
}

// A call's int result: `rc` when it is 0 or more, else -1 with errno.
inline int Reported(int rc) {
    return rc >= 0 ? rc : FailWith(rc, -1);
}

// A call's pointer result: `value` when `rc` is 0 or more, else null with errno.
template <class T>
T *Reported(int rc, T *value) {
    return rc >= 0 ? value : FailWith<T *>(rc, nullptr);
}

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_ENTRY_POINT_H
