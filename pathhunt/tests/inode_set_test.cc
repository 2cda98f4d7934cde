// The inode set: loading, lookup and the found bits.  The only tests of this
// program that touch the process-wide set.
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inode_set.h"

namespace {

// Numbers are kept as low halves while they share few high halves and whole
// once they spread; the loads below stay in the first form, stay in the
// second from the start, and move from one to the other half-way.
TEST(InodeSet, BulkLoadSortsUnsignedAndDropsDuplicates) {
    struct Load {
        const char *name;
        uint64_t (*number)(std::mt19937_64 &rng, int i);
    };
    const Load loads[] = {
        {"few high halves",
         [](std::mt19937_64 &rng, int) -> uint64_t { return rng() % 10000000000ULL; }},
        {"spread from the start",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return i % 3 == 0 ? rng() : rng() % 100000;
         }},
        {"many high halves close together",
         [](std::mt19937_64 &rng, int) -> uint64_t {
             return (rng() % 40) << 32 | (rng() % 100000);
         }},
        {"close high halves, more of them than are kept as low halves",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return static_cast<uint64_t>(i / 3000) << 32 | (rng() % 100000);
         }},
        {"spread half-way",
         [](std::mt19937_64 &rng, int i) -> uint64_t {
             return i < 150000 ? rng() % 200000 : (i % 2 ? rng() : rng() % 200000);
         }},
    };
    for (const Load &load : loads) {
        SCOPED_TRACE(load.name);
        ResetInodes();
        std::mt19937_64 rng(12345);
        std::set<uint64_t> reference;
        for (int i = 0; i < 300000; ++i) {
            const uint64_t v = load.number(rng, i);
            addInum(v);
            reference.insert(v);
        }
        // The edges of the unsigned range and of a high half, each twice.
        for (uint64_t v : {uint64_t{0}, uint64_t{UINT32_MAX}, uint64_t{1} << 32, UINT64_MAX,
                           UINT64_MAX - 4, uint64_t{INT64_MAX}}) {
            addInum(v);
            addInum(v);
            reference.insert(v);
        }
        SealInodes();
        ASSERT_EQ(numInodes, static_cast<int64_t>(reference.size()));
        int64_t i = 0;
        for (uint64_t v : reference) {
            ASSERT_EQ(InodeAt(i), v);
            ASSERT_EQ(testinode(v), i);
            ++i;
        }
        for (uint64_t v : {uint64_t{100000} + (uint64_t{7} << 32), uint64_t{UINT32_MAX} - 1}) {
            EXPECT_EQ(testinode(v), reference.count(v)
                                        ? std::distance(reference.begin(), reference.find(v))
                                        : -1);
        }

        // Handed over whole, as pathhunt-mpi's process 0 hands it to the
        // others: the same numbers in the same slots.
        const std::string shape = SealedShape();
        std::string blocks;
        ForEachSealedBlock([&blocks](void *data, size_t bytes) {
            blocks.append(static_cast<char *>(data), bytes);
        });
        ResetInodes();
        ASSERT_EQ(TakeSealedShape(shape), 0);
        size_t at = 0;
        ForEachSealedBlock([&blocks, &at](void *data, size_t bytes) {
            ASSERT_LE(at + bytes, blocks.size());
            std::memcpy(data, blocks.data() + at, bytes);
            at += bytes;
        });
        EXPECT_EQ(at, blocks.size());
        SealInodes();
        ASSERT_EQ(numInodes, static_cast<int64_t>(reference.size()));
        i = 0;
        for (uint64_t v : reference) {
            ASSERT_EQ(testinode(v), i);
            ++i;
        }
        EXPECT_EQ(testinode(uint64_t{100000} + (uint64_t{7} << 32)),
                  reference.count(uint64_t{100000} + (uint64_t{7} << 32)) ? 0 : -1);

        // The found bits: every third slot marked, the rest reported in order.
        ASSERT_EQ(AllocInodeSeen(), 0);
        int64_t clear = 0;
        ForEachNotSeen([&clear](uint64_t) { ++clear; });
        ASSERT_EQ(clear, numInodes);
        for (i = 0; i < numInodes; i += 3) MarkInodeSeen(i);
        std::vector<uint64_t> notSeen;
        ForEachNotSeen([&notSeen](uint64_t number) { notSeen.push_back(number); });
        std::vector<uint64_t> expected;
        i = 0;
        for (uint64_t v : reference) {
            if (i++ % 3 != 0) expected.push_back(v);
        }
        EXPECT_EQ(notSeen, expected);

        // Moved into memory the caller keeps (pathhunt-mpi's one copy for
        // the processes of a node), found bits and all, then taken from
        // there as another process of the node takes it.
        std::vector<uint64_t> kept(SealedBytes() / sizeof(uint64_t) + 1);
        EXPECT_EQ(SealedBytes(), blocks.size());
        MoveSealedBlocks(reinterpret_cast<char *>(kept.data()));
        notSeen.clear();
        ForEachNotSeen([&notSeen](uint64_t number) { notSeen.push_back(number); });
        EXPECT_EQ(notSeen, expected);
        ResetInodes();  // the memory is the caller's: left as it is
        ASSERT_EQ(TakeSealedShape(shape, reinterpret_cast<char *>(kept.data())), 0);
        SealInodes();
        ASSERT_EQ(numInodes, static_cast<int64_t>(reference.size()));
        i = 0;
        for (uint64_t v : reference) {
            ASSERT_EQ(testinode(v), i);
            ASSERT_EQ(InodeAt(i), v);
            ++i;
        }
        ResetInodes();
    }
    ResetInodes();
}

TEST(InodeSet, EmptyAfterReset) {
    addInum(42);
    SealInodes();
    ResetInodes();
    SealInodes();
    EXPECT_EQ(numInodes, 0);
    for (uint64_t v : {uint64_t{0}, uint64_t{42}, UINT64_MAX}) EXPECT_EQ(testinode(v), -1) << v;
    ASSERT_EQ(AllocInodeSeen(), 0);
    int calls = 0;
    ForEachNotSeen([&calls](uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    ResetInodes();
}

TEST(InodeSet, SealedShapesThatMakeNoSense) {
    const auto shape = [](std::vector<uint64_t> v) {
        return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(uint64_t));
    };
    EXPECT_EQ(TakeSealedShape(shape({0, 0})), 0);
    EXPECT_EQ(numInodes, 0);
    for (const std::string &bad :
         {shape({}), shape({0, 2, 5, 10}), shape({2, 0}), shape({1, 2, 0, 1, 0, 1}),
          shape({0, 2, 7, 10, 5, 10}), shape({0, 1, uint64_t{1} << 32, 10}), shape({0, 1, 3, 0}),
          std::string(20, '\0')}) {
        EXPECT_EQ(TakeSealedShape(bad), EPROTO);
    }
    ResetInodes();
}

}  // namespace
