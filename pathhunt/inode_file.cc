#include "inode_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "inode_set.h"
#include "output.h"
#include "portability/wrappers.h"

namespace {

// Longest piece of a line of an inode file, as one read gives it.
constexpr int kPieceSize = 256;

// The "%lld" conversion over any character source with one character of
// look-ahead.  Src offers Peek() (the next character or EOF) and Take().
template <class Src>
bool ScanLongLong(Src &src, long long *value) {
    int c = src.Peek();
    while (c != EOF && std::isspace(c)) {
        src.Take();
        c = src.Peek();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        src.Take();
        c = src.Peek();
    }
    if (c == EOF || !std::isdigit(c)) return false;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; c != EOF && std::isdigit(c); src.Take(), c = src.Peek()) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (overflow) magnitude = limit;
    *value =
        negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

struct TextSource {
    const char *p;
    int Peek() const { return *p ? static_cast<unsigned char>(*p) : EOF; }
    void Take() { ++p; }
};

// Reads a stream character by character; the character that ends a number
// goes back to the stream, as with scanf.
struct StreamSource {
    FILE *f;
    int c = EOF;
    bool have = false;
    int Peek() {
        if (!have) {
            c = getc_unlocked(f);
            have = true;
        }
        return c;
    }
    void Take() { have = false; }
    ~StreamSource() {
        if (have && c != EOF) ungetc(c, f);
    }
};

// The "%lld" conversion of a piece that begins with a digit and is `n`
// characters long.
long long PieceNumber(const char *p, size_t n) {
    // Up to 18 digits cannot overflow; longer numbers take the general path.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < n && i < 18 && static_cast<unsigned>(p[i] - '0') < 10; ++i)
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
    if (i < n && i == 18 && static_cast<unsigned>(p[i] - '0') < 10) {
        char copy[kPieceSize];
        std::memcpy(copy, p, n);
        copy[n] = '\0';
        long long big = 0;
        TextSource src{copy};
        ScanLongLong(src, &big);
        return big;
    }
    return static_cast<long long>(v);
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The value of eight decimal digits, one per byte as 0..9, the first digit
// in the lowest byte.
uint64_t EightDigits(uint64_t v) {
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// The high bit of the bytes of w that are not '0'..'9' (reliable up to the
// lowest such byte, which is all that is asked of it).
uint64_t NonDigits(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    return ((w + 0x46 * kOnes) | (w - 0x30 * kOnes) | w) & (0x80 * kOnes);
}

// The common line of an inode file, one to fifteen digits and a line end,
// read a word at a time from p (16 bytes readable): the line's length with
// its end, and *value; 0 for any other line.
size_t ShortNumberLine(const char *p, uint64_t *value) {
    constexpr uint64_t kZeros = 0x3030303030303030ull;
    uint64_t w0, w1;
    std::memcpy(&w0, p, sizeof w0);
    std::memcpy(&w1, p + 8, sizeof w1);
    const uint64_t m0 = NonDigits(w0), m1 = NonDigits(w1);
    size_t len;
    if (m0 != 0) {
        len = static_cast<size_t>(__builtin_ctzll(m0)) / 8;
    } else if (m1 != 0) {
        len = 8 + static_cast<size_t>(__builtin_ctzll(m1)) / 8;
    } else {
        return 0;
    }
    if (len == 0 || p[len] != '\n') return 0;
    // The digits shifted to the top of their word, zeros (leading digits
    // 0) below them; what lies beyond them shifts out.
    if (len <= 8) {
        *value = EightDigits((w0 - kZeros) << (8 * (8 - len)));
    } else {
        static constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        *value = EightDigits(w0 - kZeros) * kPow10[len - 8] +
                 EightDigits((w1 - kZeros) << (8 * (16 - len)));
    }
    return len + 1;
}
#else
size_t ShortNumberLine(const char *, uint64_t *) {
    return 0;
}
#endif

// Adds every number of an inode file; other pieces are echoed.  A line is
// read as pieces of at most kPieceSize - 1 characters, each ending at its
// line end or at that length, each piece handled as a line.
void ReadInodeFile(int fd) {
    constexpr size_t kChunk = 1 << 16;
    constexpr size_t kMaxPiece = kPieceSize - 1;
    auto buf = std::make_unique<char[]>(kChunk + kPieceSize);
    size_t pos = 0, have = 0;
    bool eof = false;
    for (;;) {
        if (have - pos < kMaxPiece && !eof) {
            std::memmove(buf.get(), buf.get() + pos, have - pos);
            have -= pos;
            pos = 0;
            while (have < kChunk && !eof) {
                const ssize_t got = read(fd, buf.get() + have, kChunk - have);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    eof = true;
                } else {
                    have += static_cast<size_t>(got);
                }
            }
        }
        if (pos == have) return;
        const char *p = buf.get() + pos;
        uint64_t number;
        if (have - pos >= 16) {
            if (const size_t used = ShortNumberLine(p, &number)) {
                addInum(number);
                pos += used;
                continue;
            }
        }
        const size_t avail = std::min(have - pos, kMaxPiece);
        const void *nl = std::memchr(p, '\n', avail);
        const size_t len =
            nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - p) + 1 : avail;
        if (std::isdigit(static_cast<unsigned char>(p[0]))) {
            addInum(static_cast<uint64_t>(PieceNumber(p, len)));
        } else {
            // Echoed as "%s\n" (up to a NUL, as a C string would be): a
            // piece that holds its line end is followed by an empty line.
            // Through the walk's own stream, so that the echo stays ahead
            // of every found line.
            Stdout().Append({std::string_view(p, strnlen(p, len)), "\n"});
        }
        pos += len;
    }
}

}  // namespace

const char *ParseLongLong(const char *p, long long *value) {
    TextSource src{p};
    return ScanLongLong(src, value) ? src.p : nullptr;
}

int getinodes(const char *value) {
    const unsigned char first = static_cast<unsigned char>(value[0]);
    long long v;
    if (std::isdigit(first)) {
        if (ParseLongLong(value, &v)) addInum(static_cast<uint64_t>(v));
        return 0;
    }
    if (first == '-') {
        StreamSource src{stdin};
        while (ScanLongLong(src, &v)) addInum(static_cast<uint64_t>(v));
        return 0;
    }
    FILE *f = nullptr;
    const int rc = plxFopenRc(value, "r", &f, INHERIT_NO);
    if (rc != 0) {
        Stdout().Flush();  // what earlier -i files echoed comes first
        Complain("Error opening %s: %s\n", value, strerror(rc));
        ExitFlushed(1);
    }
    ReadInodeFile(fileno(f));
    fclose(f);
    return 0;
}
