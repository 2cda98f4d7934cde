// The set of inode numbers pathhunt looks for.
//
// The main thread fills the set (addInum) and seals it before the walk; from
// then on its numbers never change, so the workers look them up (testinode)
// without a lock.  Each number of the sealed set has a slot, its rank in
// ascending unsigned order, and a found bit; the driver's final report walks
// the numbers whose bit stayed clear.
#ifndef PATHHUNT_INODE_SET_H
#define PATHHUNT_INODE_SET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

extern int64_t numInodes;  // distinct numbers (complete once sealed)

// Where numbers go that this process does not keep: pathhunt-mpi's split
// set hands every number another process holds to it.  When set and it
// returns true, addInum keeps nothing.
extern bool (*DivertInumP)(uint64_t number);

// Adds a number; one already present is kept once.  Ends the process with
// "Too many inodes (%lld)" and status 1 when the set cannot grow.
int addInum(uint64_t number);

// Sorts the numbers, drops duplicates and builds the lookup's filter.  The
// driver calls it after the last addInum and before the first testinode.
void SealInodes();

// Empties the set and releases its memory, for a fresh load in the same
// process (the benchmarks load many times).
void ResetInodes();

// The slot of a number in the sealed set, or -1 when it is not there.
int testinode(uint64_t number);

// The number at a slot of the sealed set.
uint64_t InodeAt(int64_t slot);

// Allocates the found bits, all clear: 0, or ENOMEM.
int AllocInodeSeen();

// The first slot from `slot` on whose found bit is clear, or numInodes.
int64_t NextNotSeen(int64_t slot);

// Sets the found bit of a slot.  Once workers run, callers hold OutputMutex:
// a bit shares its word with others.
void MarkInodeSeen(int64_t slot);

// The found bits as an array of words (bit i of word i / 64 for slot i),
// for combining those of several processes; *words is set to its length.
uint64_t *SeenWords(size_t *words);

// The sealed set as it lies in memory, for handing it whole to another
// process (pathhunt-mpi): its shape, a few numbers that say how its blocks of
// numbers are laid out, and the blocks themselves, which go as they are.
std::string SealedShape();

// Makes this process's (empty) set one of that shape, after which
// SealInodes makes it usable: 0, or EPROTO for a shape that makes no sense.
// Without `at` its blocks are allocated, to be filled in the order
// ForEachSealedBlock gives them (the process ends as addInum does when they
// cannot be); with it they are the blocks already lying end to end there
// (SealedBytes long), in memory the caller keeps for the set's life.
int TakeSealedShape(std::string_view shape, char *at = nullptr);

// The bytes of the sealed set's blocks laid end to end.
size_t SealedBytes();

// Moves the sealed set's blocks into `to` (SealedBytes long, 8-byte
// aligned), end to end, and releases their own memory: memory the caller
// keeps for the set's life and may share with other processes (those of
// one node, pathhunt-mpi).  Slots, found bits and the filter stay.
void MoveSealedBlocks(char *to);

namespace inode_set_internal {
void ForEachNotSeen(void (*call)(void *fn, uint64_t number), void *fn);
void ForEachSealedBlock(void (*call)(void *fn, void *data, size_t bytes), void *fn);
}  // namespace inode_set_internal

// Calls fn(data, bytes) for every block of numbers of the set, in order.
template <class Fn>
void ForEachSealedBlock(Fn &&fn) {
    using F = std::remove_reference_t<Fn>;
    inode_set_internal::ForEachSealedBlock(
        [](void *f, void *data, size_t bytes) { (*static_cast<F *>(f))(data, bytes); },
        const_cast<void *>(static_cast<const void *>(&fn)));
}

// Calls fn(number) for every number of the sealed set whose found bit is
// clear, in ascending order.
template <class Fn>
void ForEachNotSeen(Fn &&fn) {
    using F = std::remove_reference_t<Fn>;
    inode_set_internal::ForEachNotSeen(
        [](void *f, uint64_t number) { (*static_cast<F *>(f))(number); },
        const_cast<void *>(static_cast<const void *>(&fn)));
}

#endif  // PATHHUNT_INODE_SET_H
