// The set of inode numbers pathhunt looks for.
//
// A sorted array of unsigned 64-bit numbers without duplicates, searched by
// binary search, with one found flag per slot.  The driver fills it before
// the walk and seals it; from then on it never changes, so the workers look
// numbers up without a lock.
//
// Loading appends numbers and sorts (dropping duplicates) only when the
// array is full and when the set is sealed, so that millions of numbers load
// in O(n log n).  The array lives in its own mapping, which grows (mremap)
// without a second copy: the peak memory of loading n numbers stays near 8
// bytes per number, and near 8 per distinct number when most repeat.
#ifndef PATHHUNT_INODE_SET_H
#define PATHHUNT_INODE_SET_H

#include <cstdint>

extern uint64_t *Inode;           // the numbers; ascending and unique once sealed
extern int64_t numInodes;         // entries in use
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

// Sorts the numbers and drops duplicates.  The driver calls it after the
// last addInum and before the first testinode.
void SealInodes();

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
