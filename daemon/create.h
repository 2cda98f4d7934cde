// Creating files (with placement hints), appending to them, and making
// directories on behalf of a named user.
//
// The plain forms (c, a) act as the daemon itself (the superuser) on the
// path as the client sent it: a symbolic link in a directory the client
// names is followed, and so is one at the name of a file that is opened for
// appending or overwritten in an existing directory.  The `As` forms act
// for the user they name, with her file-system identity (fs_identity.h):
// the kernel checks every step as hers, what is made is hers from birth,
// and the owner and group named are applied with her identity too.  Only in
// a directory nobody but root can change, reached through such directories
// alone, does the daemon make something itself, and gives only that new
// object away through its descriptor.  Everything made is made with the
// requested permission bits less the process's creation mask (0 after a
// login).  Returned descriptors are the caller's.
//
// What was made is acted on through descriptors only, so a user who swaps
// names for links between the steps gains nothing: parents are made and
// walked relative to the directory above (make_directories), a new file is
// opened in the descriptor of its directory, and the hints and owner
// changes go to the descriptors opened, never to a name again.
#ifndef TARN_DAEMON_CREATE_H
#define TARN_DAEMON_CREATE_H

#include "reply.h"

namespace tarn::daemon {

// The requests `c`, `C`, `a`, `A` and `M`.
Reply handle_create(const Fields &fields);
Reply handle_createAs(const Fields &fields);
Reply handle_append(const Fields &fields);
Reply handle_appendAs(const Fields &fields);
Reply handle_mkdirsAs(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_CREATE_H
