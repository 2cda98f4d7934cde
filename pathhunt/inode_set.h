// The set of inode numbers pathhunt looks for.
//
// A sorted array of unsigned 64-bit numbers without duplicates, searched by
// binary search, with one found flag per slot.  The driver fills it before
// the walk and seals it; from then on it never changes, so the workers look
// numbers up without a lock.
//
// Loading collects numbers in a pending batch a sixteenth the size of the
// sorted array; a full batch is radix-sorted in place, its repeats dropped,
// and merged into the array from the back, so millions of numbers load in
// a few passes over memory.  Both live in mappings of their own that grow
// (mremap) without a second copy: the peak memory of loading stays near 8.5
// bytes per distinct number, however often the numbers repeat.
#ifndef PATHHUNT_INODE_SET_H
#define PATHHUNT_INODE_SET_H

#include <cstdint>

extern uint64_t *Inode;           // the numbers; ascending and unique once sealed
extern int64_t numInodes;         // entries in use (complete once sealed)
extern int64_t maxInodes;         // capacity of Inode in entries
extern unsigned char *InodeSeen;  // found flags, numInodes long once allocated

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

// Allocates the found flags, all clear: 0, or ENOMEM.
int AllocInodeSeen();

// The slot of number in Inode, or -1 when it is not in the (sealed) set.
int testinode(uint64_t number);

// Reads one signed decimal number the way "%lld" does: leading white space,
// an optional sign, digits; out-of-range values clamp.  Returns the first
// character after the number, or nullptr (and reads nothing) when there are
// no digits.
const char *ParseLongLong(const char *p, long long *value);

#endif  // PATHHUNT_INODE_SET_H
