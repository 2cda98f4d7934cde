// Whole-tree operations of the snapshot commands, done with descriptors
// relative to their parents so that no symbolic link is ever followed, and
// with a bounded number of them open whatever the depth of the tree.
#ifndef TARN_PLATFORM_COMMANDS_TREE_OPS_H
#define TARN_PLATFORM_COMMANDS_TREE_OPS_H

#include <string>

namespace tarn::admin {

// Copies the tree at `from` to the new directory `toName` in the directory
// open on `toParent`: directories are made afresh (mode, owner and times
// kept), everything else is hard-linked, so it keeps its inode number.  An
// entry named `skip` directly below `from` is left out.  0 or -errno;
// `*made` tells whether `toName` was made here, so that the caller removes a
// partial copy and never a directory that was there before.
int CopyTreeLinked(const std::string &from, int toParent, const std::string &toName,
                   const std::string &skip, bool *made);

// Removes the tree `name` in the directory open on `parent`: 0 when it is
// gone, also when it was missing, else -errno.  A symbolic link named `name`
// is refused (-ELOOP or -ENOTDIR), never followed.
int RemoveTree(int parent, const std::string &name);

}  // namespace tarn::admin

#endif  // TARN_PLATFORM_COMMANDS_TREE_OPS_H
