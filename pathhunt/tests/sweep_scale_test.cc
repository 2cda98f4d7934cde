// pathhunt -a at cluster scale, in the sandbox, started through kqfileid
// under the usual limit of 1,024 open files: 10,000 pairs of snapshots of
// the whole file system and listed filesets, and more fileset snapshots
// than the limit allows descriptors, sweep to the end, each pair searched
// once with its own numbers.
//
// The snapshots are real (kqcrsnapshot); the filesets of the first test
// come from a generated listing command, those of the second are real; the
// runs come from a quick stand-in (sweep_run_stub.c) that records what each
// run got, so that thousands of runs take seconds.  bench/sweep runs 10,000
// fileset snapshots and more.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_util.h"
#include "tarn_test/build_dir.h"

namespace {

const std::string kBin = "/usr/dmo/kqfs/bin/";
const std::string kFs = "/var/tarn/fs0";
constexpr int kSnapshots = 25;  // ids 1 to 25
constexpr int kFilesets = 400;  // ids 0 (root) to 399

// kqlsfileset of kFilesets filesets, all linked.
const char kFilesetListing[] = R"(#!/bin/bash
n=400
if [ "${2:-}" = -L ]; then
    echo "Name Id RootInode ParentId Created"
    echo "root 0 3 -- 0"
    for ((i = 1; i < n; i++)); do echo "fs$i $i $((3 + i)) 0 0"; done
else
    echo "Name Status Path"
    echo "root Linked /var/tarn/fs0"
    for ((i = 1; i < n; i++)); do echo "fs$i Linked /var/tarn/fs0/fs$i"; done
fi
)";

int64_t InodeFor(int snapshot, int fileset) {
    return 1000000 + snapshot * 1000 + fileset;
}

void Install(const std::string &command, const std::string &file) {
    const RunResult r =
        Run(tarn::testing::BuiltProgram("tarn-command"), {"install", command, file});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> Lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SweepScale, TenThousandPairsUnderTheUsualOpenFileLimit) {
    struct stat st;
    if (stat(kFs.c_str(), &st) != 0) GTEST_SKIP() << "runs inside the sandbox";
    for (int s = 1; s <= kSnapshots; ++s) {
        const RunResult r = ::Run(kBin + "kqcrsnapshot", {"tarn0", "s" + std::to_string(s)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string dir = FreshDir("scale");
    std::ofstream(dir + "/kqlsfileset") << kFilesetListing;
    Install("kqlsfileset", dir + "/kqlsfileset");
    Install("pathhunt", tarn::testing::BuiltProgram("pathhunt_sweep_run_stub"));
    const std::string log = dir + "/runs";
    setenv("SWEEP_LOG", log.c_str(), 1);
    setenv("SWEEP_REAL_PATHHUNT", PathhuntBinary().c_str(), 1);

    // Every pair once, in the reverse of the order the runs go in.
    const std::string work = FreshDir("scale-input");
    const std::string input = work + "/input";
    {
        std::ofstream out(input);
        for (int s = kSnapshots; s >= 1; --s) {
            for (int f = kFilesets - 1; f >= 0; --f) {
                out << InodeFor(s, f) << " 0:0 " << s << " 1 " << f << "\n";
            }
        }
    }
    const RunResult r = ::Run("/bin/sh", {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"",
                                          kBin + "kqfileid", "tarn0", input});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.substr(0, 2000), "");

    const std::vector<std::string> runs = Lines(log);
    ASSERT_EQ(runs.size(), static_cast<size_t>(kSnapshots * kFilesets));
    size_t i = 0;
    for (int s = 1; s <= kSnapshots; ++s) {
        for (int f = 0; f < kFilesets; ++f, ++i) {
            const std::string want = "/dev/fd/3\t" + std::to_string(s) + "\t" + kFs +
                                     "/.snapshots/s" + std::to_string(s) + "\t600\t" +
                                     std::to_string(InodeFor(s, f)) + " ";
            ASSERT_EQ(runs[i], want) << "run " << i;
        }
    }
    EXPECT_EQ(DirNames(work), std::set<std::string>{"input"});
}

// A number from the first line of `text` that holds `before`: the word
// after it.
std::string WordAfter(const std::string &text, const std::string &before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return "";
    std::istringstream in(text.substr(at + before.size()));
    std::string word;
    in >> word;
    return word;
}

// Real filesets in real snapshots: every pair is a root of its own that the
// library opens, more of them than descriptors are allowed.  Runs after the
// test above, whose snapshots and listing it leaves alone.
TEST(SweepScale, MoreFilesetSnapshotsThanOpenFiles) {
    struct stat st;
    if (stat(kFs.c_str(), &st) != 0) GTEST_SKIP() << "runs inside the sandbox";
    constexpr int kSets = 30, kSnaps = 40;  // 1,200 pairs
    const RunResult restore =
        ::Run(tarn::testing::BuiltProgram("tarn-command"), {"restore", "kqlsfileset"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    std::vector<std::string> filesetIds, snapIds;
    for (int f = 0; f < kSets; ++f) {
        const std::string name = "set" + std::to_string(f);
        RunResult r = ::Run(kBin + "kqcrfileset", {"tarn0", name});
        ASSERT_EQ(r.status, 0) << r.err;
        filesetIds.push_back(WordAfter(r.out, "created with id "));
        r = ::Run(kBin + "kqlinkfileset", {"tarn0", name, "-J", kFs + "/" + name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (int s = 0; s < kSnaps; ++s) {
        const RunResult r = ::Run(kBin + "kqcrsnapshot", {"tarn0", "fsnap" + std::to_string(s)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string id = WordAfter(r.out, "created with id ");
        if (!id.empty() && id.back() == '.') id.pop_back();
        snapIds.push_back(id);
    }
    const std::string dir = FreshDir("fileset-scale");
    Install("pathhunt", tarn::testing::BuiltProgram("pathhunt_sweep_run_stub"));
    const std::string log = dir + "/runs";
    setenv("SWEEP_LOG", log.c_str(), 1);
    setenv("SWEEP_REAL_PATHHUNT", PathhuntBinary().c_str(), 1);
    const std::string input = dir + "/input";
    std::vector<std::string> want;
    {
        std::ofstream out(input);
        for (int s = kSnaps - 1; s >= 0; --s) {
            for (int f = kSets - 1; f >= 0; --f) {
                out << InodeFor(s, f) << " 0:0 " << snapIds[s] << " 0 " << filesetIds[f] << "\n";
            }
        }
    }
    for (int s = 0; s < kSnaps; ++s) {
        for (int f = 0; f < kSets; ++f) {
            want.push_back("/dev/fd/3\t" + snapIds[s] + "\t" + kFs + "/.snapshots/fsnap" +
                           std::to_string(s) + "/set" + std::to_string(f) + "\t600\t" +
                           std::to_string(InodeFor(s, f)) + " ");
        }
    }
    const RunResult r = ::Run("/bin/sh", {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"",
                                          kBin + "kqfileid", "tarn0", input});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.substr(0, 2000), "");
    EXPECT_EQ(Lines(log), want);
    EXPECT_EQ(DirNames(dir), (std::set<std::string>{"input", "runs"}));
}

}  // namespace
