// The sweep's working files on their own: the paths the runs get, exclusive
// creation, and removal of only the file made.
#include "sweep_files.h"

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(SweepFiles, PathsReadAsNeitherNumberNorOption) {
    const struct {
        const char *input, *shown;
    } kCases[] = {
        {"2024-12-17.in", "./2024-12-17.in_1_2"},
        {"-dash", "./-dash_1_2"},
        {"./x", "./x_1_2"},
        {"../x", "../x_1_2"},
        {"/tmp/x", "/tmp/x_1_2"},
    };
    for (const auto &c : kCases) {
        WorkingFileDir files;
        std::string dir;
        ASSERT_EQ(files.Open(c.input, &dir), 0) << c.input;
        EXPECT_EQ(files.PathOf("_1_2"), c.shown) << c.input;
    }
    WorkingFileDir files;
    std::string dir;
    EXPECT_EQ(files.Open("/no/such/dir/in", &dir), ENOENT);
    EXPECT_EQ(dir, "/no/such/dir/");
}

// Made once with mode 0600; never over what exists; removed only while the
// name still holds the file made.
TEST_F(SweepFiles, MadeExclusivelyAndRemovedOnlyWhileTheirs) {
    WorkingFileDir files;
    std::string dir;
    ASSERT_EQ(files.Open(input_.c_str(), &dir), 0);
    MadeFile made;
    FileStep failed;
    ASSERT_EQ(files.WriteFile("_0_0", "12\n34\n", &made, &failed), 0);
    EXPECT_EQ(Content(input_ + "_0_0"), "12\n34\n");
    struct stat st;
    ASSERT_EQ(stat((input_ + "_0_0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    MadeFile again;
    EXPECT_EQ(files.WriteFile("_0_0", "56\n", &again, &failed), EEXIST);
    EXPECT_EQ(failed, FileStep::kCreate);
    EXPECT_FALSE(again.made);
    EXPECT_EQ(Content(input_ + "_0_0"), "12\n34\n");

    // Another file put in its place stays.
    std::ofstream(input_ + ".other") << "other\n";
    ASSERT_EQ(rename((input_ + ".other").c_str(), (input_ + "_0_0").c_str()), 0);
    EXPECT_EQ(files.Remove("_0_0", made), 0);
    EXPECT_EQ(Content(input_ + "_0_0"), "other\n");
    ASSERT_EQ(unlink((input_ + "_0_0").c_str()), 0);
    EXPECT_EQ(files.Remove("_0_0", made), ENOENT);

    ASSERT_EQ(files.WriteFile("_1_0", "7\n", &made, &failed), 0);
    EXPECT_EQ(files.Remove("_1_0", made), 0);
    EXPECT_NE(access((input_ + "_1_0").c_str(), F_OK), 0);
}

}  // namespace
