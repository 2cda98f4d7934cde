#include "output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Digits are produced backwards, two at a time, into a scratch area, then
// copied behind the padding.
char *PutDigits(char *p, uint64_t v, bool negative, int width) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char tmp[24];
    char *t = tmp + sizeof tmp;
    while (v >= 100) {
        const uint64_t pair = v % 100;
        v /= 100;
        t -= 2;
        std::memcpy(t, kPairs + 2 * pair, 2);
    }
    if (v >= 10) {
        t -= 2;
        std::memcpy(t, kPairs + 2 * v, 2);
    } else {
        *--t = static_cast<char>('0' + v);
    }
    if (negative) *--t = '-';
    const int len = static_cast<int>(tmp + sizeof tmp - t);
    if (len < width) {
        std::memset(p, ' ', static_cast<size_t>(width - len));
        p += width - len;
    }
    std::memcpy(p, t, static_cast<size_t>(len));
    return p + len;
}

char *PutSignedDigits(char *p, int64_t v, int width) {
    // The magnitude of INT64_MIN fits in 64 unsigned bits.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return PutDigits(p, magnitude, v < 0, width);
}

// Guards Stderr() against diagnostics of several threads at once.
pthread_mutex_t StderrMutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

char *PutSigned(char *p, int64_t v) {
    return PutSignedDigits(p, v, 0);
}

char *PutHex(char *p, uint32_t v) {
    static const char kHex[] = "0123456789ABCDEF";
    int shift = 28;
    while (shift > 0 && ((v >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *p++ = kHex[(v >> shift) & 0xF];
    return p;
}

char *PutInodeColumns(char *p, uint64_t inode, int snapId) {
    p = PutDigits(p, inode, false, 10);
    *p++ = '\t';
    p = PutSignedDigits(p, snapId, 10);
    *p++ = '\t';
    return p;
}

char *PutFoundColumns(char *p, uint64_t inode, uint64_t generation, int snapId) {
    p = PutInodeColumns(p, inode, snapId);
    *p++ = '0';
    *p++ = 'x';
    p = PutHex(p, static_cast<uint32_t>(generation));
    *p++ = '\t';
    return p;
}

OutputStream::OutputStream(int fd, char *buffer, size_t capacity)
    : fd_(fd), capacity_(capacity), buf_(buffer) {}

int OutputStream::WriteAll(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int OutputStream::Flush() {
    const size_t n = used_;
    used_ = 0;
    return WriteAll(buf_, n);
}

int OutputStream::Append(std::initializer_list<std::string_view> parts) {
    size_t total = 0;
    for (const auto &part : parts) total += part.size();
    if (total > capacity_ - used_) {
        if (int rc = Flush()) return rc;
    }
    if (total <= capacity_) {
        for (const auto &part : parts) {
            if (part.empty()) continue;
            std::memcpy(buf_ + used_, part.data(), part.size());
            used_ += part.size();
        }
        return 0;
    }
    // Longer than the whole buffer (very deep paths): straight out, in order.
    for (const auto &part : parts) {
        if (int rc = WriteAll(part.data(), part.size())) return rc;
    }
    return 0;
}

OutputStream &Stdout() {
    static char buffer[1 << 16];
    static OutputStream out(STDOUT_FILENO, buffer, sizeof buffer);
    return out;
}

OutputStream &Stderr() {
    static char buffer[1 << 16];
    static OutputStream err(STDERR_FILENO, buffer, sizeof buffer);
    return err;
}

void (*BeforeExitP)(int status) = nullptr;

void Complain(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Formatted on the stack: a diagnostic must get out even when memory
    // has run out.
    char line[1024];
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    pthread_mutex_lock(&StderrMutex);
    OutputStream &err = Stderr();
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
        err.Append({std::string_view(line, static_cast<size_t>(n))});
        err.Flush();
    } else {  // a very long path: in pieces, still after what came before
        err.Flush();
        vdprintf(STDERR_FILENO, format, again);
    }
    pthread_mutex_unlock(&StderrMutex);
    va_end(again);
}

void ExitFlushed(int status) {
    // Standard error's buffer first: diagnostics stay ahead of the results
    // that follow them when both streams share a file.  Its lock is never
    // given back: a diagnostic under way is finished first, and no later
    // one can write past the end.
    pthread_mutex_lock(&StderrMutex);
    fflush(stderr);
    Stderr().Flush();
    Stdout().Flush();
    fflush(stdout);
    if (BeforeExitP != nullptr) BeforeExitP(status);
    _exit(status);
}
