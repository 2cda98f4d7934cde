#include "fs_identity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::daemon {

namespace {

// The outermost guard alive: it holds the daemon's own identity.
const ActingAs *outermost = nullptr;

// An id no account has: setfsuid and setfsgid answer the id in force
// without changing it.
constexpr uid_t kQueryUid = static_cast<uid_t>(-1);
constexpr gid_t kQueryGid = static_cast<gid_t>(-1);

gid_t current_fsgid() {
    return static_cast<gid_t>(setfsgid(kQueryGid));
}

// The identity in force, or -errno when the groups cannot be read.
int current(FsIdentity *who) {
    who->uid = current_fsuid();
    who->gid = current_fsgid();
    const int count = getgroups(0, nullptr);
    if (count < 0) return -errno;
    who->groups.resize(static_cast<size_t>(count));
    const int got = getgroups(count, who->groups.data());
    if (got < 0) return -errno;
    who->groups.resize(static_cast<size_t>(got));
    return 0;
}

// Puts `who` in force: the groups first, the user id last, since leaving
// user 0 takes the file-system capabilities away.  setfsuid and setfsgid say
// nothing of a failure; the ids in force do.
int apply(const FsIdentity &who) {
    if (current_fsuid() != 0) setfsuid(0);
    if (setgroups(who.groups.size(), who.groups.data()) != 0) return -errno;
    setfsgid(who.gid);
    setfsuid(who.uid);
    if (current_fsgid() != who.gid || current_fsuid() != who.uid) return -EPERM;
    return 0;
}

}  // namespace

uid_t current_fsuid() {
    return static_cast<uid_t>(setfsuid(kQueryUid));
}

ActingAs::ActingAs(const FsIdentity &who) {
    error_ = current(&saved_);
    if (error_ != 0) return;
    error_ = apply(who);
    if (error_ != 0) {
        if (apply(saved_) != 0) _exit(1);
        return;
    }
    switched_ = true;
    if (outermost == nullptr) outermost = this;
}

ActingAs::~ActingAs() {
    if (!switched_) return;
    if (outermost == this) outermost = nullptr;
    if (apply(saved_) != 0) _exit(1);
}

FsIdentity ActingAs::own() {
    if (outermost != nullptr) return outermost->saved_;
    FsIdentity self;
    current(&self);
    return self;
}

int owner_identity(int fd, FsIdentity *owner) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -errno;
    owner->uid = st.st_uid;
    owner->gid = st.st_gid;
    owner->groups.clear();
    return 0;
}

bool is_root_only(int dirfd) {
    struct stat st;
    return fstat(dirfd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace tarn::daemon
