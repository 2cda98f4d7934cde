// ListedDirs: a bounded, lock-free record of the directories a root's
// readers have delivered as entries, so that opening one of them by inode
// number can skip the kernel's name for it.
#ifndef TARN_PLATFORM_LISTED_DIRS_H
#define TARN_PLATFORM_LISTED_DIRS_H

#include <stdint.h>
#include <stdlib.h>

#include <memory>

namespace tarn::platform {

// A direct-mapped table of inode numbers (2^16 slots, 512 KiB, touched only
// where used): a walk holds a few thousand directories listed and not yet
// opened, and a small table stays in the caches; the subdirectories of a
// directory with more than the table holds lose some slots to eviction.  Slots are read and written with relaxed
// atomics: a collision merely evicts an older number, and a lost or evicted
// number only sends the open back to the full check, so no caller's
// correctness depends on what the table holds.
class ListedDirs {
  public:
    ListedDirs();

    // Records a directory delivered as an entry (not "." or "..") of a
    // directory already known to lie in the tree.
    void Note(uint64_t ino);

    // True when `ino` was noted and not taken since; takes it, so that each
    // listing vouches for one open only and a number cannot stay vouched for
    // after the directory is gone and the number reused.
    bool Take(uint64_t ino);

  private:
    static constexpr unsigned kSlotBits = 16;
    uint64_t *Slot(uint64_t ino) const;
    std::unique_ptr<uint64_t, decltype(&free)> slots_;
};

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_LISTED_DIRS_H
