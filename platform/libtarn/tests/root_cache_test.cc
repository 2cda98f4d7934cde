// The library's record of roots and of the file system's state, asked for
// as a sweep asks: one fileset after another, far more of them than open
// files are allowed, while the state changes under it.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarn/libtarn.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

const std::string kMount = "/var/tarn/fs0";
const std::string kKq = "/usr/dmo/kqfs/bin/";
constexpr int kFilesets = 80;
constexpr rlim_t kOpenFiles = 64;

class RootCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (stat(kMount.c_str(), &st) != 0) GTEST_SKIP() << "runs inside the sandbox with --tarn";
        ASSERT_EQ(tarn_lib_init(0), 0);
    }
};

int OpenDescriptors() {
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Each fileset's handle stands for its own root, and the roots kept open
// stay within their share of the open-file limit.
TEST_F(RootCacheTest, RootsStayWithinTheOpenFileLimit) {
    for (int i = 0; i < kFilesets; ++i) {
        const std::string name = "many" + std::to_string(i);
        ASSERT_EQ(
            system((kKq + "kqcrfileset tarn0 " + name + " >/dev/null && " + kKq +
                    "kqlinkfileset tarn0 " + name + " -J " + kMount + "/" + name + " >/dev/null")
                       .c_str()),
            0);
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit limit = {kOpenFiles, kOpenFiles};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kFilesets; ++i) {
                const std::string name = "many" + std::to_string(i);
                tarn_fssnap_handle_t *h =
                    tarn_get_fset_snaphandle_by_name("tarn0", name.c_str(), nullptr);
                if (h == nullptr) _exit(10 + round);
                const std::string path = tarn_get_pathname_from_fssnaphandle(h);
                tarn_free_fssnaphandle(h);
                if (path != kMount + "/" + name) _exit(20 + round);
            }
        }
        _exit(OpenDescriptors() <= static_cast<int>(kOpenFiles / 8) + 8 ? 0 : 30);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10/11: a handle failed, 20/21: a wrong root, 30: too many descriptors";
}

// The state is read again when it changes: a snapshot taken, then deleted,
// is seen at once, by handles and by paths.
TEST_F(RootCacheTest, StateChangesAreSeen) {
    const auto snapshot = [] {
        tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_name("tarn0", "fresh");
        if (h != nullptr) tarn_free_fssnaphandle(h);
        return h != nullptr;
    };
    EXPECT_FALSE(snapshot());
    ASSERT_EQ(system((kKq + "kqcrsnapshot tarn0 fresh >/dev/null").c_str()), 0);
    EXPECT_TRUE(snapshot());
    tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path((kMount + "/.snapshots/fresh").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tarn_get_snapid_from_fssnaphandle64(h), 0u);
    tarn_free_fssnaphandle(h);
    ASSERT_EQ(system((kKq + "kqdelsnapshot tarn0 fresh >/dev/null").c_str()), 0);
    EXPECT_FALSE(snapshot());
    errno = 0;
    EXPECT_EQ(tarn_get_fssnaphandle_by_path((kMount + "/.snapshots/fresh").c_str()), nullptr);
}

}  // namespace
