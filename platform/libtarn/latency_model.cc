#include "latency_model.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace tarn::platform {

namespace {

// The setting, read once.
long RoundTripMicroseconds() {
    const char *text = std::getenv("TARN_MODEL_LATENCY_US");
    if (text == nullptr || *text == '\0') return 0;
    char *end = nullptr;
    const long us = std::strtol(text, &end, 10);
    return *end == '\0' && us > 0 ? us : 0;
}

}  // namespace

void ModelRoundTrip() {
    static const long us = RoundTripMicroseconds();
    if (us == 0) return;
    timespec left{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace tarn::platform
