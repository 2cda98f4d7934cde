// The client library's calls for handles and directories by inode number.
#include <errno.h>
#include <string.h>

#include <memory>

#include "fs_root.h"
#include "inode_dir.h"
#include "latency_model.h"
#include "tarn/dot_names.h"
#include "tarn/libtarn.h"

using tarn::platform::FsRoot;

namespace {

tarn_fssnap_handle_t *NewHandle(std::shared_ptr<FsRoot> root) {
    if (!root) return nullptr;
    auto handle = std::make_unique<tarn_fssnap_handle>();
    handle->root = std::move(root);
    return handle.release();  // the caller frees it with tarn_free_fssnaphandle
}

// The last handle this thread released, still holding its root, for the
// thread's next handle of the same root: a walk that takes a handle for
// every directory then leaves the root's shared count alone.
thread_local std::unique_ptr<tarn_fssnap_handle> spareHandle;

}  // namespace

void ReleaseHandle(tarn_fssnap_handle *handle) {
    if (handle->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    handle->users.store(1, std::memory_order_relaxed);
    spareHandle.reset(handle);  // the newest is the likeliest to be asked for again
}

extern "C" {

int tarn_lib_init(int flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int tarn_lib_term(int flags) {
    return 0;
}

tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_path(const char *path) {
    if (spareHandle && tarn::platform::IsRecentRoot(path, spareHandle->root.get()))
        return spareHandle.release();
    return NewHandle(tarn::platform::RootForPath(path));
}

tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_name(const char *fsName, const char *snapName) {
    return NewHandle(tarn::platform::RootForNames(fsName, nullptr, snapName));
}

tarn_fssnap_handle_t *tarn_get_fset_snaphandle_by_name(const char *fsName, const char *fsetName,
                                                       const char *snapName) {
    if (!fsetName) {
        errno = EINVAL;
        return nullptr;
    }
    return NewHandle(tarn::platform::RootForNames(fsName, fsetName, snapName));
}

uint64_t tarn_get_snapid_from_fssnaphandle64(tarn_fssnap_handle_t *handle) {
    if (!handle) {
        errno = EINVAL;
        return 0;
    }
    return handle->root->snapId;
}

const char *tarn_get_pathname_from_fssnaphandle(tarn_fssnap_handle_t *handle) {
    if (!handle) {
        errno = EINVAL;
        return nullptr;
    }
    return handle->root->rootPath.c_str();
}

void tarn_free_fssnaphandle(tarn_fssnap_handle_t *handle) {
    if (handle) ReleaseHandle(handle);
}

tarn_ifile_t *tarn_iopen64(tarn_fssnap_handle_t *handle, uint64_t ino, int flags, const void *iattr,
                           const char *symlink) {
    if (!handle) {
        errno = EINVAL;
        return nullptr;
    }
    tarn::platform::ModelRoundTrip();
    FsRoot &root = *handle->root;
    std::string rel;
    bool byPath = false;
    std::optional<tarn::platform::DirReader> reader =
        tarn::platform::OpenDirByInode(root, ino, &rel, &byPath);
    if (!reader) return nullptr;
    auto ifile = std::make_unique<tarn_ifile>(handle, std::move(*reader), byPath, std::move(rel));
    return ifile.release();  // the caller closes it with tarn_iclose
}

int tarn_ireaddir64(tarn_ifile_t *ifile, const tarn_direntx64_t **entry) {
    if (!ifile || !entry) {
        errno = EINVAL;
        return -1;
    }
    int rc = ifile->reader.Next(entry);
    const tarn_direntx64_t *e = *entry;
    if (rc == 0 && e && e->d_type == TARN_DE_DIR && !tarn::IsDotOrDotDot(e->d_name)) {
        // The reader never delivers the ".snapshots" a root hides, so no
        // directory outside the tree is remembered here.
        if (ifile->byPath)
            ifile->root().RememberDir(e->d_ino, tarn::platform::JoinPath(ifile->rel, e->d_name));
        else
            ifile->root().listedDirs.Note(e->d_ino, ifile->reader.Dir(), e->d_name);
    }
    return rc;
}

int tarn_iclose(tarn_ifile_t *ifile) {
    std::unique_ptr<tarn_ifile> owned(ifile);
    return 0;
}

}  // extern "C"
