// Descriptor helpers: opening files and directories by a path or relative to
// a directory, and checking what a name leads to.  Each returns a
// descriptor or 0 on success and the negated error number on failure.
#ifndef TARN_DAEMON_DIR_FD_H
#define TARN_DAEMON_DIR_FD_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tarn::daemon {

// open(2) that never waits: a named pipe without a peer does not block the
// connection process, and a terminal never becomes its controlling terminal.
// The descriptor returned blocks again as an ordinary one does.
int open_at_once(const char *path, int flags, mode_t mode = 0);
// The same for `name` relative to the directory `dirfd` (openat(2)).
int open_at_once(int dirfd, const char *name, int flags, mode_t mode = 0);

// `path` cut at its last "/": the text before it and the name after it.
struct PathParts {
    std::string parent;  // "/a" for "/a/f"; empty when there is none: "/f", "f"
    std::string name;    // "f"; empty for a path that ends with "/"
    // The directory the name lies in when `parent` is empty: the root for
    // "/f", the working directory for "f".
    const char *top = ".";
};
PathParts split_path(const char *path);

// The directory `path` names, opened for reading as the path says it (links
// followed).
int open_directory(const char *path);
// The directory `name` of `dirfd`, opened for reading without following a
// link there (a link gives -ELOOP or -ENOTDIR).
int open_directory_at(int dirfd, const char *name);

// The directory the last name of `path` lies in, opened with `flags` (and
// O_CLOEXEC) as the path says it; that name goes to `*name`, empty when
// `path` ends in "/".
int open_parent(const char *path, std::string *name, int flags = O_RDONLY | O_DIRECTORY);

// Whether `name` of `dirfd` exists (links followed).  A name that cannot be
// examined for any reason but ENOENT counts as existing, and so does a file
// the daemon may not read; a named pipe is found without waiting for a writer.
bool tarn_exists_at(int dirfd, const char *name);

// The whole content of the symbolic link `name` in `dirfd`, however long.
int read_link_at(int dirfd, const char *name, std::string *content);

// Whether the entry `name` of `dirfd`, itself (a link is not followed), is
// still the file `file` describes: not swapped for something else since.
bool still_named(int dirfd, const char *name, const struct stat &file);

// Whether `fd` shows a directory of the file-system identity in force: one
// it has just made, not something another user put in its place meanwhile.
bool is_own_directory(int fd);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_DIR_FD_H
