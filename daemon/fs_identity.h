// The file-system identity the connection process acts with.
//
// The daemon runs as root.  Where it acts for a user (the As requests), its
// file-system steps run with that user's file-system identity instead: the
// file-system user and group ids (setfsuid, setfsgid) and the user's
// supplementary groups.  The kernel then checks each step as it checks the
// user's own, and what a step makes is the user's from birth.  Nothing else
// about the process changes (it stays root for signals and the like), and
// the daemon's own identity returns when the step is over.  The connection
// process is single-threaded, so the identity in force is the process's.
#ifndef TARN_DAEMON_FS_IDENTITY_H
#define TARN_DAEMON_FS_IDENTITY_H

#include <sys/types.h>

#include <vector>

namespace tarn::daemon {

struct FsIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

// The file-system user id in force now.
uid_t current_fsuid();

// While it lives, the process acts with `who`; then with what was in force
// before (guards nest).  A switch that failed leaves the identity as it was
// and says why in error().  A process that cannot get its own identity back
// ends at once (status 1): it must never go on acting with another's.
class ActingAs {
  public:
    explicit ActingAs(const FsIdentity &who);
    ~ActingAs();
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

    // 0, or the negated error number of the switch that failed.
    int error() const { return error_; }

    // The daemon's own identity: the one in force before the outermost
    // guard that is alive (or now, when none is).
    static FsIdentity own();

  private:
    FsIdentity saved_;
    int error_ = 0;
    bool switched_ = false;
};

// The identity of the owner and group of what `fd` is open on (no
// supplementary groups).  0 or -errno.
int owner_identity(int fd, FsIdentity *owner);

// Whether the directory open at `dirfd` can be changed by nobody but root:
// owned by root and writable by neither its group nor others.
bool is_root_only(int dirfd);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_FS_IDENTITY_H
