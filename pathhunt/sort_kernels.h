// The sort and merge kernels behind the inode set's loading: plain functions
// over arrays of numbers, with no memory of their own.
//
// Loading sorts batches of millions of numbers and merges them into the
// numbers already sorted, so every kernel works in place (or through scratch
// the caller already has) and makes few passes over memory: radix sorts
// rather than comparisons, a merge from the back rather than into a copy.
#ifndef PATHHUNT_SORT_KERNELS_H
#define PATHHUNT_SORT_KERNELS_H

#include <cstddef>
#include <cstdint>

inline uint32_t HighHalf(uint64_t number) {
    return static_cast<uint32_t>(number >> 32);
}

// Sorts a[0..n) ascending in place and drops repeats; returns the count left
// at the start of a.
int64_t SortUnique(uint64_t *a, int64_t n);

// The same for 32-bit numbers, through scratch tmp[0..n) that must not
// overlap a[0..n).
int64_t SortUniqueLows(uint32_t *a, uint32_t *tmp, int64_t n);

// The most parts PartitionByHighHalf makes.
inline constexpr size_t kMaxHighHalfParts = 64;

// Reorders a[0..n) in place into parts by high half, ascending: part h holds
// the count[h] numbers whose high half is lowest + h (h < kMaxHighHalfParts;
// the counts add up to n).  Each number moves once.
void PartitionByHighHalf(uint64_t *a, const int64_t *count, uint32_t lowest);

// Overwrites the first half of the bytes of a[0..n) with the low halves of
// the n numbers, in order, and returns them there; the second half of the
// bytes is left free (the scratch of SortUniqueLows).
uint32_t *NarrowToLowHalves(uint64_t *a, int64_t n);

// Merges the sorted unique src[0..u) into the sorted unique dst[0..n), which
// has room for n + u numbers, and returns the count of the merged unique
// numbers.  The form with 64-bit src into 32-bit dst takes numbers that all
// share one high half and keeps their low halves.
int64_t MergeFromBack(uint64_t *dst, int64_t n, const uint64_t *src, int64_t u);
int64_t MergeFromBack(uint32_t *dst, int64_t n, const uint32_t *src, int64_t u);
int64_t MergeFromBack(uint32_t *dst, int64_t n, const uint64_t *src, int64_t u);

#endif  // PATHHUNT_SORT_KERNELS_H
