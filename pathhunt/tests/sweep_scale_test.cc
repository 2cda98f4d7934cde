// pathhunt -a at cluster scale, in the sandbox: 10,000 (snapshot, fileset)
// pairs, started through kqfileid under the usual limit of 1,024 open
// files, sweep to the end, each pair searched once with its own numbers.
//
// The snapshots are real (kqcrsnapshot); the filesets come from a generated
// listing command, and the runs from a quick stand-in (sweep_run_stub.c)
// that records what each run got, so that ten thousand runs take seconds.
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

}  // namespace
