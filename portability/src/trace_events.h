// Event ids of the trace records the wrappers emit, and the gate in front of
// their failure records.
#ifndef TARN_PORTABILITY_TRACE_EVENTS_H
#define TARN_PORTABILITY_TRACE_EVENTS_H

#include <cstdint>

#include "portability/trace.h"

inline constexpr uint32_t kTraceErrnoZero = 812648618;      // no numbers
inline constexpr uint32_t kTraceStatFailed = 812648584;     // path, result
inline constexpr uint32_t kTraceUnlinkFailed = 812648579;   // path, result
inline constexpr uint32_t kTraceNullPath = 812648548;       // "NULL", 22
inline constexpr uint32_t kTraceFcloseFailed = 812648562;   // stream address, result
inline constexpr uint32_t kTraceCloexecFailed = 812648546;  // descriptor, result
inline constexpr uint32_t kTraceFopenFailed = 812648566;    // formatted text

// Failure records are built only with the trace mode above 3 and the
// wrappers' class at level 2 or more.
inline bool FailureTraceOn() {
    return isTraceOn() && TraceFlagsP[kPlxTraceClass] >= 2;
}

#endif  // TARN_PORTABILITY_TRACE_EVENTS_H
