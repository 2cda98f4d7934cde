// The numbers, ascending and without duplicates, are searched by binary
// search after a one-bit filter.
//
// Loading collects numbers in a pending batch a third the size of the
// sorted numbers (a sixteenth once they are kept whole, below); a full batch
// is sorted, its repeats dropped, and merged into the sorted numbers from the
// back (sort_kernels.h), so millions of numbers load in a few passes over
// memory.  Numbers that share their high 32 bits with few others (the common
// case: file systems number their inodes from 0 up) are stored as their low
// halves; a batch of such numbers is split by high half in place, each part
// narrowed to its low halves over its own first half and radix-sorted
// through its second half.  Everything lives in mappings that grow (mremap)
// without a second copy: the peak memory of loading stays near 7 bytes per
// distinct number, 8.5 when the numbers spread over many high halves,
// however often they repeat.
#include "inode_set.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "output.h"
#include "sort_kernels.h"

int64_t numInodes = 0;

namespace {

// The sorted array holds at least this many numbers; it grows to an eighth
// more than a merge needs.
constexpr int64_t kFirstCapacity = 1024;

// A sorted array of unique numbers in a mapping of its own, grown with
// mremap; pages beyond what was written are never touched.  A sealed set
// may instead lie in memory its caller keeps (borrowed), which is never
// grown or unmapped here.
template <class T>
struct Run {
    T *data = nullptr;
    int64_t size = 0;
    int64_t cap = 0;
    bool borrowed = false;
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
constexpr size_t kMaxGroups = kMaxHighHalfParts;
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

bool InodeSeen(int64_t slot) {
    return (SeenBits[slot >> 6] >> (slot & 63)) & 1;
}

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
    Complain("Too many inodes (%lld)\n", static_cast<long long>(Capacity()));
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
    if (r.data != nullptr && !r.borrowed) munmap(r.data, static_cast<size_t>(r.cap) * sizeof(T));
    r = Run<T>();
}

// Merges the sorted unique src[0..u) into the run, which grows in place.
template <class T, class S>
void MergeInto(Run<T> &r, const S *src, int64_t u) {
    Reserve(r, r.size + u);
    r.size = MergeFromBack(r.data, r.size, src, u);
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

    if (highest != lowest) PartitionByHighHalf(p, count.data(), lowest);

    int64_t start = 0;
    for (uint32_t h = 0; h <= highest - lowest; ++h) {
        const int64_t m = count[h];
        if (m == 0) continue;
        uint32_t *lows = NarrowToLowHalves(p + start, m);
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

}  // namespace

bool (*DivertInumP)(uint64_t number) = nullptr;

int addInum(uint64_t number) {
    if (DivertInumP != nullptr && DivertInumP(number)) return 0;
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

uint64_t InodeAt(int64_t slot) {
    if (IsWide) return Wide.data[slot];
    size_t g = Groups.size() - 1;
    while (Groups[g].base > slot) --g;
    return uint64_t{Groups[g].high} << 32 | Groups[g].lows.data[slot - Groups[g].base];
}

int AllocInodeSeen() {
    const size_t words = static_cast<size_t>(numInodes / 64 + 1);
    SeenBits = ClearBits(words);
    return SeenBits ? 0 : ENOMEM;
}

void MarkInodeSeen(int64_t slot) {
    SeenBits[slot >> 6] |= uint64_t{1} << (slot & 63);
}

int64_t NextNotSeen(int64_t slot) {
    while (slot < numInodes) {
        const uint64_t clear = ~SeenBits[slot >> 6] >> (slot & 63);
        if (clear != 0) return std::min(numInodes, slot + __builtin_ctzll(clear));
        slot = (slot | 63) + 1;
    }
    return numInodes;
}

uint64_t *SeenWords(size_t *words) {
    *words = static_cast<size_t>(numInodes / 64 + 1);
    return SeenBits.get();
}

// The shape: whether the numbers are kept whole, the count of blocks, and
// for each its high half (0 when whole) and its count of numbers.
std::string SealedShape() {
    std::string shape;
    const auto put = [&shape](uint64_t v) {
        shape.append(reinterpret_cast<const char *>(&v), sizeof v);
    };
    put(IsWide ? 1 : 0);
    if (IsWide) {
        put(1);
        put(0);
        put(static_cast<uint64_t>(Wide.size));
        return shape;
    }
    put(Groups.size());
    for (const Group &g : Groups) {
        put(g.high);
        put(static_cast<uint64_t>(g.lows.size));
    }
    return shape;
}

namespace {

// Points the run at n numbers at *at, which the caller keeps, and moves *at
// past them.
template <class T>
void Borrow(Run<T> &r, int64_t n, char **at) {
    r.data = reinterpret_cast<T *>(*at);
    r.size = n;
    r.cap = n;
    r.borrowed = true;
    *at += static_cast<size_t>(n) * sizeof(T);
}

// Copies the run's numbers to *at, releases its own memory and borrows them
// there.  Each piece copied is unmapped at once, so that the two copies
// never stand whole side by side.
template <class T>
void MoveRun(Run<T> &r, char **at) {
    constexpr size_t kPiece = size_t{1} << 20;  // a multiple of the page size
    const int64_t n = r.size;
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    char *from = reinterpret_cast<char *>(r.data);
    for (size_t done = 0; done < bytes; done += kPiece) {
        const size_t piece = std::min(kPiece, bytes - done);
        std::memcpy(*at + done, from + done, piece);
        if (piece == kPiece) munmap(from + done, kPiece);
    }
    Release(r);  // the rest of the mapping
    Borrow(r, n, at);
}

}  // namespace

size_t SealedBytes() {
    size_t bytes = 0;
    ForEachSealedBlock([&bytes](void *, size_t b) { bytes += b; });
    return bytes;
}

void MoveSealedBlocks(char *to) {
    if (IsWide) {
        if (Wide.size > 0) MoveRun(Wide, &to);
        return;
    }
    for (Group &g : Groups) MoveRun(g.lows, &to);
}

int TakeSealedShape(std::string_view shape, char *at) {
    if (shape.size() % sizeof(uint64_t) != 0) return EPROTO;
    std::vector<uint64_t> v(shape.size() / sizeof(uint64_t));
    if (!v.empty()) std::memcpy(v.data(), shape.data(), v.size() * sizeof(uint64_t));
    if (v.size() < 2 || v.size() != 2 + 2 * v[1] || v[0] > 1 || (v[0] == 1 && v[1] != 1) ||
        v[1] > kMaxGroups) {
        return EPROTO;
    }
    ResetInodes();
    IsWide = v[0] == 1;
    for (size_t b = 0; b < v[1]; ++b) {
        const uint64_t high = v[2 + 2 * b], size = v[3 + 2 * b];
        if (size == 0 || size > (uint64_t{1} << 40) || high > UINT32_MAX) return EPROTO;
        const auto n = static_cast<int64_t>(size);
        if (IsWide) {
            if (at != nullptr) {
                Borrow(Wide, n, &at);
            } else {
                Reserve(Wide, n);
                Wide.size = n;
            }
        } else {
            if (b > 0 && Groups.back().high >= high) return EPROTO;
            Groups.push_back(Group{static_cast<uint32_t>(high), {}, 0});
            Run<uint32_t> &lows = Groups.back().lows;
            if (at != nullptr) {
                Borrow(lows, n, &at);
            } else {
                Reserve(lows, n);
                lows.size = n;
            }
        }
        numInodes += n;
    }
    return 0;
}

void inode_set_internal::ForEachSealedBlock(void (*call)(void *fn, void *data, size_t bytes),
                                            void *fn) {
    if (IsWide) {
        if (Wide.size > 0) call(fn, Wide.data, static_cast<size_t>(Wide.size) * sizeof(uint64_t));
        return;
    }
    for (Group &g : Groups) {
        call(fn, g.lows.data, static_cast<size_t>(g.lows.size) * sizeof(uint32_t));
    }
}

void inode_set_internal::ForEachNotSeen(void (*call)(void *fn, uint64_t number), void *fn) {
    ForEachNumber([call, fn](int64_t slot, uint64_t number) {
        if (!InodeSeen(slot)) call(fn, number);
    });
}
