#include "inode_set.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output.h"
#include "portability/wrappers.h"

uint64_t *Inode = nullptr;
int64_t numInodes = 0;
int64_t maxInodes = 0;
unsigned char *InodeSeen = nullptr;

namespace {

// The sorted array holds at least this many numbers; it grows to an eighth
// more than a merge needs.
constexpr int64_t kFirstCapacity = 1024;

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

// Numbers added since the last merge, unsorted, in a mapping of their own.
uint64_t *Pending = nullptr;
int64_t numPending = 0;
int64_t maxPending = 0;

// The pending batch holds a sixteenth of the sorted numbers (at least
// kMinPending): merging costs a pass over the sorted array, so the batch
// grows with it, and the peak memory stays near 8.5 bytes per distinct
// number.
constexpr int64_t kMinPending = 1 << 16;
constexpr int64_t kPendingShare = 16;

// A bit per hash of a wanted number, built when the set is sealed: most
// entries of a walk are not wanted, and one bit test in a small table turns
// them away before the binary search.  Only for sets of up to kMaxFiltered
// numbers (16 bits per number, a power of two); larger sets go straight to
// the search.
constexpr int64_t kMaxFiltered = 1 << 18;
uint64_t *Filter = nullptr;
int FilterShift = 64;

uint64_t FilterBit(uint64_t number) {
    return (number * 0x9E3779B97F4A7C15ULL) >> FilterShift;
}

void BuildFilter() {
    free(Filter);
    Filter = nullptr;
    if (numInodes == 0 || numInodes > kMaxFiltered) return;
    int bits = 12;
    while ((int64_t{1} << bits) < numInodes * 16) ++bits;
    Filter = static_cast<uint64_t *>(calloc(size_t{1} << (bits - 6), sizeof(uint64_t)));
    if (Filter == nullptr) return;  // the search alone still answers
    FilterShift = 64 - bits;
    for (int64_t i = 0; i < numInodes; ++i) {
        const uint64_t b = FilterBit(Inode[i]);
        Filter[b >> 6] |= uint64_t{1} << (b & 63);
    }
}

[[noreturn]] void TooMany() {
    fprintf(stderr, "Too many inodes (%lld)\n", static_cast<long long>(maxInodes));
    ExitFlushed(1);
}

// Makes a mapping of `entries` numbers, or moves `old` (of `oldEntries`)
// into one; the pages are only touched as they are written.
uint64_t *Remap(uint64_t *old, int64_t oldEntries, int64_t entries) {
    const size_t bytes = static_cast<size_t>(entries) * sizeof(uint64_t);
    void *p = old == nullptr
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(old, static_cast<size_t>(oldEntries) * sizeof(uint64_t), bytes,
                           MREMAP_MAYMOVE);
    if (p == MAP_FAILED) TooMany();
    return static_cast<uint64_t *>(p);
}

void InsertionSort(uint64_t *a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const uint64_t v = a[i];
        size_t j = i;
        for (; j > 0 && a[j - 1] > v; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// In-place most-significant-digit radix sort on the eight bits at `shift`
// and everything below them; the bits above are equal across a[0..n).
void RadixSort(uint64_t *a, size_t n, int shift) {
    while (n > 32) {
        size_t count[256] = {};
        for (size_t i = 0; i < n; ++i) ++count[(a[i] >> shift) & 0xFF];
        if (count[(a[0] >> shift) & 0xFF] == n) {  // one bucket: next digit
            if (shift == 0) return;
            shift = std::max(shift - 8, 0);
            continue;
        }
        size_t head[256], tail[256];
        size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            head[b] = sum;
            sum += count[b];
            tail[b] = sum;
        }
        // Cycle every number into its bucket.
        for (int b = 0; b < 256; ++b) {
            while (head[b] < tail[b]) {
                uint64_t v = a[head[b]];
                unsigned d = (v >> shift) & 0xFF;
                while (d != static_cast<unsigned>(b)) {
                    std::swap(v, a[head[d]++]);
                    d = (v >> shift) & 0xFF;
                }
                a[head[b]++] = v;
            }
        }
        if (shift == 0) return;
        const int next = std::max(shift - 8, 0);
        size_t start = 0;
        for (int b = 0; b < 256; ++b) {
            if (count[b] > 1) RadixSort(a + start, count[b], next);
            start += count[b];
        }
        return;
    }
    InsertionSort(a, n);
}

// Sorts a[0..n) and drops repeats; returns the count left.
int64_t SortUnique(uint64_t *a, int64_t n) {
    if (n < 2) return n;
    uint64_t all = 0, any = 0;
    all = ~all;
    for (int64_t i = 0; i < n; ++i) {
        all &= a[i];
        any |= a[i];
    }
    const uint64_t differ = all ^ any;  // the bits that are not the same everywhere
    if (differ == 0) return 1;
    const int top = 63 - __builtin_clzll(differ);
    RadixSort(a, static_cast<size_t>(n), std::max(top - 7, 0));
    return std::unique(a, a + n) - a;
}

// Merges the pending numbers into the sorted array, backwards from the end
// of the merged range, so that no second array is needed.  The loop has no
// data-dependent branch; a number present on both sides is written once,
// and the gap such repeats leave below the merged part is closed at the end.
void MergePending() {
    const int64_t u = SortUnique(Pending, numPending);
    numPending = 0;
    const int64_t most = numInodes + u;
    if (most > maxInodes) {
        const int64_t cap = std::max(most + most / 8, kFirstCapacity);
        Inode = Remap(Inode, maxInodes, cap);
        maxInodes = cap;
    }
    int64_t i = numInodes - 1, j = u - 1, w = most - 1;
    while (i >= 0 && j >= 0) {
        const uint64_t a = Inode[i], b = Pending[j];
        Inode[w--] = a >= b ? a : b;
        i -= a >= b;
        j -= a <= b;
    }
    while (j >= 0) Inode[w--] = Pending[j--];
    const int64_t gap = w - i;  // numbers that were on both sides
    if (gap > 0) {
        std::memmove(Inode + i + 1, Inode + w + 1,
                     static_cast<size_t>(most - w - 1) * sizeof(uint64_t));
    }
    numInodes = most - gap;
    const int64_t want = std::max(kMinPending, numInodes / kPendingShare);
    if (want > maxPending) {
        Pending = Remap(Pending, maxPending, want);
        maxPending = want;
    }
}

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

void SealInodes() {
    if (numPending > 0) MergePending();
    if (Pending != nullptr) {
        munmap(Pending, static_cast<size_t>(maxPending) * sizeof(uint64_t));
        Pending = nullptr;
        maxPending = 0;
    }
    BuildFilter();
}

int addInum(uint64_t number) {
    if (numPending >= maxPending) {
        if (Pending == nullptr) {
            Pending = Remap(nullptr, 0, kMinPending);
            maxPending = kMinPending;
        } else {
            MergePending();
        }
    }
    Pending[numPending++] = number;
    return 0;
}

void ResetInodes() {
    SealInodes();
    if (Inode != nullptr) munmap(Inode, static_cast<size_t>(maxInodes) * sizeof(uint64_t));
    Inode = nullptr;
    numInodes = maxInodes = 0;
    free(InodeSeen);
    InodeSeen = nullptr;
    BuildFilter();
}

int AllocInodeSeen() {
    InodeSeen = static_cast<unsigned char *>(
        calloc(static_cast<size_t>(std::max<int64_t>(numInodes, 1)), 1));
    return InodeSeen == nullptr ? ENOMEM : 0;
}

int testinode(uint64_t number) {
    if (Filter != nullptr) {
        const uint64_t b = FilterBit(number);
        if (((Filter[b >> 6] >> (b & 63)) & 1) == 0) return -1;
    }
    const uint64_t *end = Inode + numInodes;
    const uint64_t *it = std::lower_bound(static_cast<const uint64_t *>(Inode), end, number);
    if (it == end || *it != number) return -1;
    return static_cast<int>(it - Inode);
}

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
        fprintf(stderr, "Error opening %s: %s\n", value, strerror(rc));
        ExitFlushed(1);
    }
    ReadInodeFile(fileno(f));
    fclose(f);
    return 0;
}
