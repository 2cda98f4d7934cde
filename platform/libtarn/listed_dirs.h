// ListedDirs: a bounded record of the directories a root's readers have
// delivered as entries, so that opening one of them by inode number can skip
// the kernel's name for it, and most can be opened by their name under the
// directory that listed them.
//
// Opening a directory by file handle makes the kernel find the directory's
// place in the tree itself (".." and a search of the parent for its name)
// whenever its entry is not cached, which doubles the cost of a walk whose
// caches are cold.  Opened by name under its parent's descriptor, it costs
// what any walk by name pays.
#ifndef TARN_PLATFORM_LISTED_DIRS_H
#define TARN_PLATFORM_LISTED_DIRS_H

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "tarn/unique_fd.h"

namespace tarn::platform {

// A mutex that spins a little before it sleeps (glibc's adaptive kind): its
// holders keep it for a few loads and stores, and two cores that meet on it
// would otherwise each time pay the kernel for a sleep and a wake-up.
class AdaptiveMutex {
  public:
    AdaptiveMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_); }
    AdaptiveMutex(const AdaptiveMutex &) = delete;
    AdaptiveMutex &operator=(const AdaptiveMutex &) = delete;

    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_;
};

// A directory's descriptor, shared by its reader and by the records of its
// subdirectories: it stays open while either needs it.
struct SharedDir {
    explicit SharedDir(UniqueFd f) : fd(std::move(f)) {}
    UniqueFd fd;
    int records = 0;  // name records that hold it (under the table's lock)
};

class ListedDirs {
  public:
    ListedDirs();

    // Records directory `ino`, delivered as entry `name` of the directory
    // open in `parent` (not "." or ".."), which is known to lie in the tree:
    // by its name while few enough parents are held, else by its number; a
    // directory whose name record a later one pushes out keeps its number.
    void Note(uint64_t ino, const std::shared_ptr<SharedDir> &parent, const char *name);

    // True when `ino` was noted by its number and not taken since; takes it,
    // so that each listing vouches for one open only and a number cannot
    // stay vouched for after the directory is gone and the number reused.
    bool Take(uint64_t ino);

    // Opens what the name of noted directory `ino` leads to now, under its
    // parent, without following a link or crossing a mount, and takes its
    // name record; *listed tells whether there was one (the listing vouches
    // for one open, by name or otherwise).  The caller checks that what was
    // opened is still directory `ino` (the name may have been moved or
    // replaced since it was listed).  Invalid when there is no such record
    // (never noted, evicted, or noted by its number) or nothing can be
    // opened under the name.
    UniqueFd OpenByName(uint64_t ino, bool *listed);

  private:
    // The numbers: a direct-mapped table of 2^16 slots (512 KiB, touched only
    // where used), read and written with relaxed atomics.  A collision merely
    // evicts an older number, and a lost or evicted number only sends the
    // open back to the full check, so no caller's correctness depends on it.
    static constexpr unsigned kSlotBits = 16;
    uint64_t *Slot(uint64_t ino) const;
    std::unique_ptr<uint64_t, decltype(&free)> slots_;

    // The names: a smaller direct-mapped table under one lock.  Each record
    // keeps its parent's descriptor open, so at most kMaxParents parents are
    // kept at a time; beyond that only the number is recorded.  A walk
    // holds the parents of the directories it has listed and not yet opened,
    // a few dozen when it goes depth-first.
    static constexpr unsigned kNameBits = 12;
    static constexpr int kMaxParents = 64;
    struct NameRecord {
        uint64_t ino = 0;
        std::shared_ptr<SharedDir> parent;
        std::string name;
    };
    // Empties a record (under mu_); its parent reference is handed back, to
    // be dropped once the lock is released.
    std::shared_ptr<SharedDir> Clear(NameRecord &r);
    // Keeps a name record for `ino`, in place of the record of *evicted (0:
    // none); false when too many parents are held.
    bool KeepName(uint64_t ino, const std::shared_ptr<SharedDir> &parent, const char *name,
                  uint64_t *evicted);
    std::unique_ptr<NameRecord[]> names_;
    // The lock and what it guards on a cache line of their own (the last
    // members: the class's size rounds up to the line): taken for every
    // directory delivered and opened, it must not drag the root's other
    // fields from core to core.
    alignas(64) AdaptiveMutex mu_;
    int parents_ = 0;  // parents held by records (under mu_)
};

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_LISTED_DIRS_H
