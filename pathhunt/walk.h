// Reading one directory of the walk by its inode number.
//
// read_dir opens the directory through the client library inside the file
// system or snapshot of the starting directory, writes a found line for every
// entry whose inode number is wanted, stats entries under -S, and queues the
// subdirectories.  Paths are built only for output and for -S.  The program
// hands it to the workers as ReadDirP (work_queue.h).
#ifndef PATHHUNT_WALK_H
#define PATHHUNT_WALK_H

#include <cstdint>
#include <string_view>

#include "tarn/libtarn.h"

// Set by the driver: the one wanted number is 0, 1 or 2, which no directory
// lists, so no directory needs reading.
extern bool OnlyUnlistedWanted;

// pathhunt-mpi's split set: takes an entry whose number another process
// holds (true), to be looked up there; false leaves it to this process.
// Null: this process holds every wanted number.
extern bool (*ForwardEntryP)(const tarn_direntx64_t &e, std::string_view dir, std::string_view sep);

// "%10llu\t%10d\t<starting directory><print0>", the found line of the
// starting directory itself: 0 or the error number of the write.
int WriteStartLine(uint64_t inode);

// Reads the directory `path` with inode number `inode` and generation
// `generation`: 0 or an error number.
int read_dir(std::string_view path, uint64_t inode, uint64_t generation);

#endif  // PATHHUNT_WALK_H
