// The sweep's input and working files on their own: what the input may be,
// and working files that have no name, cannot change and are read whole.
#include "sweep_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Content(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SweepFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sweep-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        input_ = dir_ + "/in";
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0); }

    std::string dir_, input_;
};

// Only a regular file is read, never through a link at its own name, and a
// FIFO in its place is refused at once instead of waited on.
TEST_F(SweepFiles, InputMustBeARegularFileOfItsOwnName) {
    std::ofstream(dir_ + "/plain") << "12 0:0 0 1 0\n";
    ASSERT_EQ(symlink((dir_ + "/plain").c_str(), (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/up").c_str()), 0);
    const struct {
        std::string path;
        int rc;
    } kCases[] = {
        {dir_ + "/plain", 0},    {dir_ + "/link", ELOOP},  {dir_ + "/fifo", EINVAL},
        {dir_ + "/dir", EINVAL}, {dir_ + "/none", ENOENT}, {dir_ + "/none/x", ENOENT},
        {dir_ + "/up/plain", 0},  // links above the input's own name resolve as given
    };
    for (const auto &c : kCases) {
        const auto start = std::chrono::steady_clock::now();
        tarn::UniqueFd fd;
        EXPECT_EQ(OpenSweepInput(c.path.c_str(), &fd), c.rc) << c.path;
        EXPECT_EQ(fd.valid(), c.rc == 0) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    }
    // A bare name is looked for in the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    tarn::UniqueFd fd;
    EXPECT_EQ(OpenSweepInput("plain", &fd), 0);
    EXPECT_EQ(OpenSweepInput("link", &fd), ELOOP);
    ASSERT_EQ(chdir(cwd), 0);
}

// A working file is nowhere in the file tree, holds the text from its start
// for whoever opens it by descriptor, and cannot be changed by anyone.
TEST_F(SweepFiles, WorkingFilesHaveNoNameAndCannotChange) {
    tarn::UniqueFd file;
    FileStep failed;
    ASSERT_EQ(MakeWorkingFile("pathhunt_1_2", "12\n34\n", &file, &failed), 0);
    ASSERT_GE(file.get(), kRunInputFd);
    const std::string byFd = "/proc/self/fd/" + std::to_string(file.get());
    EXPECT_EQ(Content(byFd), "12\n34\n");
    char buf[16] = {};
    EXPECT_EQ(read(file.get(), buf, sizeof buf), 6);  // from its start
    struct stat st;
    ASSERT_EQ(fstat(file.get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char target[256] = {};
    ASSERT_GT(readlink(byFd.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/memfd:pathhunt_1_2", 0), 0u) << target;

    // Sealed: no write, no truncation, through any descriptor, not even a
    // new one opened for writing.
    EXPECT_LT(pwrite(file.get(), "9", 1, 0), 0);
    EXPECT_NE(ftruncate(file.get(), 0), 0);
    const int writer = open(byFd.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) {
        EXPECT_LT(write(writer, "9", 1), 0);
        close(writer);
    }
    EXPECT_EQ(Content(byFd), "12\n34\n");
}

}  // namespace
