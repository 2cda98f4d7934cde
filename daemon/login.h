// Login: the `l` request.  The client names the user it acts for; the answer
// says whether an account of that name exists and whether it is the
// superuser's.  A login grants nothing and changes no identity (who may talk
// to the daemon at all is settled by the caller check when the connection is
// accepted); it only sets the connection's file-creation mask to 0, so that
// later requests create files and directories with exactly the modes asked.
#ifndef TARN_DAEMON_LOGIN_H
#define TARN_DAEMON_LOGIN_H

#include "reply.h"

namespace tarn::daemon {

enum LoginResult {
    kLoginFailed = 0,     // no such account, or the lookup failed
    kLoginSuperuser = 1,  // user id and group id are both 0
    kLoginUser = 2,       // any other account
};

// Looks `user` up and, when found, sets the file-creation mask to 0.
int tarn_login(const char *user);

Reply handle_login(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_LOGIN_H
