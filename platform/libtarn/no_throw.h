// The library's calls are C calls: nothing thrown inside may cross them.
#ifndef TARN_PLATFORM_NO_THROW_H
#define TARN_PLATFORM_NO_THROW_H

#include <errno.h>

#include <new>

namespace tarn::platform {

// What call() returns, or `failed` with errno ENOMEM when it runs out of
// memory (the only thing the library's own code throws).
template <class Result, class Call>
Result NoThrow(Result failed, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return failed;
    }
}

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_NO_THROW_H
