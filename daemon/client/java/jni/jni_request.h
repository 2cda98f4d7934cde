// The native side of the Java client: the C library's call of a request, by
// letter.  The switch is generated from requests.def (tarn-client-gen jni),
// the rest of the glue is tarn_connector_jni.cc.
#ifndef TARN_DAEMON_CLIENT_JAVA_JNI_REQUEST_H
#define TARN_DAEMON_CLIENT_JAVA_JNI_REQUEST_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "tarn-connector/client.h"

namespace tarn::jni {

// The result of a C call that returns the status byte (or 1/0 for a text):
// 0 with the status in `*status`, or the error number of a failed exchange.
inline int result(int returned, int *status) {
    if (returned < 0) return errno != 0 ? errno : EIO;
    *status = returned;
    return 0;
}

// As result(), for the create calls, whose failure carries the daemon's
// error number in errno: the status is 1 or that number negated.
inline int signed_result(int returned, int *status) {
    if (returned < 0) return errno != 0 ? errno : EIO;
    *status = returned == 1 ? 1 : -errno;
    return 0;
}

// Sends the request `letter` over `tcn` with the row's string fields `s` and
// integer fields `n`, each in the order of the row; `fd` takes a passed
// descriptor (-1 when none), `text` of `size` bytes a text reply.  0 with the
// status in `*status`, or the error number of a failed exchange (EINVAL for
// a letter with no row).
int request(tarn_connector_t *tcn, char letter, const char *const *s, const int32_t *n, int *fd,
            char *text, size_t size, int *status);

}  // namespace tarn::jni

#endif  // TARN_DAEMON_CLIENT_JAVA_JNI_REQUEST_H
