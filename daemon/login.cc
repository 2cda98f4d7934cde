#include "login.h"

#include <sys/stat.h>

#include "name_lookup.h"

namespace tarn::daemon {

int tarn_login(const char *user) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (lookup_user(user, &uid, &gid) != LookupResult::kFound) return kLoginFailed;
    umask(0);
    return uid == 0 && gid == 0 ? kLoginSuperuser : kLoginUser;
}

Reply handle_login(const Fields &f) {
    return status_reply(tarn_login(f.str(0)));
}

}  // namespace tarn::daemon
