// Snapshots through the real daemon in the sandbox: the requests h, H, I and
// i against the stand-in file systems tarn0 at /var/tarn/fs0 and tarn9 at
// /var/tarn/fs9, with the stand-in snapshot commands (or, where a test says
// so, commands of its own put in their place with tarn-command).  The
// sandbox has the accounts alice (2001:2001) and bob (2002:2002) and the
// group crew (3000).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "tarn_client.h"

namespace fs = std::filesystem;
using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using namespace tarn::testing;
using namespace tarn::daemon;

namespace {

const std::string kFs = "/var/tarn/fs0";
const std::string kBin = "/usr/dmo/kqfs/bin/";

FieldValue S(const std::string &text) {
    return {text, 0};
}

std::string link_content(const std::string &path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

std::string content_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool present(const std::string &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

// Every path below `root`, links not followed.
std::set<std::string> tree_of(const std::string &root) {
    std::set<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        paths.insert(it->path().string());
    return paths;
}

struct stat lstat_of(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The snapshot names kqlssnapshot lists for `device`.
std::set<std::string> snapshots_of(const std::string &device) {
    CommandResult r = run_program({kBin + "kqlssnapshot", device});
    std::set<std::string> names;
    std::istringstream in(r.out);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (header && !first.empty()) names.insert(first);
        header = header || first == "Directory";
    }
    return names;
}

class Snapshots : public DaemonSuite {
  protected:
    void SetUp() override {
        DaemonSuite::SetUp();
        if (HasFatalFailure()) return;
        if (!present(kFs)) GTEST_SKIP() << "runs in the sandbox with --tarn tarn0:" << kFs;
    }

    static Connection connect() {
        Connection conn = Connection::open();
        EXPECT_TRUE(conn.valid());
        return conn;
    }

    // Sends one request and returns its status byte.
    static int call(Connection &conn, char letter, const std::vector<std::string> &args) {
        std::vector<FieldValue> fields;
        for (const std::string &a : args) fields.push_back(S(a));
        Reply reply;
        EXPECT_EQ(conn.call(letter, fields, &reply, kWaitMs), ReadResult::kReply) << letter;
        EXPECT_EQ(reply.payload.size(), 1u) << letter;
        return reply.status(*find_request_row(letter));
    }

    // One request on a new connection, and the loop rule of the snapshot
    // requests: the connection goes on after 1 and ends after anything else.
    static int request(char letter, const std::vector<std::string> &args) {
        Connection conn = connect();
        int status = call(conn, letter, args);
        if (status == 1)
            EXPECT_EQ(call(conn, 'e', {"/"}), 1) << letter << ": the next request is served";
        else
            EXPECT_TRUE(conn.wait_closed(kWaitMs)) << letter << " answered " << status;
        return status;
    }

    // A fresh directory in the file system, owned by bob.
    static std::string directory(const std::string &rel) {
        const std::string dir = kFs + "/" + rel;
        fs::remove_all(dir);
        fs::create_directories(dir);
        EXPECT_EQ(chown(dir.c_str(), 2002, 2002), 0);
        return dir;
    }
};

TEST_F(Snapshots, CreateLinksTheDirectoryInTheSnapshot) {
    // The mount point itself: the link ends with the snapshot name and "/".
    EXPECT_EQ(request('h', {kFs, "whole", "all"}), 1);
    EXPECT_EQ(link_content(kFs + "/.snapshot/all"), kFs + "/.snapshots/whole/");
    EXPECT_TRUE(fs::is_directory(kFs + "/.snapshot/all"));

    // A directory below it: the link leads to its image in the snapshot,
    // and .snapshot is made with 0550 and D's owner.
    const std::string d = directory("data/d1");
    std::ofstream(d + "/f") << "v1";
    EXPECT_EQ(request('h', {d, "s1", "first"}), 1);
    EXPECT_EQ(link_content(d + "/.snapshot/first"), kFs + "/.snapshots/s1/data/d1");
    EXPECT_EQ(content_of(d + "/.snapshot/first/f"), "v1");
    struct stat dot = lstat_of(d + "/.snapshot");
    EXPECT_EQ(dot.st_mode & 07777, 0550u);
    EXPECT_EQ(dot.st_uid, 2002u);
    EXPECT_EQ(dot.st_gid, 2002u);

    // An existing .snapshot keeps its bits and owner.
    ASSERT_EQ(chmod((d + "/.snapshot").c_str(), 0700), 0);
    EXPECT_EQ(request('h', {d, "s2", "second"}), 1);
    EXPECT_EQ(lstat_of(d + "/.snapshot").st_mode & 07777, 0700u);
    EXPECT_EQ(snapshots_of("tarn0"), (std::set<std::string>{"whole", "s1", "s2"}));
}

TEST_F(Snapshots, DeletionNamesDAsCreationDid) {
    // Repeated and trailing slashes name the same D; a link to D does not.
    const std::string d = directory("named");
    const std::string other = kFs + "/named-link";
    fs::remove(other);
    ASSERT_EQ(symlink(d.c_str(), other.c_str()), 0);
    EXPECT_EQ(request('h', {kFs + "//named/", "s30", "l"}), 1);
    EXPECT_EQ(request('I', {other, "l"}), 0);
    EXPECT_EQ(snapshots_of("tarn0").count("s30"), 1u);
    EXPECT_EQ(request('I', {d, "l"}), 1);
    EXPECT_EQ(snapshots_of("tarn0").count("s30"), 0u);
}

TEST_F(Snapshots, MissingDirectoryIsMadeWith0550) {
    fs::remove_all(kFs + "/new");
    EXPECT_EQ(request('h', {kFs + "/new/deep", "s3", "l"}), 1);
    for (const char *rel : {"/new", "/new/deep", "/new/deep/.snapshot"})
        EXPECT_EQ(lstat_of(kFs + rel).st_mode & 07777, 0550u) << rel;
    EXPECT_EQ(link_content(kFs + "/new/deep/.snapshot/l"), kFs + "/.snapshots/s3/new/deep");
}

TEST_F(Snapshots, CreateAsActsAsTheUser) {
    // In her own directory, .snapshot and the link are alice's from birth,
    // with the group she names.
    const std::string d = directory("hers");
    ASSERT_EQ(chown(d.c_str(), 2001, 2001), 0);
    EXPECT_EQ(request('H', {d, "s4", "mine", "alice", "crew"}), 1);
    struct stat link = lstat_of(d + "/.snapshot/mine");
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(link.st_uid, 2001u);
    EXPECT_EQ(link.st_gid, 3000u);
    struct stat dot = lstat_of(d + "/.snapshot");
    EXPECT_EQ(dot.st_uid, 2001u);
    EXPECT_EQ(dot.st_mode & 07777, 0550u);
    // A second link in her .snapshot, which she may open for writing.
    EXPECT_EQ(request('H', {d, "s4c", "again", "alice", ""}), 1);
    EXPECT_EQ(lstat_of(d + "/.snapshot").st_mode & 07777, 0550u);
    // In bob's directory she may not write: nothing is made for her.
    const std::string b = directory("bobs");
    EXPECT_EQ(request('H', {b, "s4d", "mine", "alice", ""}), 0);
    EXPECT_FALSE(present(b + "/.snapshot"));
    EXPECT_EQ(snapshots_of("tarn0").count("s4d"), 0u);
    // An unknown user: the names are looked up first, nothing is made.
    EXPECT_EQ(request('H', {d, "s4b", "theirs", "nosuchuser", "crew"}), 0);
    EXPECT_FALSE(present(d + "/.snapshot/theirs"));
    EXPECT_EQ(snapshots_of("tarn0").count("s4b"), 0u);
}

TEST_F(Snapshots, TakenLinkNames) {
    const std::string d = directory("taken");
    ASSERT_EQ(request('h', {d, "s5", "name"}), 1);
    // Taken by a live link: no command runs.
    EXPECT_EQ(request('h', {d, "s5b", "name"}), 0);
    EXPECT_EQ(snapshots_of("tarn0").count("s5b"), 0u);
    EXPECT_EQ(link_content(d + "/.snapshot/name"), kFs + "/.snapshots/s5/taken");
    // Taken by a dangling link: the snapshot is made and deleted again.
    fs::create_symlink("/nowhere", d + "/.snapshot/dangling");
    EXPECT_EQ(request('h', {d, "s6", "dangling"}), 0);
    EXPECT_EQ(snapshots_of("tarn0").count("s6"), 0u);
    EXPECT_FALSE(present(kFs + "/.snapshots/s6"));
    EXPECT_EQ(link_content(d + "/.snapshot/dangling"), "/nowhere");
}

TEST_F(Snapshots, RenameMovesOnlyTheLink) {
    const std::string d = directory("renamed");
    ASSERT_EQ(request('h', {d, "s7", "a"}), 1);
    ASSERT_EQ(request('h', {d, "s8", "c"}), 1);
    EXPECT_EQ(request('i', {d, "a", "b"}), 1);
    EXPECT_FALSE(present(d + "/.snapshot/a"));
    EXPECT_EQ(link_content(d + "/.snapshot/b"), kFs + "/.snapshots/s7/renamed");
    EXPECT_EQ(snapshots_of("tarn0").count("s7"), 1u);
    // Onto a taken name, or of a missing link: 0, nothing moves.
    EXPECT_EQ(request('i', {d, "b", "c"}), 0);
    EXPECT_EQ(link_content(d + "/.snapshot/b"), kFs + "/.snapshots/s7/renamed");
    EXPECT_EQ(link_content(d + "/.snapshot/c"), kFs + "/.snapshots/s8/renamed");
    EXPECT_EQ(request('i', {d, "missing", "z"}), 0);
    // A dangling link holds its name too: it is not replaced.
    fs::create_symlink("/nowhere", d + "/.snapshot/dangling");
    EXPECT_EQ(request('i', {d, "b", "dangling"}), 0);
    EXPECT_EQ(link_content(d + "/.snapshot/b"), kFs + "/.snapshots/s7/renamed");
    EXPECT_EQ(link_content(d + "/.snapshot/dangling"), "/nowhere");
}

TEST_F(Snapshots, DeleteRemovesTheSnapshotAndTheLink) {
    const std::string d = directory("deleted");
    ASSERT_EQ(request('h', {d, "s9", "x"}), 1);
    ASSERT_EQ(request('h', {d, "s10", "y"}), 1);
    EXPECT_EQ(request('I', {d, "x"}), 1);
    EXPECT_FALSE(present(d + "/.snapshot/x"));
    EXPECT_FALSE(present(kFs + "/.snapshots/s9"));
    EXPECT_EQ(snapshots_of("tarn0").count("s9"), 0u);
    EXPECT_TRUE(fs::is_directory(d + "/.snapshot"));

    // The snapshot deleted by other means: the link dangles and stays.
    ASSERT_EQ(run_program({kBin + "kqdelsnapshot", "tarn0", "s10"}).status, 0);
    EXPECT_EQ(request('I', {d, "y"}), 0);
    EXPECT_TRUE(present(d + "/.snapshot/y"));
    EXPECT_EQ(request('I', {d, "missing"}), 0);

    // A link that does not lead into .snapshots is not followed back.
    fs::create_directory_symlink(d, d + "/.snapshot/elsewhere");
    EXPECT_EQ(request('I', {d, "elsewhere"}), 0);
    EXPECT_TRUE(present(d + "/.snapshot/elsewhere"));
}

TEST_F(Snapshots, FailingSnapshotCommandsAnswer2) {
    const std::string d = directory("failing");
    replace_admin_command("kqcrsnapshot", "echo \"refused $*\"; exit 1");
    EXPECT_EQ(request('h', {d, "s11", "l"}), 2);
    EXPECT_FALSE(present(d + "/.snapshot/l"));
    replace_admin_command("kqcrsnapshot", "");

    ASSERT_EQ(request('h', {d, "s12", "l"}), 1);
    replace_admin_command("kqdelsnapshot", "echo \"refused $*\" >&2; exit 3");
    EXPECT_EQ(request('I', {d, "l"}), 2);
    EXPECT_TRUE(present(d + "/.snapshot/l"));
    EXPECT_EQ(snapshots_of("tarn0").count("s12"), 1u);
    replace_admin_command("kqdelsnapshot", "");
    EXPECT_EQ(request('I', {d, "l"}), 1);
}

TEST_F(Snapshots, TheSmallestMountPointIsUsed) {
    // /var/tarn/fs0 sorts before /var/tarn/fs9: a directory in fs9 fails the
    // mount-point test, after its .snapshot was made.
    const std::string d = "/var/tarn/fs9/other";
    fs::create_directories(d);
    EXPECT_EQ(request('h', {d, "s13", "l"}), 0);
    EXPECT_TRUE(fs::is_directory(d + "/.snapshot"));
    EXPECT_FALSE(present(d + "/.snapshot/l"));
    EXPECT_EQ(snapshots_of("tarn0").count("s13"), 0u);
    EXPECT_EQ(snapshots_of("tarn9").count("s13"), 0u);

    // A directory whose path merely begins with the mount point's text is
    // not in the file system either.
    const std::string sibling = kFs + "x/d";
    fs::create_directories(sibling);
    EXPECT_EQ(request('h', {sibling, "s13", "l"}), 0);
    EXPECT_FALSE(present(sibling + "/.snapshot/l"));
    EXPECT_EQ(snapshots_of("tarn0").count("s13"), 0u);
}

// Link names are single names: none of these is made, read, moved or
// removed, nothing changes below D, and no snapshot is taken.  D/x and
// D/.snapshot/a give the names with "/" something to reach.
TEST_F(Snapshots, LinkNamesAreSingleNames) {
    const std::string d = directory("names/d");
    ASSERT_EQ(request('h', {d, "s20", "ok"}), 1);
    fs::create_directory_symlink(kFs + "/.snapshots/s20/names/d", d + "/x");
    fs::create_directory(d + "/.snapshot/a");
    const std::set<std::string> tree = tree_of(kFs + "/names");
    const std::set<std::string> snapshots = snapshots_of("tarn0");
    for (const std::string name : {"..", ".", "a/b", "", "../x"}) {
        SCOPED_TRACE("link name \"" + name + "\"");
        EXPECT_EQ(request('h', {d, "s21", name}), 0);
        EXPECT_EQ(request('H', {d, "s21", name, "alice", "crew"}), 0);
        EXPECT_EQ(request('I', {d, name}), 0);
        EXPECT_EQ(request('i', {d, "ok", name}), 0);
        EXPECT_EQ(request('i', {d, name, "new"}), 0);
        EXPECT_EQ(tree_of(kFs + "/names"), tree);
        EXPECT_EQ(snapshots_of("tarn0"), snapshots);
    }
}

// D is taken as sent, but must be absolute, and the link leads to the image
// of D's real path: ".." and symbolic links in D are resolved before the
// mount-point test, so a D outside the file system fails however it is
// written.  A deep D's link is read back whole and deleted again.
TEST_F(Snapshots, DirectoriesAreLinkedByTheirRealPaths) {
    const std::string top = kFs + "/dirs", elsewhere = "/var/tarn/elsewhere";
    // The sandbox shares "/" with the host, where a run of another build may
    // have left one.
    const bool had_root_snapshot = present("/.snapshot");
    fs::remove_all(top);
    fs::remove_all(elsewhere);
    fs::create_directories(top + "/real");
    fs::create_directories(top + "/a");
    fs::create_directory_symlink(top + "/real", top + "/in");
    fs::create_directories(elsewhere + "/out");
    fs::create_directory_symlink(elsewhere + "/out", top + "/out");
    std::string deep = top + "/deep";
    for (char c = 'a'; c < 'j'; ++c) deep += "/" + std::string(120, c);
    struct Row {
        std::string what, dir;
        int created;
        std::string real;  // where the link is, when made
    } rows[] = {
        {"empty", "", 0, ""},
        {"relative", "var/tarn/fs0/dirs/rel", 0, ""},
        {"with ..", top + "/a/../b", 1, top + "/b"},
        {"a link into the file system", top + "/in", 1, top + "/real"},
        {"a link out of it", top + "/out", 0, ""},
        {"out of it through ..", kFs + "/../elsewhere/d", 0, ""},
        {"deep", deep, 1, deep},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string snap = "dir" + std::to_string(n++);
        EXPECT_EQ(request('h', {row.dir, snap, "l"}), row.created);
        EXPECT_EQ(snapshots_of("tarn0").count(snap), row.created == 1 ? 1u : 0u);
        if (row.created != 1) continue;
        const std::string link = row.real + "/.snapshot/l";
        EXPECT_EQ(link_content(link), kFs + "/.snapshots/" + snap + row.real.substr(kFs.size()));
        EXPECT_TRUE(fs::is_directory(link));  // D's image in the snapshot
        EXPECT_EQ(request('I', {row.dir, "l"}), 1);
        EXPECT_FALSE(present(link));
        EXPECT_EQ(snapshots_of("tarn0").count(snap), 0u);
    }
    EXPECT_GT(deep.size(), 1023u);
    if (!had_root_snapshot) {
        EXPECT_FALSE(present("/.snapshot"));
    }
    EXPECT_FALSE(present(top + "/rel"));
    EXPECT_FALSE(present(top + "/a/.snapshot"));
}

TEST_F(Snapshots, WithoutTheFileSystemDaemonNothingIsDone) {
    CommandResult ps = run_program({"/bin/ps", "-C", "kqfsd", "-o", "pid="});
    ASSERT_FALSE(ps.out.empty()) << "kqfsd runs in this sandbox";
    const pid_t kqfsd = std::stoi(ps.out);
    ASSERT_EQ(kill(kqfsd, SIGKILL), 0);
    ASSERT_TRUE(eventually([] {
        return run_program({"/bin/ps", "-C", "kqfsd", "-o", "pid="}).out.empty();
    }));

    const std::string d = directory("nodaemon");
    EXPECT_EQ(request('h', {d, "s14", "l"}), 0);
    EXPECT_EQ(request('I', {kFs, "all"}), 0);
    EXPECT_EQ(snapshots_of("tarn0").count("s14"), 0u);

    // The next connection looks again.
    ASSERT_EQ(run_program({"/bin/sh", "-c", kBin + "kqfsd </dev/null >/dev/null 2>&1 &"}).status,
              0);
    ASSERT_TRUE(eventually([] {
        return !run_program({"/bin/ps", "-C", "kqfsd", "-o", "pid="}).out.empty();
    }));
    EXPECT_EQ(request('h', {d, "s14", "l"}), 1);
}

// A device name that holds shell code, in a sandbox of its own: the daemon
// quotes it for the shell and passes it to the snapshot commands as one
// argument, so none of it runs.
const char kShellDevice[] =
    "t'$(touch${IFS}/run/p1)`touch${IFS}/run/p2`|touch${IFS}/run/p3&&'\"$(touch${IFS}/run/p4)";

class ShellSafety : public Snapshots {
  protected:
    static void SetUpTestSuite() {
        if (!present(kFs)) {
            CommandResult mkfs = run_program({built_program("tarn-mkfs"), kShellDevice, kFs});
            ASSERT_EQ(mkfs.status, 0) << mkfs.err;
            // Replication 0 in the pool: the daemon reads the pool listing too.
            CommandResult chpool =
                run_program({kBin + "kqchpool", kShellDevice, "system", "--replication", "0"});
            ASSERT_EQ(chpool.status, 0) << chpool.err;
        }
        Snapshots::SetUpTestSuite();
    }
};

TEST_F(ShellSafety, DeviceNamesRunNoShellCode) {
    EXPECT_EQ(request('h', {kFs, "s", "l"}), 1);
    EXPECT_EQ(link_content(kFs + "/.snapshot/l"), kFs + "/.snapshots/s/");
    EXPECT_EQ(snapshots_of(kShellDevice), (std::set<std::string>{"s"}));
    EXPECT_EQ(request('I', {kFs, "l"}), 1);
    EXPECT_TRUE(snapshots_of(kShellDevice).empty());
    for (const char *marker : {"/run/p1", "/run/p2", "/run/p3", "/run/p4"})
        EXPECT_FALSE(present(marker)) << marker;
}

}  // namespace

namespace {

// The command-line client knows the four requests by name.
TEST_F(Snapshots, ClientNamesTheSnapshotRequests) {
    const std::string d = directory("byname");
    ASSERT_EQ(chown(d.c_str(), 2001, 2001), 0);
    CommandResult r = run_program({built_program("tarn-connector-client"), "createsnapshotAs", d,
                                   "s15", "first", "alice", "crew", "renamesnapshot", d, "first",
                                   "second", "deletesnapshot", d, "second"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "H createsnapshotAs: status 1\ni renamesnapshot: status 1\nI deletesnapshot: status "
              "1\n");
    EXPECT_FALSE(present(d + "/.snapshot/second"));
    replace_admin_command("kqcrsnapshot", "exit 1");
    r = run_program({built_program("tarn-connector-client"), "createsnapshot", d, "s16", "x"});
    replace_admin_command("kqcrsnapshot", "");
    EXPECT_EQ(r.out.rfind("h createsnapshot: status 2 (the snapshot command failed)\n", 0), 0u)
        << r.out;
}

}  // namespace
