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
