// The units of the service core that need the sandbox: the move fallback of
// rename, which needs a second file system (the sandbox's /run), and the name
// lookup, which adds accounts to /etc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "block_group_hint.h"
#include "create.h"
#include "daemon_harness.h"
#include "login.h"
#include "name_lookup.h"
#include "path_ops.h"
#include "service.h"

namespace fs = std::filesystem;
using namespace tarn::daemon;
using namespace tarn::testing;

namespace {

// The daemon's reaper is installed, as in a connection process.
class WithReaper : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction sa {};
        sa.sa_handler = sigchld_handler;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &sa, &saved_), 0);
    }
    void TearDown() override { sigaction(SIGCHLD, &saved_, nullptr); }
    struct sigaction saved_ {};
};

TEST_F(WithReaper, MoveFallbackTakesHyphenPathsAsPaths) {
    std::string scratch = std::getenv("SANDBOX_SCRATCH");
    fs::create_directories(scratch + "/mv");
    fs::create_directories("/run/mv");  // another file system: rename gives EXDEV
    std::string old_cwd = fs::current_path();
    fs::current_path(scratch + "/mv");
    std::ofstream("-src") << "moved";
    std::ofstream("-f") << "forced?";
    struct Case {
        const char *from;
        const char *to;
        int result;
    } cases[] = {
        {"-src", "/run/mv/-src", kRenamed},
        {"-f", "/run/mv/target", kRenamed},
        // rename() reports EXDEV before it looks for the source; the move
        // command then runs and fails.
        {"-missing", "/run/mv/x", kRenameMoveFailed},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarn_rename(c.from, c.to), c.result) << c.from;
    }
    EXPECT_EQ(read_file("/run/mv/-src"), "moved");
    EXPECT_EQ(read_file("/run/mv/target"), "forced?");
    EXPECT_FALSE(fs::exists("-src"));
    fs::current_path(old_cwd);
}

// The move command takes over from rename across file systems and onto a
// directory, but never follows a link at the destination: a directory found
// there is moved into, anything else (a link to a directory included) is
// replaced as rename would replace it.
TEST_F(WithReaper, MoveFallbackNeverFollowsALinkAtTheDestination) {
    const std::string here = std::string(std::getenv("SANDBOX_SCRATCH")) + "/mvlink";
    const std::string there = "/run/mvlink";  // another file system: EXDEV
    fs::create_directories(here);
    fs::create_directories(there + "/kept");
    fs::create_directories(there + "/into");
    std::ofstream(there + "/kept/victim") << "kept";
    std::ofstream(here + "/victim") << "mine";
    std::ofstream(here + "/moved") << "moved";
    fs::create_directory_symlink(there + "/kept", there + "/link");

    EXPECT_EQ(tarn_rename((here + "/victim").c_str(), (there + "/link").c_str()), kRenamed);
    EXPECT_EQ(read_file(there + "/kept/victim"), "kept");
    EXPECT_EQ(read_file(there + "/link"), "mine");  // the link itself was replaced
    EXPECT_FALSE(fs::is_symlink(there + "/link"));

    EXPECT_EQ(tarn_rename((here + "/moved").c_str(), (there + "/into").c_str()), kRenamed);
    EXPECT_EQ(read_file(there + "/into/moved"), "moved");
}

TEST(NameLookup, FindsEntriesOfAnySizeAndOnlyByName) {
    tarn::testing::append_line("/etc/passwd",
                               "hugeuser:x:7001:7002:" + std::string(70000, 'h') + ":/:/bin/false");
    std::string members = "hugegroup:x:7003:";
    for (int i = 0; i < 5000; ++i) members += (i ? ",m" : "m") + std::to_string(i);
    tarn::testing::append_line("/etc/group", members);
    uid_t uid = 1;
    gid_t gid = 1;
    EXPECT_EQ(lookup_user("hugeuser", &uid, &gid), LookupResult::kFound);
    EXPECT_EQ(uid, 7001u);
    EXPECT_EQ(gid, 7002u);
    EXPECT_EQ(lookup_group("hugegroup", &gid), LookupResult::kFound);
    EXPECT_EQ(gid, 7003u);
    EXPECT_EQ(lookup_user("root", &uid, &gid), LookupResult::kFound);
    EXPECT_EQ(uid, 0u);
    for (const char *name : {"", "0", "no-such-name"}) {
        EXPECT_EQ(lookup_user(name, &uid, &gid), LookupResult::kNotFound) << name;
        EXPECT_EQ(lookup_group(name, &gid), LookupResult::kNotFound) << name;
    }
    EXPECT_EQ(tarn_login("hugeuser"), kLoginUser);
    EXPECT_EQ(tarn_login("no-such-name"), kLoginFailed);
}

}  // namespace
