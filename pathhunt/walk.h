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

// Reads the directory `path` with inode number `inode` and generation
// `generation`: 0 or an error number.
int read_dir(std::string_view path, uint64_t inode, uint64_t generation);

#endif  // PATHHUNT_WALK_H
