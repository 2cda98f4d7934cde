#include "sort_kernels.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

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
// In place, so that sorting a batch adds nothing to loading's peak memory.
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

// The merge of MergeFromBack: S narrows to T.  The loop has no
// data-dependent branch; a number present on both sides is written once, and
// the gap such repeats leave below the merged part is closed at the end.
template <class T, class S>
int64_t Merge(T *dst, int64_t n, const S *src, int64_t u) {
    const int64_t most = n + u;
    int64_t i = n - 1, j = u - 1, w = most - 1;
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
    return most - gap;
}

}  // namespace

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

// Least-significant-digit radix passes (11, 11 and 10 bits; a pass whose
// digit is the same everywhere is skipped) from a to tmp and back; repeats
// are dropped on the last copy into a.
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

void PartitionByHighHalf(uint64_t *a, const int64_t *count, uint32_t lowest) {
    DistributeInPlace<kMaxHighHalfParts>(
        a, count, [lowest](uint64_t v) { return size_t{HighHalf(v) - lowest}; });
}

uint32_t *NarrowToLowHalves(uint64_t *a, int64_t n) {
    // Forward: each write lands on numbers already read.
    char *bytes = reinterpret_cast<char *>(a);
    for (int64_t i = 0; i < n; ++i) {
        uint64_t v;
        std::memcpy(&v, bytes + 8 * i, sizeof v);
        const uint32_t low = static_cast<uint32_t>(v);
        std::memcpy(bytes + 4 * i, &low, sizeof low);
    }
    return reinterpret_cast<uint32_t *>(bytes);
}

int64_t MergeFromBack(uint64_t *dst, int64_t n, const uint64_t *src, int64_t u) {
    return Merge(dst, n, src, u);
}

int64_t MergeFromBack(uint32_t *dst, int64_t n, const uint32_t *src, int64_t u) {
    return Merge(dst, n, src, u);
}

int64_t MergeFromBack(uint32_t *dst, int64_t n, const uint64_t *src, int64_t u) {
    return Merge(dst, n, src, u);
}
