// The sort and merge kernels of the inode set, against the standard library.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sort_kernels.h"

namespace {

template <class T>
std::vector<T> SortedUnique(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Inputs that take every path of the radix sorts: too short to sort, all
// alike, short enough for the insertion sort, one digit or one high half
// shared by all, repeats, and spread over the whole range.
struct Input {
    const char *name;
    size_t n;
    uint64_t (*number)(std::mt19937_64 &rng, size_t i);
};
const Input kInputs[] = {
    {"empty", 0, [](std::mt19937_64 &, size_t) -> uint64_t { return 0; }},
    {"one", 1, [](std::mt19937_64 &, size_t) -> uint64_t { return 7; }},
    {"all alike", 1000, [](std::mt19937_64 &, size_t) -> uint64_t { return 0xABCDEF12; }},
    {"short", 20, [](std::mt19937_64 &rng, size_t) -> uint64_t { return rng(); }},
    {"descending", 5000,
     [](std::mt19937_64 &, size_t i) -> uint64_t { return 0xFFFFFFFFu - 3 * i; }},
    {"low byte only", 5000, [](std::mt19937_64 &rng, size_t) -> uint64_t { return rng() & 0xFF; }},
    {"top bits only", 5000,
     [](std::mt19937_64 &rng, size_t) -> uint64_t { return (rng() & 0xFF) << 56 | 5; }},
    {"many repeats", 100000,
     [](std::mt19937_64 &rng, size_t) -> uint64_t { return rng() % 1000 * 4099; }},
    {"ten digits", 100000,
     [](std::mt19937_64 &rng, size_t) -> uint64_t { return rng() % 10000000000ULL; }},
    {"whole range", 100000, [](std::mt19937_64 &rng, size_t) -> uint64_t { return rng(); }},
};

std::vector<uint64_t> Make(const Input &in) {
    std::mt19937_64 rng(99);
    std::vector<uint64_t> v(in.n);
    for (size_t i = 0; i < in.n; ++i) v[i] = in.number(rng, i);
    return v;
}

TEST(SortKernels, SortUniqueBothWidths) {
    for (const Input &in : kInputs) {
        SCOPED_TRACE(in.name);
        std::vector<uint64_t> wide = Make(in);
        const std::vector<uint64_t> want = SortedUnique(wide);
        const int64_t k = SortUnique(wide.data(), static_cast<int64_t>(wide.size()));
        wide.resize(static_cast<size_t>(k));
        EXPECT_EQ(wide, want);

        std::vector<uint32_t> lows(in.n), tmp(in.n);
        const std::vector<uint64_t> all = Make(in);
        for (size_t i = 0; i < in.n; ++i) lows[i] = static_cast<uint32_t>(all[i]);
        const std::vector<uint32_t> wantLows = SortedUnique(lows);
        const int64_t kl = SortUniqueLows(lows.data(), tmp.data(), static_cast<int64_t>(in.n));
        lows.resize(static_cast<size_t>(kl));
        EXPECT_EQ(lows, wantLows);
    }
}

TEST(SortKernels, PartitionAndNarrow) {
    std::mt19937_64 rng(5);
    const uint32_t lowest = 1000;
    std::vector<uint64_t> a(20000);
    int64_t count[kMaxHighHalfParts] = {};
    for (uint64_t &v : a) {
        // Every third part stays empty; the last part is the highest allowed.
        uint32_t part = static_cast<uint32_t>(rng() % kMaxHighHalfParts);
        if (part % 3 == 1) part = kMaxHighHalfParts - 1;
        v = uint64_t{lowest + part} << 32 | static_cast<uint32_t>(rng());
        ++count[part];
    }
    std::vector<uint64_t> sortedInput = a;
    std::sort(sortedInput.begin(), sortedInput.end());
    PartitionByHighHalf(a.data(), count, lowest);
    size_t start = 0;
    for (size_t h = 0; h < kMaxHighHalfParts; ++h) {
        const size_t m = static_cast<size_t>(count[h]);
        for (size_t i = start; i < start + m; ++i)
            ASSERT_EQ(HighHalf(a[i]), lowest + h) << "part " << h;
        // Narrowing keeps the part's low halves, in order.
        std::vector<uint32_t> want;
        for (size_t i = start; i < start + m; ++i) want.push_back(static_cast<uint32_t>(a[i]));
        const uint32_t *lows = NarrowToLowHalves(a.data() + start, static_cast<int64_t>(m));
        EXPECT_EQ(std::vector<uint32_t>(lows, lows + m), want) << "part " << h;
        start += m;
    }
    ASSERT_EQ(start, a.size());
}

TEST(SortKernels, MergeFromBack) {
    struct Case {
        const char *name;
        std::vector<uint32_t> dst, src;
    } cases[] = {
        {"both empty", {}, {}},
        {"into empty", {}, {1, 5, 9}},
        {"nothing to add", {1, 5, 9}, {}},
        {"all below", {10, 20}, {1, 2}},
        {"all above", {1, 2}, {10, 20}},
        {"interleaved", {1, 4, 7, 10}, {2, 3, 8, 11}},
        {"same numbers", {3, 6, 9}, {3, 6, 9}},
        {"some shared", {1, 3, 5, 7, 9}, {0, 3, 4, 9, 0xFFFFFFFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> both = c.dst;
        both.insert(both.end(), c.src.begin(), c.src.end());
        const std::vector<uint32_t> want = SortedUnique(both);

        std::vector<uint32_t> dst = c.dst;
        dst.resize(c.dst.size() + c.src.size());
        int64_t k = MergeFromBack(dst.data(), static_cast<int64_t>(c.dst.size()), c.src.data(),
                                  static_cast<int64_t>(c.src.size()));
        EXPECT_EQ(std::vector<uint32_t>(dst.begin(), dst.begin() + k), want);

        // The same numbers under one high half, narrowed into low halves.
        std::vector<uint64_t> highSrc;
        for (uint32_t v : c.src) highSrc.push_back(uint64_t{77} << 32 | v);
        dst = c.dst;
        dst.resize(c.dst.size() + c.src.size());
        k = MergeFromBack(dst.data(), static_cast<int64_t>(c.dst.size()), highSrc.data(),
                          static_cast<int64_t>(highSrc.size()));
        EXPECT_EQ(std::vector<uint32_t>(dst.begin(), dst.begin() + k), want);

        // And whole, shifted up so that the unsigned order shows.
        std::vector<uint64_t> wideDst, wideSrc, wideWant;
        for (uint32_t v : c.dst) wideDst.push_back(uint64_t{v} << 32 | 1);
        for (uint32_t v : c.src) wideSrc.push_back(uint64_t{v} << 32 | 1);
        for (uint32_t v : want) wideWant.push_back(uint64_t{v} << 32 | 1);
        wideDst.resize(c.dst.size() + c.src.size());
        k = MergeFromBack(wideDst.data(), static_cast<int64_t>(c.dst.size()), wideSrc.data(),
                          static_cast<int64_t>(wideSrc.size()));
        EXPECT_EQ(std::vector<uint64_t>(wideDst.begin(), wideDst.begin() + k), wideWant);
    }
}

}  // namespace
