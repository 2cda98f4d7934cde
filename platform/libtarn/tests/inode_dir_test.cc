// Directories opened and read by inode number agree with find(1), on a
// file system that takes file handles (ext4) and on one that does not
// (tmpfs), for privileged and unprivileged callers; inode numbers outside a
// handle's tree are refused.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tarn/libtarn.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

std::string Scratch() {
    const char* s = getenv("SANDBOX_SCRATCH");
    return s ? s : "";
}

class InodeDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Scratch().empty()) GTEST_SKIP() << "runs inside the sandbox";
        ASSERT_EQ(tarn_lib_init(0), 0);
    }
};

std::string Diff(const TreeView& want, const TreeView& got) {
    std::string out;
    for (const auto& w : want)
        if (!got.count(w)) out += "missing: " + w + "\n";
    for (const auto& g : got)
        if (!want.count(g)) out += "extra:   " + g + "\n";
    return out;
}

TEST_F(InodeDirTest, AgreesWithFind) {
    struct Case {
        const char* what;
        std::string dir;
    } cases[] = {
        {"ext4, opened by file handle", Scratch() + "/tree"},
        {"tmpfs, opened by path", "/run/tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mkdir(c.dir.c_str(), 0755), 0);
        ASSERT_TRUE(MakeFixtureTree(c.dir));
        std::string error;
        TreeView want = FindView(c.dir), got = LibraryView(c.dir, &error);
        EXPECT_EQ(error, "");
        EXPECT_GT(want.size(), 3000u);
        EXPECT_EQ(Diff(want, got), "");
    }
}

TEST_F(InodeDirTest, UnprivilegedCallerAgreesWithFind) {
    const std::string dir = Scratch() + "/plain";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(MakeFixtureTree(dir));
    TreeView want = FindView(dir);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string error;
        std::string diff = Diff(want, LibraryView(dir, &error));
        if (!error.empty() || !diff.empty()) {
            fprintf(stderr, "%s\n%s", error.c_str(), diff.c_str());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A bind mount of one directory: its handle must not open the directories
// beside it, which live on the same disk.
TEST_F(InodeDirTest, InodeOutsideTheTreeIsRefused) {
    for (std::string base : {Scratch() + "/bind", std::string("/run/bind")}) {
        SCOPED_TRACE(base);
        ASSERT_EQ(system(("mkdir -p " + base + "/in/sub " + base + "/out/secret " + base + "/mnt").c_str()), 0);
        ASSERT_EQ(mount((base + "/in").c_str(), (base + "/mnt").c_str(), nullptr, MS_BIND, nullptr), 0);
        tarn_fssnap_handle_t* h = tarn_get_fssnaphandle_by_path((base + "/mnt").c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(tarn_get_pathname_from_fssnaphandle(h), (base + "/mnt").c_str());
        tarn_ifile_t* f = tarn_iopen64(h, InodeOf(base + "/mnt/sub"), 0, nullptr, nullptr);
        EXPECT_NE(f, nullptr);
        tarn_iclose(f);
        for (std::string outside : {base + "/out/secret", base + "/out", base}) {
            errno = 0;
            EXPECT_EQ(tarn_iopen64(h, InodeOf(outside), 0, nullptr, nullptr), nullptr) << outside;
            EXPECT_EQ(errno, ENOENT) << outside;
        }
        tarn_free_fssnaphandle(h);
        umount((base + "/mnt").c_str());
    }
}

TEST_F(InodeDirTest, DirectoryMadeLaterIsFoundWithoutHandles) {
    const std::string dir = "/run/later";
    ASSERT_EQ(system(("mkdir -p " + dir + "/a/b").c_str()), 0);
    std::string error;
    LibraryView(dir, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(system(("mkdir -p " + dir + "/a/b/c/d").c_str()), 0);
    tarn_fssnap_handle_t* h = tarn_get_fssnaphandle_by_path(dir.c_str());
    ASSERT_NE(h, nullptr);
    tarn_ifile_t* f = tarn_iopen64(h, InodeOf(dir + "/a/b/c/d"), 0, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << strerror(errno);
    const tarn_direntx64_t* e = nullptr;
    int names = 0;
    while (tarn_ireaddir64(f, &e) == 0 && e) ++names;
    EXPECT_EQ(names, 2);  // "." and ".."
    tarn_iclose(f);
    errno = 0;
    EXPECT_EQ(tarn_iopen64(h, 987654321, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    tarn_free_fssnaphandle(h);
}

TEST_F(InodeDirTest, EntryLayout) {
    EXPECT_EQ(offsetof(tarn_direntx64_t, d_type), 6u);
    EXPECT_EQ(offsetof(tarn_direntx64_t, d_ino), 8u);
    EXPECT_EQ(offsetof(tarn_direntx64_t, d_gen), 16u);
    EXPECT_EQ(offsetof(tarn_direntx64_t, d_name), 28u);
    EXPECT_EQ(sizeof(tarn_statfspool_t), 88u);
}

TEST_F(InodeDirTest, LocalPathHandle) {
    const std::string dir = Scratch();
    tarn_fssnap_handle_t* a = tarn_get_fssnaphandle_by_path(dir.c_str());
    tarn_fssnap_handle_t* b = tarn_get_fssnaphandle_by_path(dir.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string mountPoint = RunShell("findmnt -n -o TARGET --target '" + dir + "' | head -1");
    mountPoint.erase(mountPoint.find_last_not_of('\n') + 1);
    EXPECT_EQ(tarn_get_snapid_from_fssnaphandle64(a), 0u);
    EXPECT_EQ(tarn_get_pathname_from_fssnaphandle(a), mountPoint);
    tarn_free_fssnaphandle(a);  // handles are independent
    EXPECT_EQ(tarn_get_pathname_from_fssnaphandle(b), mountPoint);
    tarn_free_fssnaphandle(b);
    errno = 0;
    EXPECT_EQ(tarn_get_fssnaphandle_by_path((dir + "/missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
