#include "name_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tarn::daemon {

namespace {

constexpr long kDefaultBufferSize = 0x4000;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// Runs `lookup(buffer, size, &result)` (a getpwnam_r or getgrnam_r call) with a
// buffer that starts at the size sysconf suggests for `size_query` and doubles
// on ERANGE.  The buffer lives only for this call: the caller copies what it
// needs out of `*entry` inside `use`.
template <typename Entry, typename Lookup, typename Use>
LookupResult lookup_growing(int size_query, Lookup lookup, Use use) {
    long size = sysconf(size_query);
    if (size <= 0) size = kDefaultBufferSize;
    Buffer buffer(static_cast<char *>(std::malloc(static_cast<size_t>(size))));
    for (;;) {
        if (!buffer) return LookupResult::kNoMemory;
        Entry entry{};
        Entry *found = nullptr;
        int rc = lookup(&entry, buffer.get(), static_cast<size_t>(size), &found);
        if (rc == ERANGE) {
            size *= 2;
            // realloc keeps the old block on failure; release it then.
            char *grown =
                static_cast<char *>(std::realloc(buffer.get(), static_cast<size_t>(size)));
            if (grown != nullptr) buffer.release();
            buffer.reset(grown);
            continue;
        }
        if (rc != 0) return LookupResult::kError;
        if (found == nullptr) return LookupResult::kNotFound;
        use(*found);
        return LookupResult::kFound;
    }
}

}  // namespace

LookupResult lookup_user(const char *name, uid_t *uid, gid_t *gid) {
    return lookup_growing<passwd>(
        _SC_GETPW_R_SIZE_MAX,
        [name](passwd *entry, char *buf, size_t size, passwd **found) {
            return getpwnam_r(name, entry, buf, size, found);
        },
        [uid, gid](const passwd &entry) {
            *uid = entry.pw_uid;
            *gid = entry.pw_gid;
        });
}

LookupResult lookup_group(const char *name, gid_t *gid) {
    return lookup_growing<group>(
        _SC_GETGR_R_SIZE_MAX,
        [name](group *entry, char *buf, size_t size, group **found) {
            return getgrnam_r(name, entry, buf, size, found);
        },
        [gid](const group &entry) { *gid = entry.gr_gid; });
}

LookupResult lookup_user_groups(const char *name, gid_t gid, std::vector<gid_t> *groups) {
    int count = 16;
    for (;;) {
        groups->resize(static_cast<size_t>(count));
        int got = count;
        if (getgrouplist(name, gid, groups->data(), &got) >= 0) {
            groups->resize(static_cast<size_t>(got));
            return LookupResult::kFound;
        }
        // Too few places: `got` says how many are needed.
        if (got <= count) return LookupResult::kError;
        count = got;
    }
}

}  // namespace tarn::daemon
