// Reading the inode numbers of one -i value: a number, standard input, or a
// file of numbers one per line, whose other lines are echoed to standard
// output.  Every number read goes into the inode set (inode_set.h).
#ifndef PATHHUNT_INODE_FILE_H
#define PATHHUNT_INODE_FILE_H

// Adds the numbers one -i value stands for: a value beginning with a digit is
// a number; one beginning with "-" reads numbers from standard input; any
// other value names a file of numbers, one per line (other lines are echoed
// to standard output).  Ends the process with status 1 when the file cannot
// be opened.
int getinodes(const char *value);

// Reads one signed decimal number the way "%lld" does: leading white space,
// an optional sign, digits; out-of-range values clamp.  Returns the first
// character after the number, or nullptr (and reads nothing) when there are
// no digits.
const char *ParseLongLong(const char *p, long long *value);

#endif  // PATHHUNT_INODE_FILE_H
