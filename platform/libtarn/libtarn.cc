// The client library's calls for handles and directories by inode number.
#include <errno.h>
#include <string.h>

#include <memory>

#include "entry_point.h"
#include "fs_root.h"
#include "inode_dir.h"
#include "latency_model.h"
#include "tarn/dot_names.h"
#include "tarn/libtarn.h"

using tarn::platform::FailWith;
using tarn::platform::FsRoot;
using tarn::platform::Guarded;
using tarn::platform::Reported;

namespace {

// The call `name`: a new handle of the root that `find` gives (0 or -errno).
template <class Find>
tarn_fssnap_handle_t *NewHandle(const char *name, Find find) {
    tarn_fssnap_handle_t *handle = nullptr;
    const int rc = Guarded(name, [&] {
        std::shared_ptr<FsRoot> root;
        const int found = find(&root);
        if (found < 0) return found;
        auto owned = std::make_unique<tarn_fssnap_handle>();
        owned->root = std::move(root);
        handle = owned.release();  // the caller frees it with tarn_free_fssnaphandle
        return 0;
    });
    return Reported(rc, handle);
}

}  // namespace

extern "C" {

int tarn_lib_init(int flags) {
    return Reported(flags != 0 ? -EINVAL : 0);
}

int tarn_lib_term(int flags) {
    return 0;
}

tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_path(const char *path) {
    return NewHandle("tarn_get_fssnaphandle_by_path", [&](std::shared_ptr<FsRoot> *root) {
        return tarn::platform::RootForPath(path, root);
    });
}

tarn_fssnap_handle_t *tarn_get_fssnaphandle_by_name(const char *fsName, const char *snapName) {
    return NewHandle("tarn_get_fssnaphandle_by_name", [&](std::shared_ptr<FsRoot> *root) {
        return tarn::platform::RootForNames(fsName, nullptr, snapName, root);
    });
}

tarn_fssnap_handle_t *tarn_get_fset_snaphandle_by_name(const char *fsName, const char *fsetName,
                                                       const char *snapName) {
    return NewHandle("tarn_get_fset_snaphandle_by_name", [&](std::shared_ptr<FsRoot> *root) {
        if (!fsetName) return -EINVAL;
        return tarn::platform::RootForNames(fsName, fsetName, snapName, root);
    });
}

uint64_t tarn_get_snapid_from_fssnaphandle64(tarn_fssnap_handle_t *handle) {
    if (!handle) return FailWith(-EINVAL, uint64_t{0});
    return handle->root->snapId;
}

const char *tarn_get_pathname_from_fssnaphandle(tarn_fssnap_handle_t *handle) {
    if (!handle) return FailWith<const char *>(-EINVAL, nullptr);
    return handle->root->rootPath.c_str();
}

void tarn_free_fssnaphandle(tarn_fssnap_handle_t *handle) {
    std::unique_ptr<tarn_fssnap_handle> owned(handle);
}

tarn_ifile_t *tarn_iopen64(tarn_fssnap_handle_t *handle, uint64_t ino, int flags, const void *iattr,
                           const char *symlink) {
    if (!handle) return FailWith<tarn_ifile_t *>(-EINVAL, nullptr);
    tarn_ifile_t *ifile = nullptr;
    const int rc = Guarded("tarn_iopen64", [&] {
        tarn::platform::ModelRoundTrip();
        std::optional<tarn::platform::OpenedDir> dir;
        const int opened = tarn::platform::OpenDirByInode(*handle->root, ino, &dir);
        if (opened < 0) return opened;
        auto owned = std::make_unique<tarn_ifile>(tarn_ifile{handle->root, std::move(*dir)});
        ifile = owned.release();  // the caller closes it with tarn_iclose
        return 0;
    });
    return Reported(rc, ifile);
}

int tarn_ireaddir64(tarn_ifile_t *ifile, const tarn_direntx64_t **entry) {
    if (!ifile || !entry) return FailWith(-EINVAL, -1);
    return Reported(Guarded("tarn_ireaddir64", [&] {
        const int rc = ifile->dir.reader.Next(entry);
        const tarn_direntx64_t *e = rc == 0 ? *entry : nullptr;
        // Every directory delivered is remembered where it was listed, for
        // its open (by name under this directory, while descriptors allow).  The reader never
        // delivers the ".snapshots" a root hides, so no directory outside the tree is remembered
        // here.
        if (e && e->d_type == TARN_DE_DIR && ifile->dir.pathKnown &&
            !tarn::IsDotOrDotDot(e->d_name))
            ifile->root->RememberDir(e->d_ino, tarn::platform::JoinPath(ifile->dir.rel, e->d_name),
                                     ifile->dir.reader.Dir());
        return rc;
    }));
}

int tarn_iclose(tarn_ifile_t *ifile) {
    std::unique_ptr<tarn_ifile> owned(ifile);
    return 0;
}

}  // extern "C"
