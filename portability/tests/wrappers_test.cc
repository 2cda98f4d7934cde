// The wrappers against real files and real child processes.
#include "portability/wrappers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "child_probe.h"
#include "temp_dir.h"

namespace {

TEST(Wrappers, ResultsInBothNumberings) {
    TempDir dir;
    const std::string file = dir.path() + "/file";
    const std::string sub = dir.path() + "/sub";
    ASSERT_TRUE(WriteFile(file, "12345"));
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string missing = dir.path() + "/missing";
    const std::string underFile = file + "/x";

    struct stat st;
    FILE *f = nullptr;
    // Each wrapper's Errno and its system number; system numbers above 34
    // differ between the numberings (EISDIR 21 stays, ENAMETOOLONG 36 -> 86).
    const std::string tooLong = dir.path() + "/" + std::string(300, 'n');
    const struct {
        const char *what;
        Errno plain;
        int rc;   // the Rc form's result; -1 where there is no Rc form
        int sys;  // the system's number for the failure
    } kCases[] = {
        {"stat missing", plxStat(missing.c_str(), &st), plxStatRc(missing.c_str(), &st), ENOENT},
        {"stat under a file", plxStat(underFile.c_str(), &st), plxStatRc(underFile.c_str(), &st),
         ENOTDIR},
        {"stat name too long", plxStat(tooLong.c_str(), &st), plxStatRc(tooLong.c_str(), &st),
         ENAMETOOLONG},
        {"stat null", plxStat(nullptr, &st), plxStatRc(nullptr, &st), EFAULT},
        {"fopen missing", plxFopen(missing.c_str(), "r", &f, INHERIT_NO),
         plxFopenRc(missing.c_str(), "r", &f, INHERIT_NO), ENOENT},
        {"fopen name too long", plxFopen(tooLong.c_str(), "r", &f, INHERIT_NO),
         plxFopenRc(tooLong.c_str(), "r", &f, INHERIT_NO), ENAMETOOLONG},
        {"fopen null path", plxFopen(nullptr, "r", &f, INHERIT_NO),
         plxFopenRc(nullptr, "r", &f, INHERIT_NO), EINVAL},
        {"fopen null mode", plxFopen(file.c_str(), nullptr, &f, INHERIT_NO),
         plxFopenRc(file.c_str(), nullptr, &f, INHERIT_NO), EINVAL},
        {"unlink missing", plxUnlink(missing.c_str()), -1, ENOENT},
        {"unlink directory", plxUnlink(sub.c_str()), -1, EISDIR},
        {"unlink null", plxUnlink(nullptr), -1, EINVAL},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.plain, TARNErrnoFull(c.sys));
        if (c.rc != -1) {
            EXPECT_EQ(c.rc, c.sys);
        }
    }
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(TARNErrnoFull(ENAMETOOLONG), 86);

    // errno is left as the failed call set it.
    errno = 0;
    EXPECT_EQ(plxStatRc(missing.c_str(), &st), ENOENT);
    EXPECT_EQ(errno, ENOENT);

    // Success.
    ASSERT_EQ(plxStatRc(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(plxFopenRc(file.c_str(), "r", &f, INHERIT_YES), 0);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(plxFclose(f), 0);
    EXPECT_EQ(plxUnlink(file.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Wrappers, FopenInheritance) {
    TempDir dir;
    const std::string file = dir.path() + "/file";
    ASSERT_TRUE(WriteFile(file, ""));
    const struct {
        Inherit_t inherit;
        const char *child;
    } kCases[] = {
        {INHERIT_NO, "closed"},
        {INHERIT_NO_SYNCED, "closed"},
        {INHERIT_YES, "inherited"},
        {static_cast<Inherit_t>(3), "inherited"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.inherit);
        FILE *f = nullptr;
        ASSERT_EQ(plxFopen(file.c_str(), "r", &f, c.inherit), 0);
        EXPECT_EQ(ChildSeesDescriptor(::fileno(f)), c.child);
        EXPECT_EQ(plxFclose(f), 0);
    }
}

std::string hookCalls;
void RecordAcquire() {
    hookCalls += 'A';
}
void RecordRelease() {
    hookCalls += 'R';
}

TEST(Wrappers, SyncedOpenCallsEachHookOnce) {
    TempDir dir;
    const std::string file = dir.path() + "/file";
    ASSERT_TRUE(WriteFile(file, ""));
    const std::string missing = dir.path() + "/missing";
    PopenSyncAcquireP = RecordAcquire;
    PopenSyncReleaseP = RecordRelease;
    const struct {
        const char *what;
        const char *path;
        const char *mode;
        Inherit_t inherit;
        Errno result;
        const char *calls;
    } kCases[] = {
        {"opened", file.c_str(), "r", INHERIT_NO_SYNCED, 0, "AR"},
        {"missing", missing.c_str(), "r", INHERIT_NO_SYNCED, 2, "AR"},
        {"null path", nullptr, "r", INHERIT_NO_SYNCED, 22, "AR"},
        {"null mode", file.c_str(), nullptr, INHERIT_NO_SYNCED, 22, "AR"},
        {"not synced", file.c_str(), "r", INHERIT_NO, 0, ""},
        {"inherited", file.c_str(), "r", INHERIT_YES, 0, ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        hookCalls.clear();
        FILE *f = nullptr;
        EXPECT_EQ(plxFopen(c.path, c.mode, &f, c.inherit), c.result);
        EXPECT_EQ(hookCalls, c.calls);
        if (f) plxFclose(f);
    }
    PopenSyncAcquireP = syncFuncNoop;
    PopenSyncReleaseP = syncFuncNoop;
}

}  // namespace
