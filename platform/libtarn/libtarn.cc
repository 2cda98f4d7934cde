// The client library's calls for handles and directories by inode number.
#include <errno.h>
#include <string.h>

#include <memory>

#include "fault_model.h"
#include "fs_root.h"
#include "inode_dir.h"
#include "latency_model.h"
#include "no_throw.h"
#include "tarn/dot_names.h"
#include "tarn/libtarn.h"

using tarn::platform::FsRoot;
using tarn::platform::NoInjectedFault;
using tarn::platform::NoThrow;

namespace {

tarn_fssnap_handle_t *NewHandle(std::shared_ptr<FsRoot> root) {
    if (!root) return nullptr;
    auto handle = std::make_unique<tarn_fssnap_handle>();
    handle->root = std::move(root);
    return handle.release();  // the caller frees it with tarn_free_fssnaphandle
}

}  // namespace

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
    if (!NoInjectedFault("tarn_get_fssnaphandle_by_path")) return nullptr;
    return NoThrow<tarn_fssnap_handle_t *>(
        nullptr, [&] { return NewHandle(tarn::platform::RootForPath(path)); });
}

tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_name(const char *fsName, const char *snapName) {
    if (!NoInjectedFault("tarn_get_fssnaphandle_by_name")) return nullptr;
    return NoThrow<tarn_fssnap_handle_t *>(nullptr, [&] {
        return NewHandle(tarn::platform::RootForNames(fsName, nullptr, snapName));
    });
}

tarn_fssnap_handle_t *tarn_get_fset_snaphandle_by_name(const char *fsName, const char *fsetName,
                                                       const char *snapName) {
    if (!NoInjectedFault("tarn_get_fset_snaphandle_by_name")) return nullptr;
    if (!fsetName) {
        errno = EINVAL;
        return nullptr;
    }
    return NoThrow<tarn_fssnap_handle_t *>(nullptr, [&] {
        return NewHandle(tarn::platform::RootForNames(fsName, fsetName, snapName));
    });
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
    std::unique_ptr<tarn_fssnap_handle> owned(handle);
}

tarn_ifile_t *tarn_iopen64(tarn_fssnap_handle_t *handle, uint64_t ino, int flags, const void *iattr,
                           const char *symlink) {
    if (!handle) {
        errno = EINVAL;
        return nullptr;
    }
    if (!NoInjectedFault("tarn_iopen64")) return nullptr;
    tarn::platform::ModelRoundTrip();
    return NoThrow<tarn_ifile_t *>(nullptr, [&]() -> tarn_ifile_t * {
        std::optional<tarn::platform::OpenedDir> dir =
            tarn::platform::OpenDirByInode(*handle->root, ino);
        if (!dir) return nullptr;
        auto ifile = std::make_unique<tarn_ifile>(tarn_ifile{handle->root, std::move(*dir)});
        return ifile.release();  // the caller closes it with tarn_iclose
    });
}

int tarn_ireaddir64(tarn_ifile_t *ifile, const tarn_direntx64_t **entry) {
    if (!ifile || !entry) {
        errno = EINVAL;
        return -1;
    }
    if (!NoInjectedFault("tarn_ireaddir64")) return -1;
    return NoThrow<int>(-1, [&] {
        int rc = ifile->dir.reader.Next(entry);
        const tarn_direntx64_t *e = *entry;
        // Every directory delivered is remembered where it was listed, for
        // its open (by name under this directory, while descriptors allow).  The reader never
        // delivers the ".snapshots" a root hides, so no directory outside the tree is remembered
        // here.
        if (rc == 0 && e && e->d_type == TARN_DE_DIR && ifile->dir.pathKnown &&
            !tarn::IsDotOrDotDot(e->d_name))
            ifile->root->RememberDir(e->d_ino, tarn::platform::JoinPath(ifile->dir.rel, e->d_name),
                                     ifile->dir.reader.Dir());
        return rc;
    });
}

int tarn_iclose(tarn_ifile_t *ifile) {
    std::unique_ptr<tarn_ifile> owned(ifile);
    return 0;
}

}  // extern "C"
