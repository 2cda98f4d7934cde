// The work queue and its termination rule, driven by a directory reader of
// this test's own over a tree that exists only in memory.  Every scenario
// runs in a child process of its own, as the walk runs once per process.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.h"
#include "work_queue.h"

namespace {

// The tree: node 1 is the root; every node is a directory named "d<id>".
std::vector<std::vector<int>> children;
std::vector<int> parentOf;
std::unique_ptr<std::atomic<int>[]> visits;
std::atomic<int> wrongPaths{0};
std::atomic<int> reads{0};
int failingNode = 0;  // reading this node fails with EACCES before queueing

std::string ExpectedPath(int node) {
    return node == 1 ? "top" : ExpectedPath(parentOf[node]) + "/d" + std::to_string(node);
}

void Build(int n, const std::vector<int> &parents) {
    children.assign(static_cast<size_t>(n) + 1, {});
    parentOf = parents;
    visits = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) visits[i] = 0;
    for (int i = 2; i <= n; ++i)
        children[static_cast<size_t>(parents[static_cast<size_t>(i)])].push_back(i);
}

enum class Shape { kFlat, kWide, kChain, kRandom };

void BuildShape(Shape shape) {
    int n = 1;
    std::vector<int> parents(2, 0);
    auto add = [&](int parent) {
        parents.push_back(parent);
        return ++n;
    };
    switch (shape) {
        case Shape::kFlat:
            break;
        case Shape::kWide:
            for (int i = 0; i < 200; ++i) {
                const int d = add(1);
                for (int j = 0; j < 3; ++j) add(d);
            }
            break;
        case Shape::kChain:
            for (int i = 0; i < 3000; ++i) add(n);
            break;
        case Shape::kRandom: {
            std::mt19937 rng(7);
            for (int i = 0; i < 5000; ++i)
                add(1 + static_cast<int>(rng() % static_cast<unsigned>(n)));
            break;
        }
    }
    Build(n, parents);
}

bool IsBelowFailing(int node) {
    for (int p = parentOf[static_cast<size_t>(node)]; p != 0;
         p = parentOf[static_cast<size_t>(p)]) {
        if (p == failingNode) return true;
    }
    return false;
}

void *Worker(void *) {
    return ThreadBody(nullptr);
}

// Runs one walk with nThreadsWanted workers (the calling thread among them)
// and ends the process: 0 when every directory was read exactly once (none
// below a failing one) with the right path, and exitrc is as expected.
[[noreturn]] void Walk(Shape shape, int nThreadsWanted, int failing, int extraLateThreads) {
    BuildShape(shape);
    failingNode = failing;
    if (InitWalkLocks() != 0) exit(2);
    if (EnqueueWork("top", "", 1, 0) != 0) exit(3);
    std::vector<pthread_t> threads;
    for (int i = 1; i < nThreadsWanted; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Worker, nullptr) != 0) exit(4);
        threads.push_back(t);
    }
    ThreadBody(nullptr);
    // Workers that start after the end must see it and leave at once.
    for (int i = 0; i < extraLateThreads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Worker, nullptr) != 0) exit(4);
        threads.push_back(t);
    }
    for (pthread_t t : threads) pthread_join(t, nullptr);

    int bad = 0;
    for (size_t i = 1; i < children.size(); ++i) {
        const int node = static_cast<int>(i);
        const int want = failing != 0 && IsBelowFailing(node) ? 0 : 1;
        if (visits[i] != want) {
            fprintf(stderr, "node %d read %d times, want %d\n", node, visits[i].load(), want);
            ++bad;
        }
    }
    if (wrongPaths != 0) {
        fprintf(stderr, "%d wrong paths\n", wrongPaths.load());
        ++bad;
    }
    const int wantRc = failing != 0 ? EACCES : 0;
    if (exitrc != wantRc) {
        fprintf(stderr, "exitrc %d, want %d\n", exitrc.load(), wantRc);
        ++bad;
    }
    // Once over, the walk stays over: a worker started now leaves at once.
    const int readBefore = reads.load();
    ThreadBody(nullptr);
    if (reads != readBefore) {
        fprintf(stderr, "a worker after the end read %d directories\n", reads - readBefore);
        ++bad;
    }
    fflush(stderr);
    _exit(bad == 0 ? 0 : 1);
}

class WorkQueueWalk : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(WorkQueueWalk, ReadsEveryDirectoryOnceAndEnds) {
    const auto [shape, threads] = GetParam();
    EXPECT_EXIT(Walk(shape, threads, 0, 0), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(ShapesAndThreads, WorkQueueWalk,
                         ::testing::Combine(::testing::Values(Shape::kFlat, Shape::kWide,
                                                              Shape::kChain, Shape::kRandom),
                                            ::testing::Values(1, 2, 16, 64)));

TEST(WorkQueue, LateWorkersLeaveAtOnce) {
    EXPECT_EXIT(Walk(Shape::kWide, 1, 0, 8), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(Walk(Shape::kFlat, 4, 0, 8), ::testing::ExitedWithCode(0), "");
}

TEST(WorkQueue, AFailingDirectoryStopsOnlyItsSubtree) {
    // Node 2 is the first subdirectory of the root in the wide tree.
    EXPECT_EXIT(Walk(Shape::kWide, 8, 2, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(Walk(Shape::kChain, 3, 1500, 0), ::testing::ExitedWithCode(0), "");
}

// The corner cases of the joining rule itself (Walk() checks the paths of
// every read): each item queued, then read back by one worker, the last
// queued first.
std::vector<std::string> joinedPaths;

int RecordPath(std::string_view path, uint64_t inode, uint64_t generation) {
    joinedPaths.emplace_back(path);
    if (inode != 1 || generation != 2) joinedPaths.back() += " (wrong numbers)";
    return 0;
}

[[noreturn]] void EnqueueJoins() {
    if (InitWalkLocks() != 0) exit(2);
    struct Case {
        const char *parent, *name, *want;
    } cases[] = {
        {"a", "b", "a/b"}, {"a", "", "a"}, {"", "b", "b"}, {"/", "b", "//b"}, {"", "", ""}};
    for (const Case &c : cases) {
        if (EnqueueWork(c.parent, c.name, 1, 2) != 0) exit(3);
    }
    ReadDirP = RecordPath;
    ThreadBody(nullptr);
    int bad = 0;
    size_t i = joinedPaths.size();
    for (const Case &c : cases) {
        if (i == 0 || joinedPaths[--i] != c.want) {
            fprintf(stderr, "%s + %s gave %s\n", c.parent, c.name,
                    i < joinedPaths.size() ? joinedPaths[i].c_str() : "nothing");
            ++bad;
        }
    }
    if (joinedPaths.size() != std::size(cases)) ++bad;
    _exit(bad);
}

TEST(WorkQueue, EnqueueJoinsParentAndName) {
    EXPECT_EXIT(EnqueueJoins(), ::testing::ExitedWithCode(0), "");
}

// The directory reader of this test: checks the path and queues the node's
// subdirectories, as the walk's own reader does with real ones.
int ReadTreeDir(std::string_view path, uint64_t inode, uint64_t generation) {
    const int node = static_cast<int>(inode);
    reads++;
    visits[static_cast<size_t>(node)]++;
    if (path != ExpectedPath(node) || generation != (node == 1 ? 0 : inode * 7)) wrongPaths++;
    if (node == failingNode) return EACCES;
    for (int child : children[static_cast<size_t>(node)]) {
        const std::string name = "d" + std::to_string(child);
        if (int rc = EnqueueWork(path, name, static_cast<uint64_t>(child),
                                 static_cast<uint64_t>(child) * 7)) {
            return rc;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ReadDirP = ReadTreeDir;
    // A fresh process per scenario, started anew rather than forked from a
    // process that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
