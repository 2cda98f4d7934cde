#include "listed_dirs.h"

namespace tarn::platform {

ListedDirs::ListedDirs()
    // calloc maps fresh zero pages: the table costs memory only where used.
    : slots_(static_cast<uint64_t *>(calloc(size_t{1} << kSlotBits, sizeof(uint64_t))), &free) {}

uint64_t *ListedDirs::Slot(uint64_t ino) const {
    // Fibonacci hashing spreads the dense inode numbers of one disk.
    return slots_.get() + ((ino * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void ListedDirs::Note(uint64_t ino) {
    if (slots_ && ino != 0) __atomic_store_n(Slot(ino), ino, __ATOMIC_RELAXED);
}

bool ListedDirs::Take(uint64_t ino) {
    if (!slots_ || ino == 0) return false;
    uint64_t expected = ino;
    return __atomic_compare_exchange_n(Slot(ino), &expected, 0, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED);
}

}  // namespace tarn::platform
