#include "inode_set.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "output.h"
#include "portability/wrappers.h"

int64_t numInodes = 0;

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

// A sorted array of unique numbers in a mapping of its own, grown with
// mremap; pages beyond what was written are never touched.
template <class T>
struct Run {
    T *data = nullptr;
    int64_t size = 0;
    int64_t cap = 0;
};

// Numbers whose high halves are among few values (every inode number of a
// file system below four billion, say) are kept as their low halves, one
// run per high half: half the memory, and half the bytes a merge or a
// search moves.  Numbers spread over more high halves than kMaxGroups are
// kept whole in Wide; a set moves there once, and for good, when a merge
// would need a group more.
struct Group {
    uint32_t high;
    Run<uint32_t> lows;
    int64_t base;  // slot of its first number, once sealed
};
constexpr size_t kMaxGroups = 64;
std::vector<Group> Groups;  // ascending by high half
bool IsWide = false;
Run<uint64_t> Wide;

// Numbers added since the last merge, unsorted.
Run<uint64_t> Pending;

// Bit arrays from calloc: all clear, and no exception when memory is short.
struct FreeWords {
    void operator()(uint64_t *p) const { free(p); }
};
using Bits = std::unique_ptr<uint64_t[], FreeWords>;

Bits ClearBits(size_t words) {
    return Bits(static_cast<uint64_t *>(calloc(words, sizeof(uint64_t))));
}

// One found bit per slot.
Bits SeenBits;

// The pending batch holds a share of the sorted numbers (at least
// kMinPending): merging costs a pass over the sorted numbers, so the batch
// grows with them.  A third while the numbers are kept as low halves (under
// three bytes per number at the peak, and a third of the merging a sixteenth
// would take), a sixteenth once they are kept whole (half a byte).
constexpr int64_t kMinPending = 1 << 16;
constexpr int64_t kNarrowPendingShare = 3;
constexpr int64_t kWidePendingShare = 16;

// A bit per hash of a wanted number, built when the set is sealed: most
// entries of a walk are not wanted, and one bit test in a small table turns
// them away before the binary search.  Only for sets of up to kMaxFiltered
// numbers (16 to 64 bits per number, a power of two); larger sets go
// straight to the search.
constexpr int64_t kMaxFiltered = 1 << 18;
Bits Filter;
int FilterWordShift = 64;

// A number's bit: its word by a hash of the number without its low six
// bits, its place in the word by those bits.  The entries of one directory
// tend to have neighbouring numbers, so a walk's tests fall on few words of
// the table at a time, which stay in the cache; the hash keeps numbers a
// power of two apart (file systems lay out their inodes in groups of such a
// size) off the same words.
uint64_t FilterBit(uint64_t number) {
    const uint64_t word = ((number >> 6) * 0x9E3779B97F4A7C15ULL) >> FilterWordShift;
    return word << 6 | (number & 63);
}

int64_t Capacity() {
    int64_t cap = Wide.cap;
    for (const Group &g : Groups) cap += g.lows.cap;
    return cap;
}

[[noreturn]] void TooMany() {
    fprintf(stderr, "Too many inodes (%lld)\n", static_cast<long long>(Capacity()));
    ExitFlushed(1);
}

// Gives the run room for `need` numbers: an eighth more than asked, at
// least kFirstCapacity.  The pages are only touched as they are written.
template <class T>
void Reserve(Run<T> &r, int64_t need) {
    if (need <= r.cap) return;
    const int64_t cap = std::max(need + need / 8, kFirstCapacity);
    const size_t bytes = static_cast<size_t>(cap) * sizeof(T);
    void *p = r.data == nullptr
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(r.data, static_cast<size_t>(r.cap) * sizeof(T), bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) TooMany();
    r.data = static_cast<T *>(p);
    r.cap = cap;
}

template <class T>
void Release(Run<T> &r) {
    if (r.data != nullptr) munmap(r.data, static_cast<size_t>(r.cap) * sizeof(T));
    r = Run<T>();
}

void InsertionSort(uint64_t *a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const uint64_t v = a[i];
        size_t j = i;
        for (; j > 0 && a[j - 1] > v; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// Moves every number of a into the part of its bucket (bucket(v) <
// kBuckets), the parts in bucket order, given how many numbers each bucket
// has: in place, by cycles, each number moved once.
template <size_t kBuckets, class Count, class Bucket>
void DistributeInPlace(uint64_t *a, const Count *count, Bucket bucket) {
    Count head[kBuckets], tail[kBuckets];
    Count sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
        head[b] = sum;
        sum += count[b];
        tail[b] = sum;
    }
    for (size_t b = 0; b < kBuckets; ++b) {
        while (head[b] < tail[b]) {
            uint64_t v = a[head[b]];
            size_t d = bucket(v);
            while (d != b) {
                std::swap(v, a[head[d]++]);
                d = bucket(v);
            }
            a[head[b]++] = v;
        }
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
        DistributeInPlace<256>(
            a, count, [shift](uint64_t v) { return static_cast<size_t>((v >> shift) & 0xFF); });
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

// Merges the sorted unique src[0..u) into the sorted unique r, backwards
// from the end of the merged range, so that no second array is needed; S
// narrows to T (a group's numbers share their high half).  The loop has no
// data-dependent branch; a number present on both sides is written once,
// and the gap such repeats leave below the merged part is closed at the end.
template <class T, class S>
void MergeInto(Run<T> &r, const S *src, int64_t u) {
    Reserve(r, r.size + u);
    T *dst = r.data;
    const int64_t most = r.size + u;
    int64_t i = r.size - 1, j = u - 1, w = most - 1;
    while (i >= 0 && j >= 0) {
        const T a = dst[i], b = static_cast<T>(src[j]);
        dst[w--] = a >= b ? a : b;
        i -= a >= b;
        j -= a <= b;
    }
    while (j >= 0) dst[w--] = static_cast<T>(src[j--]);
    const int64_t gap = w - i;  // numbers that were on both sides
    if (gap > 0) {
        std::memmove(dst + i + 1, dst + w + 1, static_cast<size_t>(most - w - 1) * sizeof(T));
    }
    r.size = most - gap;
}

uint32_t HighHalf(uint64_t number) {
    return static_cast<uint32_t>(number >> 32);
}

// Moves every group into Wide, in order.
void Widen(int64_t room) {
    Reserve(Wide, numInodes + room);
    int64_t k = 0;
    for (Group &g : Groups) {
        const uint64_t high = uint64_t{g.high} << 32;
        for (int64_t i = 0; i < g.lows.size; ++i) Wide.data[k++] = high | g.lows.data[i];
        Release(g.lows);
    }
    Wide.size = k;
    Groups.clear();
    IsWide = true;
}

// The group of a high half: its index, or where it would go.
size_t GroupIndex(uint32_t high) {
    size_t g = 0;
    while (g < Groups.size() && Groups[g].high < high) ++g;
    return g;
}

bool HasGroup(uint32_t high) {
    const size_t g = GroupIndex(high);
    return g < Groups.size() && Groups[g].high == high;
}

// Merges the sorted unique src[0..u), numbers of high half `high` (or their
// low halves), into the group of that high half, made when there is none.
template <class S>
void MergeIntoGroup(uint32_t high, const S *src, int64_t u) {
    const size_t g = GroupIndex(high);
    if (g == Groups.size() || Groups[g].high != high)
        Groups.insert(Groups.begin() + static_cast<std::ptrdiff_t>(g), Group{high, {}, 0});
    Run<uint32_t> &lows = Groups[g].lows;
    numInodes -= lows.size;
    MergeInto(lows, src, u);
    numInodes += lows.size;
}

// Sorts a[0..n) with least-significant-digit radix passes (11, 11 and 10
// bits; a pass whose digit is the same everywhere is skipped) through
// tmp[0..n), drops repeats, and leaves the result at the start of a;
// returns the count left.
int64_t SortUniqueLows(uint32_t *a, uint32_t *tmp, int64_t n) {
    if (n < 2) return n;
    constexpr int kDigits = 3;
    constexpr int kShift[kDigits] = {0, 11, 22};
    constexpr uint32_t kBuckets = 1 << 11;
    // One histogram per digit; static (loading runs on one thread) so that
    // a process short of memory meets no allocation here.
    static int64_t count[kDigits * kBuckets];
    std::fill(std::begin(count), std::end(count), 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t x = a[i];
        ++count[x & (kBuckets - 1)];
        ++count[kBuckets + ((x >> 11) & (kBuckets - 1))];
        ++count[2 * kBuckets + (x >> 22)];
    }
    uint32_t *src = a, *dst = tmp;
    for (int d = 0; d < kDigits; ++d) {
        int64_t *c = count + d * kBuckets;
        const int shift = kShift[d];
        if (c[(src[0] >> shift) & (kBuckets - 1)] == n) continue;
        int64_t sum = 0;
        for (uint32_t b = 0; b < kBuckets; ++b) {
            const int64_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t x = src[i];
            dst[c[(x >> shift) & (kBuckets - 1)]++] = x;
        }
        std::swap(src, dst);
    }
    // Repeats dropped on the way back to a (in place when already there).
    int64_t k = 1;
    a[0] = src[0];
    for (int64_t i = 1; i < n; ++i) {
        a[k] = src[i];
        k += src[i] != a[k - 1];
    }
    return k;
}

// Merges pending numbers p[0..n), which are kept as low halves, into their
// groups; false, with nothing done, when their high halves span kMaxGroups
// values or more or would need more than kMaxGroups groups.  Sorted by
// group in place, then each group's part is narrowed in place to its low
// halves, which takes half of the part's bytes and leaves the other half
// as the radix sort's scratch: no memory beyond the pending batch.
bool MergeNarrow(uint64_t *p, int64_t n) {
    if (n == 0) return true;
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int64_t i = 0; i < n; ++i) {
        lowest = std::min(lowest, HighHalf(p[i]));
        highest = std::max(highest, HighHalf(p[i]));
    }
    if (highest - lowest >= kMaxGroups) return false;
    std::array<int64_t, kMaxGroups> count{};
    for (int64_t i = 0; i < n; ++i) ++count[HighHalf(p[i]) - lowest];
    size_t groups = Groups.size();
    for (uint32_t h = 0; h <= highest - lowest; ++h) {
        if (count[h] > 0 && !HasGroup(lowest + h)) ++groups;
    }
    if (groups > kMaxGroups) return false;

    if (highest != lowest) {
        DistributeInPlace<kMaxGroups>(
            p, count.data(), [lowest](uint64_t v) { return size_t{HighHalf(v) - lowest}; });
    }

    int64_t start = 0;
    for (uint32_t h = 0; h <= highest - lowest; ++h) {
        const int64_t m = count[h];
        if (m == 0) continue;
        // The part's low halves over its first half, forward: each write
        // lands on numbers already read.
        char *bytes = reinterpret_cast<char *>(p + start);
        for (int64_t i = 0; i < m; ++i) {
            uint64_t v;
            std::memcpy(&v, bytes + 8 * i, sizeof v);
            const uint32_t low = static_cast<uint32_t>(v);
            std::memcpy(bytes + 4 * i, &low, sizeof low);
        }
        uint32_t *lows = reinterpret_cast<uint32_t *>(bytes);
        MergeIntoGroup(lowest + h, lows, SortUniqueLows(lows, lows + m, m));
        start += m;
    }
    return true;
}

// Merges the pending numbers into the sorted ones.
void MergePending() {
    if (IsWide || !MergeNarrow(Pending.data, Pending.size)) {
        const int64_t u = SortUnique(Pending.data, Pending.size);
        const uint64_t *p = Pending.data;
        if (!IsWide) {
            size_t groups = Groups.size();
            for (int64_t k = 0; k < u; ++k) {
                if (k > 0 && HighHalf(p[k]) == HighHalf(p[k - 1])) continue;
                if (!HasGroup(HighHalf(p[k]))) ++groups;
            }
            if (groups > kMaxGroups) Widen(u);
        }
        if (IsWide) {
            MergeInto(Wide, p, u);
            numInodes = Wide.size;
        } else {
            for (int64_t k = 0; k < u;) {
                const uint32_t high = HighHalf(p[k]);
                int64_t end = k + 1;
                while (end < u && HighHalf(p[end]) == high) ++end;
                MergeIntoGroup(high, p + k, end - k);
                k = end;
            }
        }
    }
    Pending.size = 0;
    const int64_t share = IsWide ? kWidePendingShare : kNarrowPendingShare;
    Reserve(Pending, std::max(kMinPending, numInodes / share));
}

// Calls fn(slot, number) for every number in ascending order.
template <class Fn>
void ForEachNumber(Fn fn) {
    if (IsWide) {
        for (int64_t i = 0; i < Wide.size; ++i) fn(i, Wide.data[i]);
        return;
    }
    int64_t slot = 0;
    for (const Group &g : Groups) {
        const uint64_t high = uint64_t{g.high} << 32;
        for (int64_t i = 0; i < g.lows.size; ++i) fn(slot++, high | g.lows.data[i]);
    }
}

void BuildFilter() {
    Filter.reset();
    if (numInodes == 0 || numInodes > kMaxFiltered) return;
    // Sixty-four bits a number (about 1.5% of the numbers not wanted get
    // through) while that takes at most half a core's first-level cache
    // (16 KiB), at least sixteen (about 6%).
    int bits = 12;
    while ((int64_t{1} << bits) < numInodes * 16) ++bits;
    while (bits < 17 && (int64_t{1} << bits) < numInodes * 64) ++bits;
    Filter = ClearBits(size_t{1} << (bits - 6));
    if (!Filter) return;  // the search alone still answers
    FilterWordShift = 64 - (bits - 6);
    ForEachNumber([](int64_t, uint64_t number) {
        const uint64_t b = FilterBit(number);
        Filter[b >> 6] |= uint64_t{1} << (b & 63);
    });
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

void SealInodes() {
    if (Pending.size > 0) MergePending();
    Release(Pending);
    int64_t base = 0;
    for (Group &g : Groups) {
        g.base = base;
        base += g.lows.size;
    }
    BuildFilter();
}

int addInum(uint64_t number) {
    if (Pending.size >= Pending.cap) {
        if (Pending.data == nullptr) {
            Reserve(Pending, kMinPending);
        } else {
            MergePending();
        }
    }
    Pending.data[Pending.size++] = number;
    return 0;
}

void ResetInodes() {
    Release(Pending);
    Release(Wide);
    for (Group &g : Groups) Release(g.lows);
    Groups.clear();
    IsWide = false;
    numInodes = 0;
    SeenBits.reset();
    Filter.reset();
}

int AllocInodeSeen() {
    const size_t words = static_cast<size_t>(numInodes / 64 + 1);
    SeenBits = ClearBits(words);
    return SeenBits ? 0 : ENOMEM;
}

void MarkInodeSeen(int64_t slot) {
    SeenBits[slot >> 6] |= uint64_t{1} << (slot & 63);
}

bool InodeSeen(int64_t slot) {
    return (SeenBits[slot >> 6] >> (slot & 63)) & 1;
}

uint64_t InodeAt(int64_t slot) {
    if (IsWide) return Wide.data[slot];
    size_t g = Groups.size() - 1;
    while (Groups[g].base > slot) --g;
    return uint64_t{Groups[g].high} << 32 | Groups[g].lows.data[slot - Groups[g].base];
}

void ForEachNotSeen(void (*fn)(uint64_t number)) {
    ForEachNumber([fn](int64_t slot, uint64_t number) {
        if (!InodeSeen(slot)) fn(number);
    });
}

int testinode(uint64_t number) {
    if (Filter) {
        const uint64_t b = FilterBit(number);
        if (((Filter[b >> 6] >> (b & 63)) & 1) == 0) return -1;
    }
    if (IsWide) {
        const uint64_t *end = Wide.data + Wide.size;
        const uint64_t *it =
            std::lower_bound(static_cast<const uint64_t *>(Wide.data), end, number);
        if (it == end || *it != number) return -1;
        return static_cast<int>(it - Wide.data);
    }
    const uint32_t high = HighHalf(number);
    for (const Group &g : Groups) {
        if (g.high < high) continue;
        if (g.high > high) break;
        const uint32_t low = static_cast<uint32_t>(number);
        const uint32_t *end = g.lows.data + g.lows.size;
        const uint32_t *it = std::lower_bound(static_cast<const uint32_t *>(g.lows.data), end, low);
        if (it == end || *it != low) return -1;
        return static_cast<int>(g.base + (it - g.lows.data));
    }
    return -1;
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
