// Creating files (with placement hints), appending to them, and making
// directories on behalf of a named user.
//
// Everything is made by the daemon itself (the superuser) with the requested
// permission bits less the process's creation mask (0 after a login); the
// `As` forms then give what they made to a user and a group by name
// (ownership.h).  Returned descriptors are the caller's.
//
// The paths are resolved as the client sent them: a symbolic link in a
// directory the client names is followed, and so is one at the name of a file
// that is opened for appending or overwritten in an existing directory.  What
// the daemon itself made is acted on through descriptors only, so an ordinary
// user who swaps names for links between its steps gains nothing: parents
// are made and walked relative to the directory above (make_directories), a
// new file is opened in the descriptor of its directory, and the hints and
// owner changes go to the descriptors opened, never to a name again.
#ifndef TARN_DAEMON_CREATE_H
#define TARN_DAEMON_CREATE_H

#include <cstdint>

#include "reply.h"

namespace tarn::daemon {

// Makes the missing parent directories (with `mode`), then the file, opened
// write-only: truncated when it exists and `overwrite`, else it must not
// exist.  In a directory this request made, a link at the file's name is not
// followed (it can only be someone else's, put there meanwhile): the create
// fails with -ELOOP.  A `replication` other than 0 sets the file's data
// replication, a `blockGroupFactor` other than 0 (clamped to
// 1..kMaxBlockGroupFactor of details_record.h) its block-group factor, in
// that order, both on the descriptor returned.  When
// the replication hint is refused the file is removed (even one that existed
// before and was only truncated) as long as its name still leads to it;
// parents made stay.  A refused block-group hint is not reported and leaves
// the file in place.  Result: the descriptor, or the negated error number
// (always below 0).
int tarn_create(const char *path, int32_t mode, int32_t replication, bool overwrite,
                int32_t blockGroupFactor);

// As tarn_create, with the parents made as tarn_mkdirsAs makes them, and the
// file then given to `user` and `group` through its descriptor.  A failed
// ownership change of the file itself is not reported and undoes nothing.  A
// parent that cannot be made or given away fails the whole request with the
// negated error number tarn_mkdirsAs would give (-EINVAL for an unknown user
// or group).
int tarn_createAs(const char *path, int32_t mode, int32_t replication, bool overwrite,
                  const char *user, const char *group, int32_t blockGroupFactor);

// Opens `path` for reading and appending, created (0666 less the creation
// mask) when missing.  No parent is made, no hint attached.  The descriptor,
// or -1.
int tarn_append(const char *path);

// tarn_append, then what it opened is given to `user` and `group` through
// the descriptor.  When nothing could be opened (a directory, say) the path
// as sent changes owner all the same, as the change-owner request does.  -1
// when either fails; a descriptor opened meanwhile is closed then.
int tarn_appendAs(const char *path, const char *user, const char *group);

// Makes every missing directory of `path` with `mode` and gives each one made
// here to `user` and `group` through its descriptor, once it shows a
// directory of the daemon's own (see make_directories); directories that
// already exist keep their owner.  0 when the whole path is there and, when
// made here, given away; else the error number that says why not
// (make_directories, ownership.h): the first directory that cannot be made
// stops the walk, and an ownership change that failed on a directory above
// the last one is not reported.
int tarn_mkdirsAs(const char *path, int32_t mode, const char *user, const char *group);

// The requests `c`, `C`, `a`, `A` and `M`.
Reply handle_create(const Fields &fields);
Reply handle_createAs(const Fields &fields);
Reply handle_append(const Fields &fields);
Reply handle_appendAs(const Fields &fields);
Reply handle_mkdirsAs(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_CREATE_H
