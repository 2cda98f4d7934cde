// The deletion walk, called directly on small trees in a scratch directory.
// The request `d` through the daemon is covered by the end-to-end tests.
#include "deletion.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarn::daemon;

namespace {

class DeletionTest : public ::testing::Test {
  public:
    void SetUp() override {
        const char *base = std::getenv("SANDBOX_SCRATCH");
        std::string tmpl = std::string(base ? base : "/tmp") + "/deletion.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string at(const std::string &rel) const { return root_ + "/" + rel; }
    void dir(const std::string &rel) const { fs::create_directories(at(rel)); }
    void file(const std::string &rel) const {
        fs::create_directories(fs::path(at(rel)).parent_path());
        std::ofstream(at(rel)) << "x";
    }
    void link(const std::string &target, const std::string &rel) const {
        fs::create_directories(fs::path(at(rel)).parent_path());
        fs::create_symlink(target, at(rel));
    }
    void fifo(const std::string &rel) const { ASSERT_EQ(mkfifo(at(rel).c_str(), 0600), 0); }
    bool present(const std::string &rel) const {
        return fs::symlink_status(at(rel)).type() != fs::file_type::not_found;
    }

    std::string root_;
};

struct Case {
    const char *what;
    std::function<void(const DeletionTest &)> build;
    const char *path;
    bool recursive;
    int result;
    std::vector<const char *> gone;
    std::vector<const char *> kept;
};

TEST_F(DeletionTest, Cases) {
    using T = const DeletionTest &;
    const std::vector<Case> cases = {
        {"regular file", [](T t) { t.file("f"); }, "f", false, 1, {"f"}, {}},
        {"missing path", [](T) {}, "nothing", true, 0, {}, {}},
        {"empty path", [](T) {}, "", true, 0, {}, {}},
        {"link to a directory, not recursive",
         [](T t) {
             t.file("out/keep");
             t.link(t.at("out"), "l");
         },
         "l",
         false,
         1,
         {"l"},
         {"out", "out/keep"}},
        {"link to a directory, recursive",
         [](T t) {
             t.file("out/keep");
             t.link(t.at("out"), "l");
         },
         "l",
         true,
         1,
         {"l"},
         {"out", "out/keep"}},
        {"tree holding a link to a directory outside it",
         [](T t) {
             t.file("out/keep");
             t.file("d/a/f");
             t.link(t.at("out"), "d/a/l");
         },
         "d",
         true,
         1,
         {"d"},
         {"out", "out/keep"}},
        // A trailing "/" or "/." names the link itself, never what it points to.
        {"link to a directory as link/, recursive",
         [](T t) {
             t.file("out/keep");
             t.link(t.at("out"), "l");
         },
         "l/",
         true,
         1,
         {"l"},
         {"out", "out/keep"}},
        {"link to a directory as link/., not recursive",
         [](T t) {
             t.file("out/keep");
             t.link(t.at("out"), "l");
         },
         "l/.",
         false,
         1,
         {"l"},
         {"out", "out/keep"}},
        {"link to a directory as link/.//./, recursive",
         [](T t) {
             t.file("out/keep");
             t.link(t.at("out"), "l");
         },
         "l/.//./",
         true,
         1,
         {"l"},
         {"out", "out/keep"}},
        {"directory as dir/., recursive", [](T t) { t.file("d/a/f"); }, "d/.", true, 1, {"d"}, {}},
        {"directory as dir//, not recursive", [](T t) { t.dir("d"); }, "d//", false, 1, {"d"}, {}},
        {"regular file as file/", [](T t) { t.file("f"); }, "f/", false, 1, {"f"}, {}},
        {"last name ..", [](T t) { t.file("d/e/f"); }, "d/e/..", true, 0, {}, {"d", "d/e/f"}},
        {"last name .. with a trailing slash",
         [](T t) { t.file("d/e/f"); },
         "d/e/../",
         true,
         0,
         {},
         {"d", "d/e/f"}},
        {"link in the middle of the path is followed, as sent",
         [](T t) {
             t.file("out/sub/f");
             t.link(t.at("out"), "l");
         },
         "l/sub/",
         true,
         1,
         {"out/sub"},
         {"l", "out"}},
        {"empty directory, not recursive", [](T t) { t.dir("d"); }, "d", false, 1, {"d"}, {}},
        {"directory with a file, not recursive",
         [](T t) { t.file("d/f"); },
         "d",
         false,
         0,
         {},
         {"d", "d/f"}},
        {"named pipe inside the tree",
         [](T t) {
             t.dir("d/p");
             t.fifo("d/p/fifo");
         },
         "d",
         true,
         1,
         {"d"},
         {}},
        {"snapshot directory with an entry",
         [](T t) { t.link("../.snapshots/s1", "d/e/.snapshot/s1"); },
         "d",
         true,
         2,
         {},
         {"d/e/.snapshot", "d/e/.snapshot/s1"}},
        {"empty snapshot directory",
         [](T t) {
             t.dir("d/e/.snapshot");
             t.file("d/e/f");
         },
         "d",
         true,
         1,
         {"d"},
         {}},
        {"file named .snapshot, .snapshots with entries",
         [](T t) {
             t.file("d/.snapshot");
             t.file("d/x/.snapshots/s1");
         },
         "d",
         true,
         1,
         {"d"},
         {}},
        {"snapshot directory given as the path itself",
         [](T t) { t.file("d/.snapshot/s1"); },
         "d/.snapshot",
         true,
         1,
         {"d/.snapshot"},
         {"d"}},
        {"link named .snapshot to a directory with entries",
         [](T t) {
             t.file("out/s1");
             t.dir("d");
             t.link(t.at("out"), "d/.snapshot");
         },
         "d",
         true,
         2,
         {},
         {"d/.snapshot", "out/s1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        fs::create_directory(root_);
        c.build(*this);
        EXPECT_EQ(tarn_delete(c.path[0] ? at(c.path).c_str() : "", c.recursive), c.result);
        for (const char *g : c.gone) EXPECT_FALSE(present(g)) << g;
        for (const char *k : c.kept) EXPECT_TRUE(present(k)) << k;
    }
}

// The root directory, "." and "..", however written, are never removed, nor
// anything in them.  Tried in a child confined to the scratch tree, so that a
// fault could not reach the machine's own root.
TEST_F(DeletionTest, RootDotAndDotDotRemoveNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "confining the child needs root";
    file("f");
    file("d/e/f");
    const char *const paths[] = {"/",   "//", "/.",  "/./",  "/..",   "/../",    ".", "./",
                                 "./.", "..", "../", "e/..", "/d/..", "/d/e/..", ""};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chroot(root_.c_str()) != 0 || chdir("/d") != 0) _exit(100);
        int failed = 0;
        for (const char *path : paths) {
            ++failed;
            if (tarn_delete(path, true) != kDeleteFailed) _exit(failed);
            if (tarn_delete(path, false) != kDeleteFailed) _exit(failed);
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 100) << "could not confine the child";
    EXPECT_EQ(code, 0) << "removed: \"" << paths[code ? code - 1 : 0] << "\"";
    for (const char *p : {"f", "d/e/f"}) EXPECT_TRUE(present(p)) << p;
}

// A walk stopped by the guard keeps what it removed before removed and the
// rest in place.  Which siblings went first depends on the listing order, but
// the guarded directory, its snapshots and every directory above it stay.
TEST_F(DeletionTest, RefusedWalkKeepsThePathToTheSnapshots) {
    file("d/a/b/.snapshot/s1");
    file("d/a/b/c/f");
    EXPECT_EQ(tarn_delete(at("d").c_str(), true), kDeleteSnapshots);
    for (const char *p : {"d", "d/a", "d/a/b", "d/a/b/.snapshot/s1"}) EXPECT_TRUE(present(p)) << p;
    // Once the snapshots are gone the same delete goes through.
    fs::remove(at("d/a/b/.snapshot/s1"));
    EXPECT_EQ(tarn_delete(at("d").c_str(), true), kDeleted);
    EXPECT_FALSE(present("d"));
}

// Each level of the walk holds a directory open, so a tree deeper than the
// descriptor limit cannot be removed in one go; the walk fails cleanly and
// succeeds once the limit allows the depth.
TEST_F(DeletionTest, TreeDeeperThanTheDescriptorLimit) {
    constexpr int kDepth = 300;
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(mkdirat(fd, "deep", 0755), 0);
    int level = openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    close(fd);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(level, "d", 0755), 0);
        const int next = openat(level, "d", O_RDONLY | O_DIRECTORY);
        close(level);
        ASSERT_GE(next, 0);
        level = next;
    }
    close(level);

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const uint8_t limited = tarn_delete(at("deep").c_str(), true);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(limited, kDeleteFailed);
    EXPECT_TRUE(present("deep/d/d"));
    EXPECT_EQ(tarn_delete(at("deep").c_str(), true), kDeleted);
    EXPECT_FALSE(present("deep"));
}

TEST_F(DeletionTest, SnapshotCheckLeavesTheDescriptorAsItWas) {
    file("full/s1");
    dir("empty");
    const int full = open(at("full").c_str(), O_RDONLY | O_DIRECTORY);
    const int empty = open(at("empty").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(full, 0);
    ASSERT_GE(empty, 0);
    EXPECT_TRUE(check_dir_snapshot(full));
    EXPECT_FALSE(check_dir_snapshot(empty));
    EXPECT_FALSE(check_dir_snapshot(-1));
    // Still open, and a second look (and the content walk) sees the same.
    EXPECT_TRUE(check_dir_snapshot(full));
    EXPECT_EQ(tarn_delete_dir_content(full), kDeleted);
    EXPECT_FALSE(check_dir_snapshot(full));
    EXPECT_GE(fcntl(full, F_GETFD), 0);
    close(full);
    close(empty);
}

}  // namespace
