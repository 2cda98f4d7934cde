// The set of inode numbers pathhunt looks for.
//
// The numbers, ascending and without duplicates, each at a slot (its rank),
// searched by binary search, with one found bit per slot.  The driver fills
// the set before the walk and seals it; from then on the numbers never
// change, so the workers look them up without a lock.
//
// Loading collects numbers in a pending batch a third the size of the
// sorted numbers (a sixteenth once they are kept whole, below); a full batch
// is sorted, its repeats dropped, and merged into the sorted numbers from the
// back, so millions of numbers load in a few passes over memory.  Numbers
// that share their high 32 bits with few others (the common case: file
// systems number their inodes from 0 up) are stored as their low halves; a
// batch of such numbers is split by high half in place, each part narrowed
// to its low halves over its own first half and radix-sorted (least
// significant digit first) through its second half.  Everything lives in
// mappings that grow (mremap) without a second copy: the peak memory of
// loading stays near 7 bytes per distinct number, 8.5 when the numbers
// spread over many high halves, however often they repeat.
#ifndef PATHHUNT_INODE_SET_H
#define PATHHUNT_INODE_SET_H

#include <cstdint>

extern int64_t numInodes;  // distinct numbers (complete once sealed)

// Adds a number; one already present is kept once.  Ends the process with
// "Too many inodes (%lld)" and status 1 when the array cannot grow.
int addInum(uint64_t number);

// Adds the numbers one -i value stands for: a value beginning with a digit is
// a number; one beginning with "-" reads numbers from standard input; any
// other value names a file of numbers, one per line (other lines are echoed
// to standard output).  Ends the process with status 1 when the file cannot
// be opened.
int getinodes(const char *value);

// Sorts the numbers, drops duplicates and builds the lookup's filter.  The
// driver calls it after the last addInum and before the first testinode.
void SealInodes();

// Empties the set and releases its memory, for a fresh load in the same
// process (the benchmarks load many times).
void ResetInodes();

// Allocates the found bits, all clear: 0, or ENOMEM.
int AllocInodeSeen();

// Sets and reads the found bit of a slot.  Once workers run, callers hold
// OutputMutex: a bit shares its word with others.
void MarkInodeSeen(int64_t slot);
bool InodeSeen(int64_t slot);

// The slot of a number in the sealed set, or -1 when it is not there.
int testinode(uint64_t number);

// The number at a slot of the sealed set.
uint64_t InodeAt(int64_t slot);

// Calls fn for every number of the sealed set whose found bit is clear, in
// ascending order.
void ForEachNotSeen(void (*fn)(uint64_t number));

// Reads one signed decimal number the way "%lld" does: leading white space,
// an optional sign, digits; out-of-range values clamp.  Returns the first
// character after the number, or nullptr (and reads nothing) when there are
// no digits.
const char *ParseLongLong(const char *p, long long *value);

#endif  // PATHHUNT_INODE_SET_H
