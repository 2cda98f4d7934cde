// Handles of a stand-in tarn file system, its snapshots and filesets: the
// root paths and snapshot ids they stand for, walks within them, and the
// directories each of them must not open.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarn/libtarn.h"
#include "tarn_test/run_as.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

const std::string kMount = "/var/tarn/fs0";
const std::string kSnap = kMount + "/.snapshots/s1";
// The deepest directories of the chains in the active tree, the snapshot and the fileset.
uint64_t deepActive, deepSnap, deepFileset;

class TarnHandlesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        struct stat st;
        if (stat(kMount.c_str(), &st) != 0 || stat((kMount + "/data").c_str(), &st) == 0) return;
        ASSERT_EQ(tarn_lib_init(0), 0);
        ASSERT_EQ(mkdir((kMount + "/data").c_str(), 0755), 0);
        ASSERT_TRUE(MakeFixtureTree(kMount + "/data"));
        const std::string kq = "/usr/dmo/kqfs/bin/";
        ASSERT_EQ(
            system((kq + "kqcrfileset tarn0 proj >/dev/null && " + kq +
                    "kqlinkfileset tarn0 proj -J " + kMount + "/proj >/dev/null && mkdir " +
                    kMount + "/proj/inside && " + kq + "kqcrsnapshot tarn0 s1 >/dev/null && " + kq +
                    "kqcrfileset tarn0 late >/dev/null && " + kq + "kqlinkfileset tarn0 late -J " +
                    kMount + "/late >/dev/null")
                       .c_str()),
            0);
        // Deep directories in the active tree, in the snapshot and in the
        // fileset, whose paths the kernel cannot name.
        for (const std::string &dir : {kMount + "/deep", kSnap + "/deep", kMount + "/proj/deep"})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        deepActive = MakeDeepChain(kMount + "/deep", 1100);
        deepSnap = MakeDeepChain(kSnap + "/deep", 1100);
        deepFileset = MakeDeepChain(kMount + "/proj/deep", 1100);
    }
    void SetUp() override {
        struct stat st;
        if (stat(kMount.c_str(), &st) != 0) GTEST_SKIP() << "runs inside the sandbox with --tarn";
    }
};

TEST_F(TarnHandlesTest, HandlesStandForTheirRoots) {
    struct Case {
        const char *what;
        tarn_fssnap_handle_t *handle;
        std::string root;
        uint64_t snapId;
    } cases[] = {
        {"file system", tarn_get_fssnaphandle_by_name("tarn0", nullptr), kMount, 0},
        {"file system, /dev name", tarn_get_fssnaphandle_by_name("/dev/tarn0", ""), kMount, 0},
        {"snapshot", tarn_get_fssnaphandle_by_name("tarn0", "s1"), kSnap, 1},
        {"fileset", tarn_get_fset_snaphandle_by_name("tarn0", "proj", nullptr), kMount + "/proj",
         0},
        {"fileset in a snapshot", tarn_get_fset_snaphandle_by_name("tarn0", "proj", "s1"),
         kSnap + "/proj", 1},
        {"root fileset in a snapshot", tarn_get_fset_snaphandle_by_name("tarn0", "root", "s1"),
         kSnap, 1},
        {"path in the file system", tarn_get_fssnaphandle_by_path((kMount + "/data/a/b").c_str()),
         kMount, 0},
        {"path in a fileset", tarn_get_fssnaphandle_by_path((kMount + "/proj/inside").c_str()),
         kMount, 0},
        {"path in a snapshot", tarn_get_fssnaphandle_by_path((kSnap + "/data/a").c_str()), kSnap,
         1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.handle, nullptr) << strerror(errno);
        EXPECT_EQ(tarn_get_pathname_from_fssnaphandle(c.handle), c.root);
        EXPECT_EQ(tarn_get_snapid_from_fssnaphandle64(c.handle), c.snapId);
        tarn_free_fssnaphandle(c.handle);
    }
}

TEST_F(TarnHandlesTest, UnknownNamesGiveNoHandle) {
    struct Case {
        const char *what;
        tarn_fssnap_handle_t *handle;
    } cases[] = {
        {"file system", tarn_get_fssnaphandle_by_name("tarn9", nullptr)},
        {"snapshot", tarn_get_fssnaphandle_by_name("tarn0", "s9")},
        {"fileset", tarn_get_fset_snaphandle_by_name("tarn0", "nosuch", nullptr)},
        {"fileset linked after the snapshot",
         tarn_get_fset_snaphandle_by_name("tarn0", "late", "s1")},
        {"path in no snapshot",
         tarn_get_fssnaphandle_by_path((kMount + "/.snapshots/.unlinked").c_str())},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.handle, nullptr) << c.what;
        tarn_free_fssnaphandle(c.handle);
    }
}

// A directory opened through a handle stays readable after the handle is
// freed, and handles given out again after others were freed (of the same
// root and of another) stand for their own roots.
TEST_F(TarnHandlesTest, DirectoriesOutliveTheirHandle) {
    struct stat st;
    ASSERT_EQ(stat(kMount.c_str(), &st), 0);
    tarn_fssnap_handle_t *active = tarn_get_fssnaphandle_by_path(kMount.c_str());
    ASSERT_NE(active, nullptr);
    tarn_ifile_t *dir = tarn_iopen64(active, st.st_ino, 0, nullptr, nullptr);
    ASSERT_NE(dir, nullptr);
    tarn_free_fssnaphandle(active);

    tarn_fssnap_handle_t *snap = tarn_get_fssnaphandle_by_name("tarn0", "s1");
    ASSERT_NE(snap, nullptr);
    tarn_free_fssnaphandle(snap);
    for (int round = 0; round < 3; ++round) {
        tarn_fssnap_handle_t *again = tarn_get_fssnaphandle_by_path(kMount.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_STREQ(tarn_get_pathname_from_fssnaphandle(again), kMount.c_str());
        EXPECT_EQ(tarn_get_snapid_from_fssnaphandle64(again), 0u);
        tarn_fssnap_handle_t *other = tarn_get_fssnaphandle_by_path(kSnap.c_str());
        ASSERT_NE(other, nullptr);
        EXPECT_STREQ(tarn_get_pathname_from_fssnaphandle(other), kSnap.c_str());
        EXPECT_NE(tarn_get_snapid_from_fssnaphandle64(other), 0u);
        tarn_free_fssnaphandle(round % 2 ? again : other);
        tarn_free_fssnaphandle(round % 2 ? other : again);
    }

    std::vector<std::string> names;
    const tarn_direntx64_t *e = nullptr;
    while (tarn_ireaddir64(dir, &e) == 0 && e != nullptr) names.push_back(e->d_name);
    EXPECT_NE(std::find(names.begin(), names.end(), "data"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), ".snapshots"), names.end());
    EXPECT_EQ(tarn_iclose(dir), 0);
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
// The deep rows take the check that walks up from directories too deep for
// the kernel to name.
int CheckTrees() {
    struct Case {
        const char *what;
        tarn_fssnap_handle_t *handle;
        std::vector<uint64_t> inside, outside;
    } cases[] = {
        {"file system",
         tarn_get_fssnaphandle_by_name("tarn0", nullptr),
         {InodeOf(kMount + "/data/a/b"), deepActive, deepFileset},
         {InodeOf(kSnap + "/data/a"), InodeOf(kMount + "/.snapshots"), deepSnap}},
        {"snapshot",
         tarn_get_fssnaphandle_by_name("tarn0", "s1"),
         {InodeOf(kSnap + "/data/a/b"), deepSnap},
         {InodeOf(kMount + "/data/a"), InodeOf(kMount + "/data"), deepActive, deepFileset}},
        {"fileset",
         tarn_get_fset_snaphandle_by_name("tarn0", "proj", nullptr),
         {InodeOf(kMount + "/proj/inside"), deepFileset},
         {InodeOf(kMount + "/data"), InodeOf(kMount), deepActive, deepSnap}},
    };
    int failures = 0;
    for (Case &c : cases) {
        if (!c.handle) return 100;
        for (uint64_t ino : c.inside) {
            tarn_ifile_t *f = tarn_iopen64(c.handle, ino, 0, nullptr, nullptr);
            if (!f) {
                fprintf(stderr, "%s: inode %llu not opened: %s\n", c.what, (unsigned long long)ino,
                        strerror(errno));
                ++failures;
            }
            tarn_iclose(f);
        }
        for (uint64_t ino : c.outside) {
            errno = 0;
            tarn_ifile_t *f = tarn_iopen64(c.handle, ino, 0, nullptr, nullptr);
            if (f || errno != ENOENT) {
                fprintf(stderr, "%s: inode %llu outside: %s\n", c.what, (unsigned long long)ino,
                        f ? "opened" : strerror(errno));
                ++failures;
            }
            tarn_iclose(f);
        }
        tarn_free_fssnaphandle(c.handle);
    }
    return failures;
}

TEST_F(TarnHandlesTest, HandlesOpenOnlyTheirOwnTree) {
    EXPECT_EQ(CheckTrees(), 0);
    EXPECT_EQ(RunAs(65534, 65534, CheckTrees), 0);
}

// Reads the directory through the handle and gives the inode numbers of its
// subdirectories and of "..", without opening any of them.
std::vector<uint64_t> ListedSubdirs(tarn_fssnap_handle_t *h, uint64_t dir, uint64_t *dotDot) {
    std::vector<uint64_t> subdirs;
    tarn_ifile_t *f = tarn_iopen64(h, dir, 0, nullptr, nullptr);
    EXPECT_NE(f, nullptr) << dir << ": " << strerror(errno);
    const tarn_direntx64_t *e = nullptr;
    while (f && tarn_ireaddir64(f, &e) == 0 && e) {
        if (e->d_type != TARN_DE_DIR || strcmp(e->d_name, ".") == 0) continue;
        if (strcmp(e->d_name, "..") == 0)
            *dotDot = e->d_ino;
        else
            subdirs.push_back(e->d_ino);
    }
    tarn_iclose(f);
    return subdirs;
}

bool Opens(tarn_fssnap_handle_t *h, uint64_t ino) {
    errno = 0;
    tarn_ifile_t *f = tarn_iopen64(h, ino, 0, nullptr, nullptr);
    tarn_iclose(f);
    return f != nullptr;
}

// Directories a reader delivered vouch for opens through their own root
// only: not through another root of the same disk, and never for "..", nor
// for the snapshot directory the active root hides.
TEST_F(TarnHandlesTest, ListedDirectoriesOpenOnlyThroughTheirOwnRoot) {
    tarn_fssnap_handle_t *active = tarn_get_fssnaphandle_by_name("tarn0", nullptr);
    tarn_fssnap_handle_t *snap = tarn_get_fssnaphandle_by_name("tarn0", "s1");
    tarn_fssnap_handle_t *fset = tarn_get_fset_snaphandle_by_name("tarn0", "proj", nullptr);
    ASSERT_TRUE(active && snap && fset);
    uint64_t snapsDir = 0, aboveMount = 0;
    std::vector<uint64_t> inSnap = ListedSubdirs(snap, InodeOf(kSnap), &snapsDir);
    for (uint64_t ino : ListedSubdirs(snap, InodeOf(kSnap + "/data"), &aboveMount))
        inSnap.push_back(ino);
    ASSERT_FALSE(inSnap.empty());
    for (uint64_t ino : inSnap) {
        EXPECT_FALSE(Opens(active, ino)) << ino;
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(Opens(fset, ino)) << ino;
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(snapsDir, InodeOf(kMount + "/.snapshots"));
    EXPECT_FALSE(Opens(snap, snapsDir));
    EXPECT_EQ(errno, ENOENT);
    for (uint64_t ino : inSnap) EXPECT_TRUE(Opens(snap, ino)) << ino << ": " << strerror(errno);

    // The active root hides its snapshots, and its ".." (the directory
    // holding it on the disk) lies outside it.
    std::vector<uint64_t> inActive = ListedSubdirs(active, InodeOf(kMount), &aboveMount);
    EXPECT_EQ(std::count(inActive.begin(), inActive.end(), snapsDir), 0);
    ASSERT_NE(aboveMount, 0u);
    for (uint64_t outside : {snapsDir, aboveMount}) {
        EXPECT_FALSE(Opens(active, outside)) << outside;
        EXPECT_EQ(errno, ENOENT);
    }
    for (tarn_fssnap_handle_t *h : {active, snap, fset}) tarn_free_fssnaphandle(h);
}

// A path asked for again is answered from memory for a while, but a change
// of the mount table shows within about a second.
TEST_F(TarnHandlesTest, MountTableChangesAreSeen) {
    const std::string dir = "/run/tarn-late";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int i = 0; i < 2; ++i) {
        tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(dir.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_STRNE(tarn_get_pathname_from_fssnaphandle(h), dir.c_str());
        tarn_free_fssnaphandle(h);
    }
    std::ifstream in("/etc/mtab");
    const std::string before((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::ofstream("/etc/mtab", std::ios::app) << "tarn-late " << dir << " tarn rw 0 0\n";
    std::string root;
    // Far longer than the library waits; the loop ends as soon as it sees it.
    for (int tries = 0; tries < 600 && root != dir; ++tries) {
        if (tries > 0) usleep(50 * 1000);
        tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(dir.c_str());
        ASSERT_NE(h, nullptr);
        root = tarn_get_pathname_from_fssnaphandle(h);
        tarn_free_fssnaphandle(h);
    }
    EXPECT_EQ(root, dir);
    std::ofstream("/etc/mtab", std::ios::trunc) << before;
}

}  // namespace
