// Whole-tree operations of the snapshot commands, done with descriptors
// relative to their parents so that no symbolic link is ever followed, and
// with a bounded number of them open whatever the depth of the tree.
#ifndef TARN_PLATFORM_COMMANDS_TREE_OPS_H
#define TARN_PLATFORM_COMMANDS_TREE_OPS_H

#include <string>

namespace tarn::admin {

// Copies the tree at `from` to the new directory `to`: directories are made
// afresh (mode, owner and times kept), everything else is hard-linked, so it
// keeps its inode number.  An entry named `skip` directly below `from` is
// left out.  False with errno; a partial copy is left for the caller.
bool CopyTreeLinked(const std::string &from, const std::string &to, const std::string &skip);

// Removes the tree at `path` (true when it is gone, also when it was missing).
bool RemoveTree(const std::string &path);

}  // namespace tarn::admin

#endif  // TARN_PLATFORM_COMMANDS_TREE_OPS_H
