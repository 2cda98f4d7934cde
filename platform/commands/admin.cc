#include "admin.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "fault_model.h"
#include "tarn/libtarn.h"

namespace tarn::admin {
namespace {

std::string gName = "kq";
const char *gUsage = "";
bool gFailed = false;

// An injected "killed": the command's work is done when it exits without
// having failed, and it is killed before its output leaves its buffer.
void KillAfterWork() {
    if (!gFailed) raise(SIGKILL);
}

}  // namespace

void Begin(const char *argv0, const char *usage) {
    const char *slash = strrchr(argv0, '/');
    gName = slash ? slash + 1 : argv0;
    gUsage = usage;
    const int fault = platform::InjectedFault(gName.c_str());
    if (fault == platform::kKilledAfterWork) {
        atexit(KillAfterWork);
    } else if (fault != 0) {
        Fail(std::string("injected fault: ") + strerror(fault));
    }
}

void Usage() {
    gFailed = true;
    fprintf(stderr, "Usage: %s %s\n", gName.c_str(), gUsage);
    exit(2);
}

void Fail(const std::string &message) {
    gFailed = true;
    fprintf(stderr, "%s: %s\n", gName.c_str(), message.c_str());
    exit(1);
}

platform::MountEntry FindFs(const std::string &device) {
    std::vector<platform::MountEntry> mounts;
    if (const int rc = platform::ReadTarnMounts(&mounts); rc < 0)
        Fail(std::string("cannot read the mount table: ") + strerror(-rc));
    const platform::MountEntry *m = platform::FindMountByDevice(mounts, device);
    if (!m) Fail("File system " + device + " is not known to the tarn cluster.");
    return *m;
}

platform::FsState Load(const platform::MountEntry &mount) {
    platform::FsState state;
    if (const int rc = platform::LoadState(mount, &state); rc < 0)
        Fail("cannot read the state of file system " + mount.device + ": " + strerror(-rc));
    return state;
}

void Save(const platform::MountEntry &mount, const platform::FsState &state) {
    if (const int rc = platform::SaveState(mount, state); rc < 0)
        Fail("cannot write the state of file system " + mount.device + ": " + strerror(-rc));
}

namespace {

void Lock(platform::StateLock *lock, const platform::MountEntry &mount) {
    if (const int rc = lock->Acquire(mount); rc < 0)
        Fail(std::string("cannot lock the file system state: ") + strerror(-rc));
}

}  // namespace

StateChange::StateChange(const std::string &device) : mount(FindFs(device)) {
    Lock(&lock_, mount);
    state = Load(mount);
}

void StateChange::Save() const {
    admin::Save(mount, state);
}

std::string NameArgument(int argc, char **argv) {
    if (argc != 3 || argv[1][0] == '-') Usage();
    return argv[2];
}

int32_t ParseNumber(const char *text) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < INT32_MIN || v > INT32_MAX) Usage();
    return static_cast<int32_t>(v);
}

void CheckName(const std::string &name, const char *what) {
    if (!platform::ValidName(name))
        Fail(std::string("invalid ") + what + " name '" + name +
             "': use up to 255 characters, no blanks or '/', not starting with '.'");
}

namespace {

struct PoolUsage {
    const char *word;
    uint32_t bits;
};
constexpr PoolUsage kPoolUsages[] = {
    {"dataAndMetadata", TARN_POOL_DATA | TARN_POOL_METADATA},
    {"dataOnly", TARN_POOL_DATA},
    {"metadataOnly", TARN_POOL_METADATA},
};

}  // namespace

const char *PoolUsageWord(uint32_t usage) {
    usage &= TARN_POOL_DATA | TARN_POOL_METADATA;
    for (const PoolUsage &u : kPoolUsages) {
        if (u.bits == usage) return u.word;
    }
    return "none";
}

bool ParsePoolUsage(const std::string &word, uint32_t *usage) {
    for (const PoolUsage &u : kPoolUsages) {
        if (word == u.word) {
            *usage = u.bits;
            return true;
        }
    }
    return false;
}

std::string FormatTime(int64_t when) {
    time_t t = static_cast<time_t>(when);
    struct tm tm;
    char buf[64];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm))
        return "-";
    return buf;
}

}  // namespace tarn::admin
