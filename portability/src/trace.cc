// Trace hooks: record building and the hand-over to the trace device.
#include "portability/trace.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int32_t DTrace[16] = {};
int8_t PrivateTraceFlagsArray[64] = {};
int8_t *TraceFlagsP = PrivateTraceFlagsArray;
int32_t TraceDevHandle = -1;
thread_local int32_t CurThreadThreadID = 0;

namespace {

int IoctlDevice(int fd, unsigned long request, void *arg) {
    return ::ioctl(fd, request, arg);
}

// The mode records are sent in, or 0 when nothing is to be sent.
int SendMode() {
    int mode = DTrace[0];
    if ((mode != 4 && mode != 5) || TraceDevHandle < 0) return 0;
    return mode;
}

// The hooks run right after a failed call whose errno the caller may still
// read; formatting and the ioctl (ENOTTY on anything but the trace device)
// must not change it.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

  private:
    int saved_;
};

// A record under construction in a buffer of the calling hook.
class Record {
  public:
    Record(uint32_t eventId, uint8_t numCount, uint8_t kind) {
        Put(16, eventId);
        Put(20, numCount);
        Put(21, kind);
    }

    void AddNumber(uint64_t v) {
        Put(len_, v);
        len_ += 8;
    }

    // Appends text with its NUL, padded to 8 bytes, cut to at most maxBytes
    // (a multiple of 8) including the NUL.
    void AddText(const char *text, size_t maxBytes) {
        size_t n = strnlen(text, maxBytes - 1);
        std::memcpy(buf_ + len_, text, n);  // the rest of the buffer is zero already
        size_t padded = (n + 1 + 7) & ~size_t{7};
        len_ += padded;
        Put(22, static_cast<uint16_t>(padded));
    }

    size_t Room() const { return kTraceRecordMax - len_; }
    char *TextPlace() { return reinterpret_cast<char *>(buf_ + len_); }

    // Counts n text bytes (with NUL) already written at TextPlace().
    void CommitText(size_t n) {
        size_t padded = (n + 7) & ~size_t{7};
        len_ += padded;
        Put(22, static_cast<uint16_t>(padded));
    }

    void Send(int mode) {
        if (mode == 4) {
            Put(0, kTraceMagic);
            Put(2, static_cast<uint16_t>(len_));
            Put(4, CurThreadThreadID);
        }
        uint64_t arg[2] = {len_, reinterpret_cast<uintptr_t>(buf_)};
        TraceIoctlP(TraceDevHandle, mode == 4 ? kTraceIoctlMode4 : kTraceIoctlMode5, arg);
    }

  private:
    template <typename T>
    void Put(size_t off, T v) {
        std::memcpy(buf_ + off, &v, sizeof v);
    }

    alignas(8) unsigned char buf_[kTraceRecordMax] = {};
    size_t len_ = kTraceHeaderSize;
};

void SendNumeric(uint32_t eventId, const uint64_t *args, int n) {
    int mode = SendMode();
    if (mode == 0) return;
    const ErrnoKeeper keep;
    Record r(eventId, static_cast<uint8_t>(n), kTraceKindNumeric);
    for (int i = 0; i < n; ++i) r.AddNumber(args[i]);
    r.Send(mode);
}

}  // namespace

TraceIoctlFn TraceIoctlP = IoctlDevice;

bool isTraceOn() {
    return DTrace[0] > 3;
}

void _DTrace0(uint32_t id) {
    SendNumeric(id, nullptr, 0);
}
void _DTrace1(uint32_t id, uint64_t a1) {
    const uint64_t a[] = {a1};
    SendNumeric(id, a, 1);
}
void _DTrace2(uint32_t id, uint64_t a1, uint64_t a2) {
    const uint64_t a[] = {a1, a2};
    SendNumeric(id, a, 2);
}
void _DTrace3(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3) {
    const uint64_t a[] = {a1, a2, a3};
    SendNumeric(id, a, 3);
}
void _DTrace4(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    const uint64_t a[] = {a1, a2, a3, a4};
    SendNumeric(id, a, 4);
}
void _DTrace5(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5) {
    const uint64_t a[] = {a1, a2, a3, a4, a5};
    SendNumeric(id, a, 5);
}
void _DTrace6(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6};
    SendNumeric(id, a, 6);
}
void _DTrace7(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7};
    SendNumeric(id, a, 7);
}
void _DTrace8(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7, uint64_t a8) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8};
    SendNumeric(id, a, 8);
}
void _DTrace9(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
              uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    SendNumeric(id, a, 9);
}
void _DTrace10(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    SendNumeric(id, a, 10);
}
void _DTrace11(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    SendNumeric(id, a, 11);
}
void _DTrace12(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    SendNumeric(id, a, 12);
}
void _DTrace13(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12, uint64_t a13) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
    SendNumeric(id, a, 13);
}
void _DTrace14(uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
               uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11,
               uint64_t a12, uint64_t a13, uint64_t a14) {
    const uint64_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
    SendNumeric(id, a, 14);
}

void _STrace(uint32_t eventId, int numCount, int textPos, ...) {
    int mode = SendMode();
    if (mode == 0) return;
    // The numbers and at least an 8-byte text slot must fit one record.
    constexpr int kMaxNumbers = (kTraceRecordMax - kTraceHeaderSize) / 8 - 1;
    if (numCount < 0 || numCount > kMaxNumbers || textPos < 0 || textPos > numCount ||
        textPos > 19) {
        return;
    }
    const ErrnoKeeper keep;
    Record r(eventId, static_cast<uint8_t>(numCount), static_cast<uint8_t>(textPos));
    va_list ap;
    va_start(ap, textPos);
    for (int i = 0; i <= numCount; ++i) {
        if (i == textPos) {
            const char *text = va_arg(ap, const char *);
            size_t numbersAfter = static_cast<size_t>(numCount - textPos) * 8;
            r.AddText(text ? text : "", r.Room() - numbersAfter);
        } else {
            r.AddNumber(va_arg(ap, uint64_t));
        }
    }
    va_end(ap);
    r.Send(mode);
}

void _XTrace(uint32_t eventId, const char *format, ...) {
    int mode = SendMode();
    if (mode == 0) return;
    const ErrnoKeeper keep;
    Record r(eventId, 0, kTraceKindFormatted);
    size_t room = r.Room();  // 488: 487 characters and the NUL
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(r.TextPlace(), room, format, ap);
    va_end(ap);
    if (n < 0) {
        // A formatting error may leave part of the text without its NUL:
        // send an empty text instead.
        r.TextPlace()[0] = '\0';
        n = 0;
    }
    size_t used = static_cast<size_t>(n) + 1;
    r.CommitText(used < room ? used : room);
    r.Send(mode);
}
