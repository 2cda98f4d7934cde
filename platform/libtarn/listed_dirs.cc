#include "listed_dirs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>

#include <mutex>
#include <utility>

#include "dir_ancestry.h"

namespace tarn::platform {

namespace {

// Fibonacci hashing spreads the dense inode numbers of one disk.
size_t Hash(uint64_t ino, unsigned bits) {
    return static_cast<size_t>((ino * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

ListedDirs::ListedDirs()
    // calloc maps fresh zero pages: the table costs memory only where used.
    : slots_(static_cast<uint64_t *>(calloc(size_t{1} << kSlotBits, sizeof(uint64_t))), &free),
      names_(std::make_unique<NameRecord[]>(size_t{1} << kNameBits)) {}

uint64_t *ListedDirs::Slot(uint64_t ino) const {
    return slots_.get() + Hash(ino, kSlotBits);
}

std::shared_ptr<SharedDir> ListedDirs::Clear(NameRecord &r) {
    if (r.parent && --r.parent->records == 0) --parents_;
    r.ino = 0;
    r.name.clear();
    return std::move(r.parent);
}

void ListedDirs::Note(uint64_t ino, const std::shared_ptr<SharedDir> &parent, const char *name) {
    if (ino == 0) return;
    uint64_t evicted = 0;
    const bool kept = parent && KeepName(ino, parent, name, &evicted);
    if (!slots_) return;
    // A directory whose name record another pushed out is still vouched for
    // by its number.
    if (evicted != 0 && evicted != ino) __atomic_store_n(Slot(evicted), evicted, __ATOMIC_RELAXED);
    if (!kept) {
        __atomic_store_n(Slot(ino), ino, __ATOMIC_RELAXED);
    } else if (__atomic_load_n(Slot(ino), __ATOMIC_RELAXED) == ino) {
        // The name record vouches for the directory: an older number in its
        // slot must not vouch for a second open.
        __atomic_store_n(Slot(ino), 0, __ATOMIC_RELAXED);
    }
}

bool ListedDirs::KeepName(uint64_t ino, const std::shared_ptr<SharedDir> &parent, const char *name,
                          uint64_t *evicted) {
    // Declared before the lock: the last reference to a parent closes its
    // descriptor, which is not done under the lock.
    std::shared_ptr<SharedDir> dropped;
    std::lock_guard<AdaptiveMutex> lock(mu_);
    NameRecord &r = names_[Hash(ino, kNameBits)];
    *evicted = r.ino;
    dropped = Clear(r);
    if (parent->records == 0) {
        if (parents_ >= kMaxParents) return false;
        ++parents_;
    }
    ++parent->records;
    r.ino = ino;
    r.parent = parent;
    r.name = name;
    return true;
}

bool ListedDirs::Take(uint64_t ino) {
    if (!slots_ || ino == 0) return false;
    uint64_t expected = ino;
    return __atomic_compare_exchange_n(Slot(ino), &expected, 0, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

UniqueFd ListedDirs::OpenByName(uint64_t ino, bool *listed) {
    std::shared_ptr<SharedDir> parent;
    std::string name;
    {
        std::lock_guard<AdaptiveMutex> lock(mu_);
        NameRecord &r = names_[Hash(ino, kNameBits)];
        if (r.ino != ino || ino == 0) {
            *listed = false;
            return UniqueFd();
        }
        name = std::move(r.name);
        parent = Clear(r);
    }
    *listed = true;
    return OpenAt2(parent->fd.get(), name.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
}

}  // namespace tarn::platform
