// Handles of a stand-in tarn file system, its snapshots and filesets: the
// root paths and snapshot ids they stand for, walks within them, and the
// directories each of them must not open.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tarn/libtarn.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

const std::string kMount = "/var/tarn/fs0";
const std::string kSnap = kMount + "/.snapshots/s1";

class TarnHandlesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        struct stat st;
        if (stat(kMount.c_str(), &st) != 0 || stat((kMount + "/data").c_str(), &st) == 0) return;
        ASSERT_EQ(tarn_lib_init(0), 0);
        ASSERT_EQ(mkdir((kMount + "/data").c_str(), 0755), 0);
        ASSERT_TRUE(MakeFixtureTree(kMount + "/data"));
        const std::string kq = "/usr/dmo/kqfs/bin/";
        ASSERT_EQ(system((kq + "kqcrfileset tarn0 proj >/dev/null && " + kq +
                          "kqlinkfileset tarn0 proj -J " + kMount + "/proj >/dev/null && mkdir " + kMount +
                          "/proj/inside && " + kq + "kqcrsnapshot tarn0 s1 >/dev/null && " + kq +
                          "kqcrfileset tarn0 late >/dev/null && " + kq + "kqlinkfileset tarn0 late -J " + kMount +
                          "/late >/dev/null")
                             .c_str()),
                  0);
    }
    void SetUp() override {
        struct stat st;
        if (stat(kMount.c_str(), &st) != 0) GTEST_SKIP() << "runs inside the sandbox with --tarn";
    }
};

TEST_F(TarnHandlesTest, HandlesStandForTheirRoots) {
    struct Case {
        const char* what;
        tarn_fssnap_handle_t* handle;
        std::string root;
        uint64_t snapId;
    } cases[] = {
        {"file system", tarn_get_fssnaphandle_by_name("tarn0", nullptr), kMount, 0},
        {"file system, /dev name", tarn_get_fssnaphandle_by_name("/dev/tarn0", ""), kMount, 0},
        {"snapshot", tarn_get_fssnaphandle_by_name("tarn0", "s1"), kSnap, 1},
        {"fileset", tarn_get_fset_snaphandle_by_name("tarn0", "proj", nullptr), kMount + "/proj", 0},
        {"fileset in a snapshot", tarn_get_fset_snaphandle_by_name("tarn0", "proj", "s1"), kSnap + "/proj", 1},
        {"root fileset in a snapshot", tarn_get_fset_snaphandle_by_name("tarn0", "root", "s1"), kSnap, 1},
        {"path in the file system", tarn_get_fssnaphandle_by_path((kMount + "/data/a/b").c_str()), kMount, 0},
        {"path in a fileset", tarn_get_fssnaphandle_by_path((kMount + "/proj/inside").c_str()), kMount, 0},
        {"path in a snapshot", tarn_get_fssnaphandle_by_path((kSnap + "/data/a").c_str()), kSnap, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.handle, nullptr) << strerror(errno);
        EXPECT_EQ(tarn_get_pathname_from_fssnaphandle(c.handle), c.root);
        EXPECT_EQ(tarn_get_snapid_from_fssnaphandle64(c.handle), c.snapId);
        tarn_free_fssnaphandle(c.handle);
    }
}

TEST_F(TarnHandlesTest, UnknownNamesGiveNoHandle) {
    struct Case {
        const char* what;
        tarn_fssnap_handle_t* handle;
    } cases[] = {
        {"file system", tarn_get_fssnaphandle_by_name("tarn9", nullptr)},
        {"snapshot", tarn_get_fssnaphandle_by_name("tarn0", "s9")},
        {"fileset", tarn_get_fset_snaphandle_by_name("tarn0", "nosuch", nullptr)},
        {"fileset linked after the snapshot", tarn_get_fset_snaphandle_by_name("tarn0", "late", "s1")},
        {"path in no snapshot", tarn_get_fssnaphandle_by_path((kMount + "/.snapshots/.unlinked").c_str())},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.handle, nullptr) << c.what;
        tarn_free_fssnaphandle(c.handle);
    }
}

TEST_F(TarnHandlesTest, WalksAgreeWithFind) {
    std::string error;
    // The active file system does not show its snapshots.
    TreeView want = FindView(kMount);
    for (auto it = want.begin(); it != want.end();)
        it = it->find(kMount + "/.snapshots") != std::string::npos ? want.erase(it) : std::next(it);
    EXPECT_TRUE(LibraryView(kMount, &error) == want);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(LibraryView(kSnap, &error) == FindView(kSnap));
    EXPECT_EQ(error, "");
}

// Each handle opens the directories of its own tree and no others; checked
// with file handles (as root) and by path (as an unprivileged user).
int CheckTrees() {
    struct Case {
        tarn_fssnap_handle_t* handle;
        std::string inside;
        std::string outside[2];
    } cases[] = {
        {tarn_get_fssnaphandle_by_name("tarn0", nullptr), kMount + "/data/a/b", {kSnap + "/data/a", kMount + "/.snapshots"}},
        {tarn_get_fssnaphandle_by_name("tarn0", "s1"), kSnap + "/data/a/b", {kMount + "/data/a", kMount + "/data"}},
        {tarn_get_fset_snaphandle_by_name("tarn0", "proj", nullptr), kMount + "/proj/inside", {kMount + "/data", kMount}},
    };
    int failures = 0;
    for (Case& c : cases) {
        if (!c.handle) return 100;
        tarn_ifile_t* f = tarn_iopen64(c.handle, InodeOf(c.inside), 0, nullptr, nullptr);
        if (!f) ++failures;
        tarn_iclose(f);
        for (const std::string& o : c.outside) {
            errno = 0;
            if (tarn_iopen64(c.handle, InodeOf(o), 0, nullptr, nullptr) || errno != ENOENT) ++failures;
        }
        tarn_free_fssnaphandle(c.handle);
    }
    return failures;
}

TEST_F(TarnHandlesTest, HandlesOpenOnlyTheirOwnTree) {
    EXPECT_EQ(CheckTrees(), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(CheckTrees());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
