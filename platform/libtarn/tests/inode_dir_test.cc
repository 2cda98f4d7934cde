// Directories opened and read by inode number agree with find(1), on a
// file system that takes file handles (ext4) and on one that does not
// (tmpfs), for privileged and unprivileged callers, at any depth; inode
// numbers outside a handle's tree are refused, and refusals give the reason.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tarn/libtarn.h"
#include "tarn_test/run_as.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

std::string Scratch() {
    const char *s = getenv("SANDBOX_SCRATCH");
    return s ? s : "";
}

class InodeDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Scratch().empty()) GTEST_SKIP() << "runs inside the sandbox";
        ASSERT_EQ(tarn_lib_init(0), 0);
    }
};

std::string Diff(const TreeView &want, const TreeView &got) {
    std::string out;
    for (const auto &w : want)
        if (!got.count(w)) out += "missing: " + w + "\n";
    for (const auto &g : got)
        if (!want.count(g)) out += "extra:   " + g + "\n";
    return out;
}

TEST_F(InodeDirTest, AgreesWithFind) {
    struct Case {
        const char *what;
        std::string dir;
    } cases[] = {
        {"ext4, opened by file handle", Scratch() + "/tree"},
        {"tmpfs, opened by path", "/run/tree"},
    };
    for (const Case &c : cases) {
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

// 0 when the library's walk of `dir` gives `want`; else 1, with the
// difference (its start: deep paths are long) on standard error.
int WalkDiffers(const std::string &dir, const TreeView &want) {
    std::string error;
    std::string diff = Diff(want, LibraryView(dir, &error));
    if (error.empty() && diff.empty()) return 0;
    fprintf(stderr, "%s: %s\n%s\n", dir.c_str(), error.substr(0, 300).c_str(),
            diff.substr(0, 2000).c_str());
    return 1;
}

constexpr uid_t kNobody = 65534;

TEST_F(InodeDirTest, UnprivilegedCallerAgreesWithFind) {
    const std::string dir = Scratch() + "/plain";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(MakeFixtureTree(dir));
    TreeView want = FindView(dir);
    EXPECT_EQ(RunAs(kNobody, kNobody, [&] { return WalkDiffers(dir, want); }), 0);
}

// A chain of 1,100 directories of 8-character names: its paths are far
// longer than the kernel names an open directory or takes in one call.
TEST_F(InodeDirTest, DeepTreeAgreesWithFind) {
    struct Case {
        const char *what;
        std::string dir;
        uid_t uid;
    } cases[] = {
        {"ext4, opened by file handle", Scratch() + "/deep", 0},
        {"tmpfs, opened by path", "/run/deep", 0},
        {"ext4, ordinary user, opened by path", Scratch() + "/deep-user", kNobody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mkdir(c.dir.c_str(), 0755), 0);
        ASSERT_NE(MakeDeepChain(c.dir, 1100), 0u);
        TreeView want = FindView(c.dir);
        EXPECT_GT(want.size(), 1100u);
        size_t longest = 0;
        for (const std::string &line : want) longest = std::max(longest, line.size());
        EXPECT_GT(longest, 9000u);
        if (c.uid == 0)
            EXPECT_EQ(WalkDiffers(c.dir, want), 0);
        else
            EXPECT_EQ(RunAs(c.uid, c.uid, [&] { return WalkDiffers(c.dir, want); }), 0);
    }
}

// An ordinary user opens by path: a directory it may not read is refused
// with EACCES (so is one it could only be searched for below such a
// directory), and ENOENT stays for inode numbers the tree does not hold.
TEST_F(InodeDirTest, UnprivilegedRefusalsGiveTheReason) {
    const std::string ext4 = Scratch() + "/perm", tmpfs = "/run/perm",
                      readable = "/run/perm-readable";
    for (const std::string &m : {tmpfs, readable}) {
        ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
        // Its own file system, so that a search through it stays small.
        ASSERT_EQ(mount("tmpfs", m.c_str(), "tmpfs", 0, "mode=0755"), 0);
    }
    for (const std::string &base : {ext4, tmpfs})
        ASSERT_EQ(system(("set -e; mkdir -p " + base + "/t; cd " + base +
                          "/t; mkdir -p open/sub closed/hidden noread nosearch/inner;"
                          " chmod 0 closed; chmod 0311 noread; chmod 0644 nosearch")
                             .c_str()),
                  0);
    ASSERT_EQ(system(("mkdir -p " + readable + "/t/a/b").c_str()), 0);
    constexpr uint64_t kAbsent = 987654321;
    struct Case {
        const char *what;
        std::string base;
        std::string rel;  // "" for kAbsent
        int err;          // 0: opens
    } cases[] = {
        {"readable", ext4, "open", 0},
        {"readable", tmpfs, "open", 0},
        {"unreadable", ext4, "closed", EACCES},
        {"unreadable", tmpfs, "closed", EACCES},
        {"searchable only", ext4, "noread", EACCES},
        {"searchable only", tmpfs, "noread", EACCES},
        {"below one that cannot be searched", ext4, "nosearch/inner", EACCES},
        {"below one that cannot be searched", tmpfs, "nosearch/inner", EACCES},
        // Never delivered by a read, so searched for: only where the search stays small.
        {"never met, below an unreadable one", tmpfs, "closed/hidden", EACCES},
        {"never met, readable", tmpfs, "open/sub", 0},
        {"absent, part of the tree unreadable", tmpfs, "", EACCES},
        {"absent, the whole tree read", readable, "", ENOENT},
    };
    std::vector<uint64_t> inos;
    for (const Case &c : cases)
        inos.push_back(c.rel.empty() ? kAbsent : InodeOf(c.base + "/t/" + c.rel));
    int failures = RunAs(kNobody, kNobody, [&] {
        int bad = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case &c = cases[i];
            const std::string top = c.base + "/t";
            tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(top.c_str());
            if (!h) return 100;
            // Meet the directories a walk meets: those of the top and of nosearch.
            for (const std::string &dir : {top, top + "/nosearch"}) {
                tarn_ifile_t *f = tarn_iopen64(h, InodeOf(dir), 0, nullptr, nullptr);
                const tarn_direntx64_t *e = nullptr;
                while (f && tarn_ireaddir64(f, &e) == 0 && e) {
                }
                tarn_iclose(f);
            }
            errno = 0;
            tarn_ifile_t *f = tarn_iopen64(h, inos[i], 0, nullptr, nullptr);
            const int got = f ? 0 : errno;
            if (got != c.err) {
                fprintf(stderr, "%s (%s %s): got %s, want %s\n", c.what, c.base.c_str(),
                        c.rel.c_str(), strerror(got), strerror(c.err));
                ++bad;
            }
            tarn_iclose(f);
            tarn_free_fssnaphandle(h);
        }
        return bad;
    });
    EXPECT_EQ(failures, 0);
    for (const std::string &m : {tmpfs, readable}) umount(m.c_str());
}

// A bind mount of one directory: its handle must not open the directories
// beside it, which live on the same disk.
TEST_F(InodeDirTest, InodeOutsideTheTreeIsRefused) {
    for (std::string base : {Scratch() + "/bind", std::string("/run/bind")}) {
        SCOPED_TRACE(base);
        ASSERT_EQ(
            system(
                ("mkdir -p " + base + "/in/sub " + base + "/out/secret " + base + "/mnt").c_str()),
            0);
        // Deep directories on both sides, whose paths the kernel cannot name.
        const uint64_t deepIn = MakeDeepChain(base + "/in/sub", 1100);
        const uint64_t deepOut = MakeDeepChain(base + "/out/secret", 1100);
        ASSERT_EQ(mount((base + "/in").c_str(), (base + "/mnt").c_str(), nullptr, MS_BIND, nullptr),
                  0);
        tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path((base + "/mnt").c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(tarn_get_pathname_from_fssnaphandle(h), (base + "/mnt").c_str());
        for (uint64_t inside : {InodeOf(base + "/mnt/sub"), deepIn}) {
            tarn_ifile_t *f = tarn_iopen64(h, inside, 0, nullptr, nullptr);
            EXPECT_NE(f, nullptr) << inside << ": " << strerror(errno);
            tarn_iclose(f);
        }
        for (uint64_t outside :
             {InodeOf(base + "/out/secret"), InodeOf(base + "/out"), InodeOf(base), deepOut}) {
            errno = 0;
            EXPECT_EQ(tarn_iopen64(h, outside, 0, nullptr, nullptr), nullptr) << outside;
            EXPECT_EQ(errno, ENOENT) << outside;
        }
        tarn_free_fssnaphandle(h);
        umount((base + "/mnt").c_str());
    }
}

// The names of the entries of the directory with inode number `ino`, read
// through a fresh handle of `root` ("." and ".." left out); the error number
// of the open when it fails.
std::set<std::string> NamesIn(tarn_fssnap_handle_t *h, uint64_t ino, int *error = nullptr) {
    std::set<std::string> names;
    tarn_ifile_t *f = tarn_iopen64(h, ino, 0, nullptr, nullptr);
    if (error) *error = f ? 0 : errno;
    if (!f) return names;
    const tarn_direntx64_t *e = nullptr;
    while (tarn_ireaddir64(f, &e) == 0 && e) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    }
    tarn_iclose(f);
    return names;
}

size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// A listed directory is opened where it was listed, as a walk by path does:
// renamed and replaced by a new directory, or by a symbolic link, after it
// was listed, it is gone (never the new directory, never through the link);
// asked for again, as a number no reader delivered, it is found as itself.
TEST_F(InodeDirTest, ListedDirectoriesOpenOnlyWhereListed) {
    const std::string dir = Scratch() + "/listed";
    ASSERT_EQ(system(("mkdir -p " + dir + "/p/a " + dir + "/p/b && touch " + dir + "/p/a/mark_a " +
                      dir + "/p/b/mark_b")
                         .c_str()),
              0);
    const uint64_t a = InodeOf(dir + "/p/a"), b = InodeOf(dir + "/p/b");
    tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(dir.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(NamesIn(h, InodeOf(dir)), std::set<std::string>{"p"});
    EXPECT_EQ(NamesIn(h, InodeOf(dir + "/p")), (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(system(("cd " + dir + "/p && mv a moved_a && mkdir a && mv b moved_b && ln -s " +
                      "moved_a b")
                         .c_str()),
              0);
    for (uint64_t gone : {a, b}) {
        errno = 0;
        EXPECT_EQ(tarn_iopen64(h, gone, 0, nullptr, nullptr), nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(NamesIn(h, a), std::set<std::string>{"mark_a"});
    EXPECT_EQ(NamesIn(h, b), std::set<std::string>{"mark_b"});
    tarn_free_fssnaphandle(h);
}

// The descriptors kept for opening listed directories where they were
// listed stay within their share of the open-file limit (a quarter of it)
// however many directories are listed and never opened.  The library fixes
// the share at its first use, so the check runs in a fresh process of this
// program, started with a limit low enough that 300 directories pass it.
TEST_F(InodeDirTest, ListedDirectoriesKeepTheirShareOfDescriptors) {
    constexpr rlim_t kLimit = 256;
    constexpr size_t kShare = kLimit / 4;
    const char *kChild = "TARN_INODE_DIR_LOW_LIMIT";
    if (getenv(kChild) == nullptr) {
        const std::string filter = std::string("--gtest_filter=InodeDirTest.") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const pid_t pid = fork();
        if (pid == 0) {
            struct rlimit low = {kLimit, kLimit};
            if (setrlimit(RLIMIT_NOFILE, &low) == 0 && setenv(kChild, "1", 1) == 0)
                execl("/proc/self/exe", "libtarn_inode_dir_test", filter.c_str(),
                      static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the run with an open-file limit of " << kLimit << " failed: " << status;
        return;
    }
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(limit.rlim_cur, kLimit);
    const std::string dir = Scratch() + "/many";
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " && cd " + dir +
                      " && for i in $(seq 300); do mkdir -p d$i/sub; done")
                         .c_str()),
              0);
    tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(dir.c_str());
    ASSERT_NE(h, nullptr);
    const size_t before = OpenDescriptors();
    EXPECT_EQ(NamesIn(h, InodeOf(dir)).size(), 300u);
    size_t most = 0;
    for (int i = 1; i <= 300; ++i) {
        EXPECT_EQ(NamesIn(h, InodeOf(dir + "/d" + std::to_string(i))),
                  std::set<std::string>{"sub"});
        most = std::max(most, OpenDescriptors());
    }
    EXPECT_LE(most, before + kShare) << "descriptors kept beyond a quarter of " << kLimit;
    tarn_free_fssnaphandle(h);
}

TEST_F(InodeDirTest, DirectoryMadeLaterIsFoundWithoutHandles) {
    const std::string dir = "/run/later";
    ASSERT_EQ(system(("mkdir -p " + dir + "/a/b").c_str()), 0);
    std::string error;
    LibraryView(dir, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(system(("mkdir -p " + dir + "/a/b/c/d").c_str()), 0);
    tarn_fssnap_handle_t *h = tarn_get_fssnaphandle_by_path(dir.c_str());
    ASSERT_NE(h, nullptr);
    tarn_ifile_t *f = tarn_iopen64(h, InodeOf(dir + "/a/b/c/d"), 0, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << strerror(errno);
    const tarn_direntx64_t *e = nullptr;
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
    tarn_fssnap_handle_t *a = tarn_get_fssnaphandle_by_path(dir.c_str());
    tarn_fssnap_handle_t *b = tarn_get_fssnaphandle_by_path(dir.c_str());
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
