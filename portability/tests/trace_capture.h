// Test helpers: a trace device whose records are captured through the ioctl
// seam, with the trace settings put back when the capture ends.
#ifndef TARN_PORTABILITY_TESTS_TRACE_CAPTURE_H
#define TARN_PORTABILITY_TESTS_TRACE_CAPTURE_H

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "portability/trace.h"

struct CapturedIoctl {
    int fd;
    unsigned long request;
    uint64_t length;                   // the length handed over with the record
    std::vector<unsigned char> bytes;  // the record itself
};

class TraceCapture {
  public:
    // Turns tracing on in the given mode with class 2 at the given level.  A
    // pipe stands in for the device.
    TraceCapture(int mode, int level) {
        saved_mode_ = DTrace[0];
        saved_level_ = TraceFlagsP[kPlxTraceClass];
        saved_handle_ = TraceDevHandle;
        saved_ioctl_ = TraceIoctlP;
        if (::pipe(device_) != 0) device_[0] = device_[1] = -1;
        Records().clear();
        TraceIoctlP = Capture;
        DTrace[0] = mode;
        TraceFlagsP[kPlxTraceClass] = static_cast<int8_t>(level);
        TraceDevHandle = device_[1];
    }
    ~TraceCapture() {
        DTrace[0] = saved_mode_;
        TraceFlagsP[kPlxTraceClass] = saved_level_;
        TraceDevHandle = saved_handle_;
        TraceIoctlP = saved_ioctl_;
        ::close(device_[0]);
        ::close(device_[1]);
    }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    int device() const { return device_[1]; }
    static std::vector<CapturedIoctl> &Records() {
        static std::vector<CapturedIoctl> records;
        return records;
    }

  private:
    static int Capture(int fd, unsigned long request, void *arg) {
        uint64_t pair[2];
        std::memcpy(pair, arg, sizeof pair);
        const auto *rec = reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(pair[1]));
        Records().push_back({fd, request, pair[0], std::vector<unsigned char>(rec, rec + pair[0])});
        return 0;
    }

    int saved_mode_, saved_level_, saved_handle_;
    TraceIoctlFn saved_ioctl_;
    int device_[2];
};

// Builds an expected record byte by byte.
class RecordBuilder {
  public:
    RecordBuilder &U8(uint8_t v) { return Raw(&v, 1); }
    RecordBuilder &U16(uint16_t v) { return Raw(&v, 2); }
    RecordBuilder &U32(uint32_t v) { return Raw(&v, 4); }
    RecordBuilder &U64(uint64_t v) { return Raw(&v, 8); }
    // Text with its NUL, padded with zeros to a multiple of 8.
    RecordBuilder &Text(const char *s) {
        Raw(s, std::strlen(s) + 1);
        while (bytes_.size() % 8) bytes_.push_back(0);
        return *this;
    }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

  private:
    RecordBuilder &Raw(const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<unsigned char> bytes_;
};

#endif  // TARN_PORTABILITY_TESTS_TRACE_CAPTURE_H
