// Several threads walk the same trees at once, each with its own handles
// and open directories, as the path finder's workers do; on tmpfs they share
// the directories remembered for opening by path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "tarn/libtarn.h"
#include "tree_fixture.h"

using namespace tarn::testing;

TEST(ConcurrentWalkTest, ThreadsAgreeWithFind) {
    const char *scratch = getenv("SANDBOX_SCRATCH");
    if (!scratch) GTEST_SKIP() << "runs inside the sandbox";
    ASSERT_EQ(tarn_lib_init(0), 0);
    const std::vector<std::string> dirs = {std::string(scratch) + "/tree", "/run/tree"};
    std::vector<TreeView> want;
    for (const std::string &d : dirs) {
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_TRUE(MakeFixtureTree(d));
        want.push_back(FindView(d));
    }
    constexpr int kThreads = 6;
    std::vector<TreeView> got(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { got[i] = LibraryView(dirs[i % 2], &errors[i]); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_TRUE(got[i] == want[i % 2]) << "thread " << i;
    }
}
