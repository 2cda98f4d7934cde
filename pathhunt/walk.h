// Reading one directory of the walk by its inode number.
//
// read_dir (declared with the work queue, which calls it) opens the
// directory through the client library inside the file system or snapshot
// of the starting directory, writes a found line for every entry whose
// inode number is wanted, stats entries under -S, and queues the
// subdirectories.  Paths are built only for output and for -S.
#ifndef PATHHUNT_WALK_H
#define PATHHUNT_WALK_H

#include "work_queue.h"

#endif  // PATHHUNT_WALK_H
