// Test helpers: a small tree with the awkward kinds of entries, the view of
// it that find(1) prints, and the same view read through the library by
// inode number.
#ifndef TARN_PLATFORM_TESTS_TREE_FIXTURE_H
#define TARN_PLATFORM_TESTS_TREE_FIXTURE_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>

#include "tarn/libtarn.h"

namespace tarn::testing {

// "inode type path" lines; type is find's %y letter (d, f, l, p, ...).
using TreeView = std::set<std::string>;

// Makes under `dir`: nested directories, a hard link, symbolic links (to a
// file, to a directory, dangling), a fifo, a 255-byte name, names of every
// length and a name with a blank.  Returns false (with a test failure) when
// something cannot be made.
bool MakeFixtureTree(const std::string &dir);

// Makes below `dir` a chain of `levels` nested directories with 8-character
// names, so that deep paths grow far past what one system call takes, with a
// file and an empty directory beside every hundredth level.  Returns the
// inode number of the deepest directory (0, with a test failure, when
// something cannot be made).
uint64_t MakeDeepChain(const std::string &dir, int levels);

// What `find dir -printf '%i %y %p\0'` prints, one element per entry.
TreeView FindView(const std::string &dir);

// The same view, read with tarn_iopen64 / tarn_ireaddir64 from the inode of
// `dir`, one fresh handle per directory as the path finder takes them.
// Errors are returned in `error` ("" when none).
TreeView LibraryView(const std::string &dir, std::string *error);

// Runs a shell command; its standard output.
std::string RunShell(const std::string &command);

// Runs a shell command; its exit status, and its standard output in `out`.
int RunShellStatus(const std::string &command, std::string *out);

// The inode number of a path (symbolic links followed).
uint64_t InodeOf(const std::string &path);

}  // namespace tarn::testing

#endif  // TARN_PLATFORM_TESTS_TREE_FIXTURE_H
