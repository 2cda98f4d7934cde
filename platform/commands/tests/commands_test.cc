// The administration commands, run as the daemon and the path finder run
// them, inside a sandbox with the stand-in file systems tarn0, /dev/tarn1
// and tarn2; their output is read with the callers' parse rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "listing_parsers.h"
#include "tarn/fixed_paths.h"
#include "tarn_test/build_dir.h"
#include "tree_fixture.h"

using namespace tarn::testing;

namespace {

const std::string kBin = TARN_ADMIN_BIN_DIR "/";

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st;
        if (stat("/var/tarn/fs0", &st) != 0) GTEST_SKIP() << "runs inside the sandbox with --tarn";
    }
    // Runs a command of the bin directory; its exit status, output in *out.
    int Kq(const std::string &args, std::string *out, bool joinStderr = false) {
        return RunShellStatus(kBin + args + (joinStderr ? " 2>&1" : " 2>/dev/null"), out);
    }
    std::string Out(const std::string &args) {
        std::string out;
        EXPECT_EQ(Kq(args, &out), 0) << args;
        return out;
    }
};

TEST_F(CommandsTest, DfListsTheStandInFileSystems) {
    auto rows = ParseDfListing(RunShell("df -t tarn | grep / | awk '{ print $1, $6 }'"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::make_pair(std::string("tarn0"), std::string("/var/tarn/fs0")));
    EXPECT_EQ(rows[1], std::make_pair(std::string("/dev/tarn1"), std::string("/var/tarn/fs1")));
    EXPECT_EQ(rows[2], std::make_pair(std::string("tarn2"), std::string("/var/tarn/fs2")));
    // Everything else is the real df.
    EXPECT_NE(RunShell("df /").find("/"), std::string::npos);
    EXPECT_EQ(RunShell("ps -C kqfsd -o comm="), "kqfsd\n");
}

TEST_F(CommandsTest, FormatQueryFollowsTheSettings) {
    const std::string query = "kqlsfs tarn2 -V -r -R | grep -e '\\-[VrR]'";
    FormatQuery q = ParseFormatQuery(Out(query));
    EXPECT_EQ(q.fsVersion, 1210);
    EXPECT_EQ(q.dataReplicas, 1);
    EXPECT_EQ(q.maxDataReplicas, 2);
    Out("kqchfs tarn2 -R 3 -r 2 -V 13.01");
    q = ParseFormatQuery(Out(query));
    EXPECT_EQ(q.fsVersion, 1301);
    EXPECT_EQ(q.dataReplicas, 2);
    EXPECT_EQ(q.maxDataReplicas, 3);
    std::string out;
    EXPECT_NE(Kq("kqchfs tarn2 -r 4", &out), 0);  // above the maximum
    EXPECT_NE(Kq("kqchfs tarn2 -V 12", &out), 0);
    EXPECT_EQ(ParseFormatQuery(Out(query)).dataReplicas, 2);
}

TEST_F(CommandsTest, PoolBlocksFollowTheSettings) {
    Out("kqchpool tarn2 fast --create --block-size 1048576 --write-affinity yes "
        "--block-group-factor 2048");
    Out("kqchpool tarn2 system --replication 0 --block-group-factor 7");
    const std::string listing = Out("kqlspool tarn2 all -L");
    int32_t awa = -1, bgf = -1;
    EXPECT_EQ(ParsePoolBlock(listing, 0, &awa, &bgf), 0);
    EXPECT_EQ(awa, 0);
    EXPECT_EQ(bgf, 7);
    EXPECT_EQ(ParsePoolBlock(listing, 65537, &awa, &bgf), 0);
    EXPECT_EQ(awa, 1);
    EXPECT_EQ(bgf, 1024);
    EXPECT_EQ(ParsePoolBlock(listing, 99, &awa, &bgf), 1);
    std::string out;
    EXPECT_NE(Kq("kqchpool tarn2 fast --create", &out), 0);
    EXPECT_NE(Kq("kqchpool tarn2 nosuch --replication 1", &out), 0);
    EXPECT_NE(Kq("kqchpool tarn2 system --replication 9", &out), 0);
    EXPECT_NE(Kq("kqlspool tarn2 nosuch -L", &out), 0);
}

TEST_F(CommandsTest, SnapshotsAreListedWithIdsNeverReused) {
    int invalid = 0;
    EXPECT_TRUE(ParseSnapshots(Out("kqlssnapshot tarn0"), &invalid).empty());
    ASSERT_EQ(system("mkdir -p /var/tarn/fs0/dir/sub && echo x > /var/tarn/fs0/dir/file"), 0);
    Out("kqcrsnapshot tarn0 first");
    Out("kqcrsnapshot tarn0 second");
    Out("kqdelsnapshot tarn0 first");
    Out("kqcrsnapshot tarn0 first");
    auto snaps = ParseSnapshots(Out("kqlssnapshot tarn0"), &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(snaps, (std::map<std::string, int>{{"first", 3}, {"second", 2}}));

    // The snapshot holds the tree, regular files under their own inode numbers,
    // and not the snapshots themselves.
    EXPECT_EQ(InodeOf("/var/tarn/fs0/.snapshots/second/dir/file"),
              InodeOf("/var/tarn/fs0/dir/file"));
    EXPECT_NE(InodeOf("/var/tarn/fs0/.snapshots/second/dir/sub"), 0u);
    struct stat st;
    EXPECT_NE(stat("/var/tarn/fs0/.snapshots/second/.snapshots", &st), 0);
    EXPECT_NE(stat("/var/tarn/fs0/.snapshots/first/dir/file", &st), -1);
}

// find's view of a tree with `dir` written as "." and, when `dirInodes` is
// false, without the inode numbers of directories.
TreeView RelativeView(const std::string &dir, bool dirInodes) {
    TreeView view;
    for (const std::string &line : FindView(dir)) {
        const size_t type = line.find(' ') + 1, path = type + 2;
        const std::string ino = dirInodes || line[type] != 'd' ? line.substr(0, type - 1) : "dir";
        view.insert(ino + line.substr(type - 1, 3) + "." + line.substr(path + dir.size()));
    }
    return view;
}

// A tree far deeper than one descriptor per level allows, under a low limit
// of open files: the snapshot holds every name, every non-directory under its
// own inode number (symbolic links as links, never followed), new
// directories; deleting the snapshot removes all of it.
TEST_F(CommandsTest, SnapshotOfADeepTreeIsCompleteAndDeletable) {
    const std::string mount = "/var/tarn/deep", chain = mount + "/chain",
                      snap = mount + "/.snapshots/deep";
    std::string out;
    ASSERT_EQ(RunShellStatus(tarn::testing::BuiltProgram("tarn-mkfs") + " tarndeep " + mount, &out),
              0);
    ASSERT_EQ(mkdir(chain.c_str(), 0755), 0);
    ASSERT_EQ(system(("ln -s /usr " + chain + "/out && ln -s .. " + chain + "/up").c_str()), 0);
    ASSERT_NE(MakeDeepChain(chain, 1100), 0u);
    const std::string lowLimit = "ulimit -Sn 128 && ";

    ASSERT_EQ(RunShellStatus(lowLimit + kBin + "kqcrsnapshot tarndeep deep 2>&1", &out), 0) << out;
    const TreeView active = RelativeView(chain, true), copied = RelativeView(snap + "/chain", true);
    EXPECT_GT(active.size(), 1100u);
    TreeView diff;
    std::set_symmetric_difference(active.begin(), active.end(), copied.begin(), copied.end(),
                                  std::inserter(diff, diff.end()));
    // They differ only in the inode numbers of directories, and in every one of them.
    auto isDir = [](const std::string &line) { return line.find(" d ") == line.find(' '); };
    std::vector<std::string> notDirs;
    for (const std::string &line : diff)
        if (!isDir(line)) notDirs.push_back(line);
    EXPECT_TRUE(notDirs.empty()) << notDirs.size()
                                 << " differ, first: " << notDirs.front().substr(0, 200);
    EXPECT_EQ(diff.size(),
              2 * static_cast<size_t>(std::count_if(active.begin(), active.end(), isDir)));
    EXPECT_EQ(RelativeView(chain, false), RelativeView(snap + "/chain", false));

    ASSERT_EQ(RunShellStatus(lowLimit + kBin + "kqdelsnapshot tarndeep deep 2>&1", &out), 0) << out;
    struct stat st;
    EXPECT_NE(stat(snap.c_str(), &st), 0);
    EXPECT_EQ(RelativeView(chain, true), active);
}

TEST_F(CommandsTest, BadArgumentsAndUnknownNamesFail) {
    const char *cases[] = {
        "kqlsfs",
        "kqlsfs nosuchfs -V",
        "kqlsfs tarn0 -X",
        "kqlspool",
        "kqlspool nosuchfs all -L",
        "kqcrsnapshot tarn0",
        "kqcrsnapshot nosuchfs snap",
        "kqcrsnapshot tarn0 ../escape",
        "kqcrsnapshot tarn0 a/b",
        "kqcrsnapshot tarn0 .hidden",
        "kqcrsnapshot tarn0 'with blank'",
        "kqdelsnapshot tarn0 nosuchsnap",
        "kqdelsnapshot tarn0",
        "kqlssnapshot",
        "kqlssnapshot nosuchfs",
        "kqlsfileset",
        "kqlsfileset nosuchfs -L",
        "kqlsfileset tarn0 -X",
        "kqcrfileset tarn0 ../x",
        "kqlinkfileset tarn0 nosuchfset -J /var/tarn/fs0/j",
        "kqunlinkfileset tarn0 root",
        "kqdelfileset tarn0 nosuchfset",
        "kqchfs tarn0",
    };
    for (const char *c : cases) {
        std::string out;
        EXPECT_NE(Kq(c, &out, true), 0) << c;
        EXPECT_NE(out.find(c[0] == 'k' ? "kq" : ""), std::string::npos)
            << c;  // a message, not silence
        EXPECT_FALSE(out.empty()) << c;
    }
    std::string usage;
    EXPECT_EQ(Kq("kqlsfs", &usage, true), 2);
    EXPECT_EQ(usage.rfind("Usage: kqlsfs", 0), 0u) << usage;
    struct stat st;
    EXPECT_NE(stat("/var/tarn/escape", &st), 0);
}

TEST_F(CommandsTest, FilesetListingsFollowLinkingAndDeletion) {
    const std::string fs = "/dev/tarn1";
    Out("kqcrfileset " + fs + " alpha");
    Out("kqcrfileset tarn1 beta");  // the device without /dev/ names it too
    Out("kqcrfileset tarn1 gamma");
    Out("kqlinkfileset tarn1 alpha -J /var/tarn/fs1/alpha");
    Out("kqlinkfileset tarn1 gamma -J /var/tarn/fs1/gamma");
    Out("kqcrsnapshot tarn1 snap");
    Out("kqunlinkfileset tarn1 gamma");
    Out("kqdelfileset tarn1 gamma");  // still held by the snapshot: listed as deleted
    Out("kqdelfileset tarn1 beta");   // never linked in a snapshot: gone

    std::string out;
    EXPECT_NE(Kq("kqlinkfileset tarn1 alpha -J /var/tarn/fs1/again", &out), 0);  // already linked
    ASSERT_EQ(system("mkdir -p /var/tarn/other"), 0);
    Out("kqcrfileset tarn1 delta");
    EXPECT_NE(Kq("kqlinkfileset tarn1 delta -J /var/tarn/other/delta", &out), 0);  // outside
    EXPECT_NE(Kq("kqlinkfileset tarn1 delta -J /var/tarn/fs1/.snapshots/x", &out),
              0);                                                                // in the snapshots
    EXPECT_NE(Kq("kqlinkfileset tarn1 delta -J /var/tarn/fs1/alpha", &out), 0);  // taken

    int invalid = 0;
    auto rows = ParseFilesetsLong(Out("kqlsfileset " + fs + " -L"), &invalid);
    EXPECT_EQ(invalid, 0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows["root"].id, 0);
    EXPECT_EQ(rows["root"].rootInode, static_cast<long long>(InodeOf("/var/tarn/fs1")));
    EXPECT_EQ(rows["alpha"].id, 1);
    EXPECT_EQ(rows["alpha"].rootInode, static_cast<long long>(InodeOf("/var/tarn/fs1/alpha")));
    EXPECT_EQ(rows["gamma"].id, 3);
    EXPECT_EQ(rows["gamma"].rootInode, -1);
    EXPECT_EQ(rows["delta"].id, 4);

    auto status = ParseFilesetStatus(Out("kqlsfileset " + fs), &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(
        status,
        (std::map<std::string, std::string>{
            {"root", "Linked"}, {"alpha", "Linked"}, {"gamma", "Deleted"}, {"delta", "Unlinked"}}));

    // Deleting the last snapshot that holds it forgets the deleted fileset.
    Out("kqdelsnapshot tarn1 snap");
    EXPECT_EQ(ParseFilesetStatus(Out("kqlsfileset tarn1"), &invalid).count("gamma"), 0u);
}

TEST_F(CommandsTest, UnlinkedFilesetKeepsItsFilesOutOfTheTree) {
    Out("kqcrfileset tarn2 keep");
    Out("kqlinkfileset tarn2 keep -J /var/tarn/fs2/keep");
    ASSERT_EQ(system("echo kept > /var/tarn/fs2/keep/file"), 0);
    const uint64_t root = InodeOf("/var/tarn/fs2/keep");
    Out("kqunlinkfileset tarn2 keep");
    struct stat st;
    EXPECT_NE(stat("/var/tarn/fs2/keep", &st), 0);
    Out("kqlinkfileset tarn2 keep -J /var/tarn/fs2/back");
    EXPECT_EQ(InodeOf("/var/tarn/fs2/back"), root);
    EXPECT_EQ(RunShell("cat /var/tarn/fs2/back/file"), "kept\n");
}

}  // namespace

namespace {

// A new stand-in file system `device` at `mount` for one test.
void MakeFs(const std::string &device, const std::string &mount) {
    std::string out;
    ASSERT_EQ(
        RunShellStatus("\"$TARN_BUILD_DIR/bin/tarn-mkfs\" " + device + " " + mount + " 2>&1", &out),
        0)
        << out;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A .snapshots (or .snapshots/.unlinked) that is a symbolic link is refused,
// and a snapshot directory the command did not make is never removed: the
// files they lead to survive every command.
TEST_F(CommandsTest, SnapshotStoreIsNeverFollowedOrTakenOver) {
    MakeFs("tarn7", "/var/tarn/fs7");
    const std::string fs = "/var/tarn/fs7", outside = "/run/outside7";
    RunShell("mkdir -p " + outside + "/s1 " + outside + "/s2 " + outside +
             "/.unlinked/1 && touch " + outside + "/keep " + outside + "/s1/keep " + outside +
             "/s2/keep " + outside + "/.unlinked/1/keep");
    const std::vector<std::string> kept = {outside + "/keep", outside + "/s1/keep",
                                           outside + "/s2/keep", outside + "/.unlinked/1/keep"};
    std::string out;

    // A snapshot taken while .snapshots was real; then .snapshots is swapped
    // for a link to the outside directory.
    EXPECT_EQ(Kq("kqcrsnapshot tarn7 s2", &out), 0);
    EXPECT_EQ(Kq("kqcrfileset tarn7 f1", &out), 0);
    RunShell("mv " + fs + "/.snapshots " + fs + "/.snapshots.real && ln -s " + outside + " " + fs +
             "/.snapshots");
    const char *refused[] = {"kqcrsnapshot tarn7 s1", "kqdelsnapshot tarn7 s2",
                             "kqcrfileset tarn7 f2", "kqdelfileset tarn7 f1",
                             "kqlinkfileset tarn7 f1 -J /var/tarn/fs7/j"};
    for (const char *c : refused) {
        EXPECT_NE(Kq(c, &out, true), 0) << c;
        EXPECT_NE(out.find("symbolic link"), std::string::npos) << c << ": " << out;
    }
    for (const std::string &k : kept) EXPECT_TRUE(Exists(k)) << k;
    EXPECT_FALSE(Exists(fs + "/j"));

    // The same one level down: .snapshots/.unlinked as a link.
    RunShell("rm " + fs + "/.snapshots && mv " + fs + "/.snapshots.real " + fs +
             "/.snapshots && mv " + fs + "/.snapshots/.unlinked " + fs +
             "/.unlinked.real && ln -s " + outside + "/.unlinked " + fs + "/.snapshots/.unlinked");
    EXPECT_NE(Kq("kqdelfileset tarn7 f1", &out, true), 0);
    EXPECT_NE(Kq("kqcrfileset tarn7 f3", &out, true), 0);
    for (const std::string &k : kept) EXPECT_TRUE(Exists(k)) << k;

    // A directory already at .snapshots/<name> that no snapshot owns: the
    // creation fails and leaves it as it was.
    RunShell("mkdir " + fs + "/.snapshots/s3 && touch " + fs + "/.snapshots/s3/keep");
    EXPECT_NE(Kq("kqcrsnapshot tarn7 s3", &out, true), 0);
    EXPECT_TRUE(Exists(fs + "/.snapshots/s3/keep"));

    // With everything real again the commands work.
    RunShell("rm " + fs + "/.snapshots/.unlinked && mv " + fs + "/.unlinked.real " + fs +
             "/.snapshots/.unlinked");
    EXPECT_EQ(Kq("kqdelsnapshot tarn7 s2", &out), 0);
    EXPECT_FALSE(Exists(fs + "/.snapshots/s2"));
    EXPECT_EQ(Kq("kqdelfileset tarn7 f1", &out), 0);
}

// Devices named like header words: the listings print nothing before their
// header line, so the callers' readers find exactly the rows.
TEST_F(CommandsTest, ListingsBeginWithTheirHeader) {
    MakeFs("Directory1", "/var/tarn/fsD");
    MakeFs("Status0", "/var/tarn/fsS");
    MakeFs("RootInode2", "/var/tarn/fsR");
    std::string out;
    ASSERT_EQ(Kq("kqcrsnapshot Directory1 only", &out), 0);
    int invalid = -1;
    auto snaps = ParseSnapshots(Out("kqlssnapshot Directory1"), &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps.count("only"), 1u);

    auto status = ParseFilesetStatus(Out("kqlsfileset Status0"), &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(status.size(), 1u);
    EXPECT_EQ(status["root"], "Linked");

    auto rows = ParseFilesetsLong(Out("kqlsfileset RootInode2 -L"), &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(rows.size(), 1u);

    const std::pair<const char *, const char *> first_lines[] = {
        {"kqlssnapshot Directory1", "Directory1"},
        {"kqlsfileset Status0", "Status0"},
        {"kqlsfileset RootInode2 -L", "RootInode2"},
        {"kqlspool Status0", "fsS"}};
    for (const auto &[command, name] : first_lines) {
        const std::string listing = Out(command);
        EXPECT_EQ(listing.substr(0, listing.find('\n')).find(name), std::string::npos)
            << command << ":\n"
            << listing;
    }
}
