// The file operations through the real daemon in the sandbox: create and
// append with the descriptor passed back, ownership by user and group name,
// directories made for a user, deletion, and placement hints inside the
// stand-in tarn file system the sandbox makes at /var/tarn/fs0.  The sandbox
// has the accounts
// alice (2001:2001) and bob (2002:2002) and the group crew (3000), to which
// alice belongs.  The As forms act with the user's own rights, so what they
// make for alice they make in directories of hers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr uid_t kAlice = 2001;
constexpr uid_t kBob = 2002;
constexpr gid_t kCrew = 3000;
struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner &o) const { return uid == o.uid && gid == o.gid; }
};
std::ostream &operator<<(std::ostream &out, const Owner &o) {
    return out << o.uid << ":" << o.gid;
}

const Owner kRoot{0, 0};

// The owner of `path` itself (a symbolic link is not followed).
Owner owner_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {st.st_uid, st.st_gid};
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

bool present(const std::string &path) {
    return fs::symlink_status(path).type() != fs::file_type::not_found;
}

class FileOps : public DaemonSuite {
  protected:
    void SetUp() override {
        DaemonSuite::SetUp();
        if (HasFatalFailure()) return;
        const char *scratch = std::getenv("SANDBOX_SCRATCH");
        ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
        dir_ = std::string(scratch) + "/fileops";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    std::string at(const std::string &rel) const { return dir_ + "/" + rel; }

    // A directory of the user `uid` (0755, her own group), made afresh.
    std::string home(const std::string &rel, uid_t uid) const {
        const std::string path = at(rel);
        fs::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
        return path;
    }

    // Sends one request and reads its reply (and descriptor, if one follows).
    static Reply call(Connection &conn, char letter, const std::vector<FieldValue> &args) {
        Reply reply;
        EXPECT_EQ(conn.call(letter, args, &reply, kWaitMs), ReadResult::kReply) << letter;
        return reply;
    }

    // The status byte, read as the request's reply kind says (signed for c, C).
    static int status(char letter, const Reply &reply) {
        return reply.status(*find_request_row(letter));
    }

    // The connection still serves requests.
    static bool still_open(Connection &conn) { return status('e', call(conn, 'e', {S("/")})) == 1; }

    std::string dir_;
};

TEST_F(FileOps, CreateAsGivesTheFileAndItsNewParentsAway) {
    home("t", kAlice);
    Connection conn = connect_daemon();
    Reply reply =
        call(conn, 'C', {S(at("t/a/b/f")), I(0640), I(0), I(0), S("alice"), S("crew"), I(0)});
    ASSERT_EQ(status('C', reply), 1);
    ASSERT_TRUE(reply.descriptor.valid());
    ASSERT_EQ(write(reply.descriptor.get(), "hello", 5), 5);
    reply.descriptor.reset();
    EXPECT_EQ(read_file(at("t/a/b/f")), "hello");

    const Owner given{kAlice, kCrew};
    EXPECT_EQ(owner_of(at("t/a/b/f")), given);
    EXPECT_EQ(owner_of(at("t/a/b")), given);
    EXPECT_EQ(owner_of(at("t/a")), given);
    EXPECT_EQ(owner_of(at("t")), (Owner{kAlice, kAlice}));  // existed before: left alone
    EXPECT_EQ(mode_of(at("t/a/b/f")), 0640u);
    EXPECT_EQ(mode_of(at("t/a")), 0640u);  // the file's bits, no execute bits added

    // An empty group leaves the group the file was made with, alice's own;
    // an empty user leaves root's file to root.
    struct Case {
        const char *user, *group;
        Owner owner;
    } cases[] = {{"", "", kRoot}, {"alice", "", {kAlice, kAlice}}, {"", "crew", {0, kCrew}}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = at("t/half" + std::to_string(n++));
        reply = call(conn, 'C', {S(path), I(0644), I(0), I(0), S(c.user), S(c.group), I(0)});
        EXPECT_EQ(status('C', reply), 1) << c.user << ":" << c.group;
        EXPECT_EQ(owner_of(path), c.owner) << c.user << ":" << c.group;
    }
}

TEST_F(FileOps, PermissionBitsWithAndWithoutLogin) {
    // The daemon runs with the creation mask 022; a login sets it to 0.
    for (bool login : {false, true}) {
        SCOPED_TRACE(login ? "after login" : "without login");
        const std::string base = home(login ? "in" : "out", kAlice);
        Connection conn = connect_daemon();
        if (login) {
            ASSERT_EQ(status('l', call(conn, 'l', {S("alice")})), 2);
        }
        const mode_t masked = login ? 0 : 022;

        EXPECT_EQ(status('c', call(conn, 'c', {S(base + "/p/f"), I(0666), I(0), I(0), I(0)})), 1);
        EXPECT_EQ(mode_of(base + "/p/f"), 0666u & ~masked);
        EXPECT_EQ(mode_of(base + "/p"), 0666u & ~masked);

        EXPECT_EQ(status('a', call(conn, 'a', {S(base + "/p/log")})), 1);
        EXPECT_EQ(mode_of(base + "/p/log"), 0666u & ~masked);

        EXPECT_EQ(status('M', call(conn, 'M', {S(base + "/d/e"), I(0777), S("alice"), S("crew")})),
                  1);
        EXPECT_EQ(mode_of(base + "/d/e"), 0777u & ~masked);
    }
}

// A mode sent for a file of a group root is not in keeps its set-group-ID
// bit, which the kernel takes away from a changer without CAP_FSETID.
TEST_F(FileOps, ModeChangeKeepsTheSetGroupIdBitOfAnotherGroup) {
    write_file(at("shared"), "x");
    ASSERT_EQ(::chown(at("shared").c_str(), kAlice, kCrew), 0);
    Connection conn = connect_daemon();
    EXPECT_EQ(status('p', call(conn, 'p', {S(at("shared")), I(02755)})), 1);
    EXPECT_EQ(mode_of(at("shared")), 02755u);
}

TEST_F(FileOps, CreateRepliesAndTheConnectionStaysOpen) {
    write_file(at("keep"), "old");
    Connection conn = connect_daemon();

    // Not overwriting an existing file: -EEXIST, the byte EF, no descriptor.
    Reply reply = call(conn, 'c', {S(at("keep")), I(0644), I(0), I(0), I(0)});
    EXPECT_EQ(reply.frame(), std::string("c\0\0\0\x01\xEF", 6));
    EXPECT_FALSE(reply.descriptor.valid());
    EXPECT_EQ(read_file(at("keep")), "old");
    EXPECT_TRUE(still_open(conn));

    // Overwriting truncates, and the descriptor writes the file.
    reply = call(conn, 'c', {S(at("keep")), I(0644), I(0), I(1), I(0)});
    ASSERT_EQ(status('c', reply), 1);
    EXPECT_EQ(fs::file_size(at("keep")), 0u);
    ASSERT_EQ(write(reply.descriptor.get(), "new", 3), 3);
    EXPECT_EQ(read_file(at("keep")), "new");

    // A parent that is a file: the open fails with ENOTDIR.
    reply = call(conn, 'c', {S(at("keep/f")), I(0644), I(0), I(0), I(0)});
    EXPECT_EQ(status('c', reply), -ENOTDIR);

    // No parent to make: a path with no "/" names a file in the daemon's
    // working directory, the root.
    reply = call(conn, 'c', {S(""), I(0644), I(0), I(0), I(0)});
    EXPECT_EQ(status('c', reply), -ENOENT);

    // A new parent that cannot be given to an unknown user fails the create
    // with EINVAL; the file is not made.
    reply = call(conn, 'C', {S(at("np/f")), I(0755), I(0), I(0), S("no-such-user"), S(""), I(0)});
    EXPECT_EQ(status('C', reply), -EINVAL);
    EXPECT_FALSE(present(at("np/f")));
    // The same for an unknown group; a parent below a file fails with the
    // error of the directory that could not be made.
    reply = call(conn, 'C', {S(at("ng/f")), I(0755), I(0), I(0), S(""), S("no-such-group"), I(0)});
    EXPECT_EQ(status('C', reply), -EINVAL);
    reply = call(conn, 'C', {S(at("keep/d/f")), I(0755), I(0), I(0), S("alice"), S(""), I(0)});
    EXPECT_EQ(status('C', reply), -ENOTDIR);
    // The names are looked up first: an unknown one makes nothing.
    reply = call(conn, 'C', {S(at("f2")), I(0644), I(0), I(0), S("no-such-user"), S(""), I(0)});
    EXPECT_EQ(status('C', reply), -EINVAL);
    EXPECT_FALSE(present(at("f2")));
    EXPECT_TRUE(still_open(conn));
}

// Outside every tarn file system the replication hint is refused: a file
// the create made is removed, and one that existed keeps its data.  The
// block-group hint's own failure is not reported.
TEST_F(FileOps, RefusedReplicationHintRemovesOnlyTheFileItMade) {
    write_file(at("old"), "data");
    Connection conn = connect_daemon();
    for (bool overwrite : {false, true}) {
        const std::string path = at(overwrite ? "new-overwritten" : "new");
        Reply reply = call(conn, 'c', {S(path), I(0644), I(2), I(overwrite), I(0)});
        EXPECT_EQ(status('c', reply), -ENOTSUP);
        EXPECT_FALSE(reply.descriptor.valid());
        EXPECT_FALSE(present(path)) << path;
    }
    Reply refused = call(conn, 'c', {S(at("old")), I(0644), I(2), I(1), I(0)});
    EXPECT_EQ(status('c', refused), -ENOTSUP);
    EXPECT_EQ(read_file(at("old")), "data");
    Reply reply = call(conn, 'c', {S(at("bgf")), I(0644), I(0), I(0), I(64)});
    EXPECT_EQ(status('c', reply), 1);
    EXPECT_TRUE(reply.descriptor.valid());
    EXPECT_TRUE(present(at("bgf")));
}

TEST_F(FileOps, AppendDescriptorsReadAndAppend) {
    write_file(at("log"), "first\n");
    {
        Connection conn = connect_daemon();
        Reply reply = call(conn, 'a', {S(at("log"))});
        ASSERT_EQ(status('a', reply), 1);
        const int fd = reply.descriptor.get();
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        ASSERT_EQ(write(fd, "second\n", 7), 7);  // at the end, wherever the offset was
        char buf[64] = {};
        ASSERT_EQ(pread(fd, buf, sizeof buf - 1, 0), 13);
        EXPECT_STREQ(buf, "first\nsecond\n");
        EXPECT_TRUE(still_open(conn));

        // A missing file is created.
        EXPECT_EQ(status('a', call(conn, 'a', {S(at("fresh"))})), 1);
        EXPECT_TRUE(fs::is_regular_file(at("fresh")));

        home("alice", kAlice);
        reply = call(conn, 'A', {S(at("alice/theirs")), S("alice"), S("crew")});
        ASSERT_EQ(status('A', reply), 1);
        ASSERT_EQ(write(reply.descriptor.get(), "x", 1), 1);
        EXPECT_EQ(owner_of(at("alice/theirs")), (Owner{kAlice, kCrew}));
        EXPECT_EQ(read_file(at("alice/theirs")), "x");
    }
    EXPECT_EQ(read_file(at("log")), "first\nsecond\n");

    // A directory cannot be opened for appending, yet one of alice's changes
    // group; root's does not.  The failure ends the connection.
    home("alice/dir", kAlice);
    fs::create_directory(at("alice/roots"));
    for (const char *dir : {"alice/dir", "alice/roots"}) {
        Connection conn = connect_daemon();
        EXPECT_EQ(status('A', call(conn, 'A', {S(at(dir)), S("alice"), S("crew")})), 0);
        EXPECT_TRUE(conn.wait_closed());
    }
    EXPECT_EQ(owner_of(at("alice/dir")), (Owner{kAlice, kCrew}));
    EXPECT_EQ(owner_of(at("alice/roots")), kRoot);

    // Where alice may not write, nothing is made for her.
    Connection conn = connect_daemon();
    EXPECT_EQ(status('A', call(conn, 'A', {S(at("roots")), S("alice"), S("crew")})), 0);
    EXPECT_FALSE(present(at("roots")));
    EXPECT_TRUE(conn.wait_closed());

    // An unknown owner: nothing is made.
    conn = connect_daemon();
    EXPECT_EQ(status('A', call(conn, 'A', {S(at("orphan")), S("no-such-user"), S("crew")})), 0);
    EXPECT_FALSE(present(at("orphan")));
    EXPECT_TRUE(conn.wait_closed());
}

TEST_F(FileOps, ChownByNames) {
    const std::string file = at("file");
    write_file(file, "x");
    struct Case {
        const char *what;
        std::vector<FieldValue> args;  // after the path
        int status;
        Owner owner;
    } cases[] = {
        {"user and group", {S("alice"), S("crew")}, 1, {kAlice, kCrew}},
        {"user only", {S("alice"), S("")}, 1, {kAlice, 0}},
        {"group only", {S(""), S("crew")}, 1, {0, kCrew}},
        {"both empty", {S(""), S("")}, 1, kRoot},
        {"fields missing", {}, 1, kRoot},
        {"unknown user", {S("nobody-here"), S("crew")}, 0, kRoot},
        {"unknown group: owner unchanged too", {S("alice"), S("no-group")}, 0, kRoot},
        {"user id as a name", {S("2001"), S("")}, 0, kRoot},
        {"group id as a name", {S(""), S("3000")}, 0, kRoot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        std::vector<FieldValue> args = {S(file)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Connection conn = connect_daemon();
        EXPECT_EQ(status('n', call(conn, 'n', args)), c.status);
        EXPECT_EQ(owner_of(file), c.owner);
        if (c.status == 1) {
            EXPECT_TRUE(still_open(conn));
        } else {
            EXPECT_TRUE(conn.wait_closed());
        }
    }

    // A missing path fails; a link is followed to its target.
    Connection conn = connect_daemon();
    EXPECT_EQ(status('n', call(conn, 'n', {S(at("missing")), S(""), S("")})), 0);
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    fs::create_symlink(file, at("link"));
    conn = connect_daemon();
    EXPECT_EQ(status('n', call(conn, 'n', {S(at("link")), S("bob"), S("crew")})), 1);
    EXPECT_EQ(owner_of(file), (Owner{2002, kCrew}));
    EXPECT_EQ(owner_of(at("link")), kRoot);
}

TEST_F(FileOps, SymbolicLinkGivenAway) {
    home("alice", kAlice);
    home("bob", kBob);
    write_file(at("alice/target"), "x");
    Connection conn = connect_daemon();
    // The link itself changes owner, never its target; a dangling target is fine.
    EXPECT_EQ(status('S', call(conn, 'S',
                               {S(at("alice/target")), S(at("alice/l1")), S("alice"), S("crew")})),
              1);
    EXPECT_EQ(owner_of(at("alice/l1")), (Owner{kAlice, kCrew}));
    EXPECT_EQ(owner_of(at("alice/target")), kRoot);
    EXPECT_EQ(status('S', call(conn, 'S', {S("no/such/target"), S(at("bob/l2")), S("bob"), S("")})),
              1);
    EXPECT_EQ(fs::read_symlink(at("bob/l2")), "no/such/target");
    EXPECT_EQ(owner_of(at("bob/l2")), (Owner{kBob, kBob}));

    // Onto an existing path: nothing made, nothing changes owner.
    EXPECT_EQ(status('S', call(conn, 'S', {S("x"), S(at("alice/target")), S("alice"), S("crew")})),
              0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("alice/target"))));
    EXPECT_EQ(owner_of(at("alice/target")), kRoot);
    EXPECT_TRUE(conn.wait_closed());

    // Where the user may not write (bob in alice's directory), or for an
    // unknown group, nothing is made.
    for (const char *user : {"bob", "alice"}) {
        conn = connect_daemon();
        const char *group = user[0] == 'b' ? "" : "no-group";
        EXPECT_EQ(status('S', call(conn, 'S', {S("x"), S(at("alice/l3")), S(user), S(group)})), 0);
        EXPECT_FALSE(present(at("alice/l3")));
    }
}

TEST_F(FileOps, MakeDirectoriesForAUser) {
    home("a", kAlice);
    Connection conn = connect_daemon();
    EXPECT_EQ(status('M', call(conn, 'M', {S(at("a/b/c")), I(0750), S("alice"), S("crew")})), 1);
    EXPECT_EQ(owner_of(at("a")), (Owner{kAlice, kAlice}));
    EXPECT_EQ(owner_of(at("a/b")), (Owner{kAlice, kCrew}));
    EXPECT_EQ(owner_of(at("a/b/c")), (Owner{kAlice, kCrew}));
    EXPECT_EQ(mode_of(at("a/b/c")), 0750u);
    // Present already: nothing changes owner.
    EXPECT_EQ(status('M', call(conn, 'M', {S(at("a/b")), I(0700), S("bob"), S("")})), 1);
    EXPECT_EQ(owner_of(at("a/b")), (Owner{kAlice, kCrew}));

    // Blocked by a file: false, and the connection ends.
    write_file(at("a/file"), "x");
    EXPECT_EQ(status('M', call(conn, 'M', {S(at("a/file/d")), I(0755), S("alice"), S("")})), 0);
    EXPECT_TRUE(conn.wait_closed());

    // An unknown user: nothing is made.
    conn = connect_daemon();
    EXPECT_EQ(status('M', call(conn, 'M', {S(at("u/v")), I(0755), S("no-such-user"), S("")})), 0);
    EXPECT_FALSE(present(at("u")));

    // Where she may not write, nothing is made for her: not in root's
    // directory below /tmp, which others can change, nor in bob's.
    home("b", kBob);
    // A group he is not in is not his to give: the request fails, and the
    // directories made for him keep his group but get the mode asked for.
    conn = connect_daemon();
    EXPECT_EQ(status('M', call(conn, 'M', {S(at("b/g/h")), I(0500), S("bob"), S("crew")})), 0);
    for (const char *rel : {"b/g", "b/g/h"}) {
        EXPECT_EQ(owner_of(at(rel)), (Owner{kBob, kBob})) << rel;
        EXPECT_EQ(mode_of(at(rel)), 0500u) << rel;
    }
    // The other forms alike; C passes a file whose parents it did not make.
    conn = connect_daemon();
    EXPECT_EQ(status('C', call(conn, 'C',
                               {S(at("b/p/f")), I(0600), I(0), I(0), S("bob"), S("crew"), I(0)})),
              -EPERM);
    EXPECT_EQ(mode_of(at("b/p")), 0600u);
    Reply made = call(conn, 'C', {S(at("b/f")), I(0600), I(0), I(0), S("bob"), S("crew"), I(0)});
    EXPECT_EQ(status('C', made), 1);
    EXPECT_EQ(owner_of(at("b/f")), (Owner{kBob, kBob}));
    EXPECT_EQ(status('A', call(conn, 'A', {S(at("b/f")), S("bob"), S("crew")})), 0);
    conn = connect_daemon();
    EXPECT_EQ(status('S', call(conn, 'S', {S("/"), S(at("b/s")), S("bob"), S("crew")})), 0);
    EXPECT_EQ(owner_of(at("b/s")), (Owner{kBob, kBob}));
    for (const char *path : {"r/x", "b/x"}) {
        conn = connect_daemon();
        EXPECT_EQ(status('M', call(conn, 'M', {S(at(path)), I(0755), S("alice"), S("")})), 0);
        EXPECT_FALSE(present(at(path)));
    }

    // In a directory nobody but root can change, reached through such
    // directories alone, root makes her new home and gives it to her; she
    // makes what lies inside, and the modes asked for hold even where she
    // could not have made anything below them.
    const std::string homes = "/var/tarn/fs0/homes";
    fs::remove_all(homes);
    ASSERT_TRUE(fs::create_directory(homes));
    ASSERT_EQ(::chmod(homes.c_str(), 0755), 0);
    conn = connect_daemon();
    EXPECT_EQ(
        status('M', call(conn, 'M', {S(homes + "/alice/x/y"), I(0500), S("alice"), S("crew")})), 1);
    for (const char *rel : {"/alice", "/alice/x", "/alice/x/y"}) {
        EXPECT_EQ(owner_of(homes + rel), (Owner{kAlice, kCrew})) << rel;
        EXPECT_EQ(mode_of(homes + rel), 0500u) << rel;
    }
    EXPECT_EQ(owner_of(homes), kRoot);

    // Not where she may not search, though: root makes nothing there.
    ASSERT_EQ(::chmod(homes.c_str(), 0744), 0);
    conn = connect_daemon();
    EXPECT_EQ(status('M', call(conn, 'M', {S(homes + "/new"), I(0755), S("alice"), S("")})), 0);
    EXPECT_FALSE(present(homes + "/new"));
}

TEST_F(FileOps, DeleteThroughTheDaemon) {
    fs::create_directories(at("outside/inner"));
    write_file(at("outside/inner/keep"), "x");
    fs::create_directories(at("tree/a/.snapshot"));
    write_file(at("tree/a/f"), "x");
    ASSERT_EQ(mkfifo(at("tree/a/fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(at("outside"), at("tree/a/out"));

    Connection conn = connect_daemon();
    EXPECT_EQ(status('d', call(conn, 'd', {S(at("tree")), I(0)})), 0);  // not empty
    EXPECT_TRUE(conn.wait_closed());
    EXPECT_TRUE(present(at("tree/a/f")));

    conn = connect_daemon();
    EXPECT_EQ(status('d', call(conn, 'd', {S(at("tree")), I(1)})), 1);
    EXPECT_FALSE(present(at("tree")));
    EXPECT_TRUE(present(at("outside/inner/keep")));
    EXPECT_TRUE(still_open(conn));

    // Snapshots inside: refused with 2, and the connection ends.
    fs::create_directories(at("snap/d/.snapshot"));
    fs::create_symlink("../../.snapshots/s1", at("snap/d/.snapshot/s1"));
    EXPECT_EQ(status('d', call(conn, 'd', {S(at("snap")), I(1)})), 2);
    EXPECT_TRUE(present(at("snap/d/.snapshot/s1")));
    EXPECT_TRUE(conn.wait_closed());

    conn = connect_daemon();
    EXPECT_EQ(status('d', call(conn, 'd', {S(at("missing")), I(1)})), 0);
    EXPECT_TRUE(conn.wait_closed());
}

// Requests with fields missing or empty fail with a clear status and make
// nothing; the failure ends the connection except for c and C.
TEST_F(FileOps, MissingAndEmptyFieldsFailCleanly) {
    struct Case {
        char letter;
        std::vector<FieldValue> args;
        int status;
    } cases[] = {
        {'c', {}, -ENOENT},
        {'C', {S(""), I(0644), I(0), I(0), S("alice"), S("crew"), I(0)}, -ENOENT},
        {'a', {}, 0},
        {'A', {}, 0},
        {'M', {}, 0},
        {'M', {S(""), I(0755), S("alice"), S("crew")}, 0},
        {'n', {}, 0},
        {'S', {}, 0},
        {'S', {S(""), S(at("link")), S("alice"), S("")}, 0},
        {'d', {}, 0},
        {'b', {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " with " + std::to_string(c.args.size()) +
                     " fields");
        Connection conn = connect_daemon();
        Reply reply = call(conn, c.letter, c.args);
        EXPECT_EQ(status(c.letter, reply), c.status);
        EXPECT_FALSE(reply.descriptor.valid());
        if (c.letter == 'c' || c.letter == 'C') {
            EXPECT_TRUE(still_open(conn));
        } else {
            EXPECT_TRUE(conn.wait_closed());
        }
    }
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The hints land as attributes of the file: "user." and the file system's
// attribute name, the value four bytes, most significant first.
std::string hint_of(const std::string &path, const char *name) {
    char value[16];
    const ssize_t n =
        getxattr(path.c_str(), (std::string("user.") + name).c_str(), value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, static_cast<size_t>(n));
}

std::string be32(uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(bytes, 4);
}

class Hints : public FileOps {
  protected:
    void SetUp() override {
        FileOps::SetUp();
        ASSERT_TRUE(fs::is_directory(fs_)) << "the sandbox makes it (--tarn)";
        fs::remove_all(in_fs(""));
        fs::create_directory(in_fs(""));
    }
    std::string in_fs(const std::string &rel) const { return fs_ + "/t/" + rel; }

    const std::string fs_ = "/var/tarn/fs0";
};

TEST_F(Hints, ReplicationIsSetOrTheFileIsGone) {
    Connection conn = connect_daemon();
    Reply reply = call(conn, 'c', {S(in_fs("two")), I(0644), I(2), I(1), I(0)});
    ASSERT_EQ(status('c', reply), 1);
    EXPECT_EQ(hint_of(in_fs("two"), "tarn.replication"), be32(2));
    EXPECT_EQ(hint_of(in_fs("two"), "tarn.BGF"), "none");

    // More replicas than the file system allows: refused, the file removed.
    reply = call(conn, 'c', {S(in_fs("three")), I(0644), I(3), I(0), I(0)});
    EXPECT_EQ(reply.frame(), std::string("c\0\0\0\x01\xEA", 6));
    EXPECT_FALSE(reply.descriptor.valid());
    EXPECT_FALSE(present(in_fs("three")));
    EXPECT_TRUE(still_open(conn));
}

TEST_F(Hints, CreateClampsTheBlockGroupFactor) {
    struct Case {
        int32_t factor;
        uint32_t stored;
    } cases[] = {{5000, 1024}, {1024, 1024}, {-3, 1}, {1, 1}, {64, 64}};
    Connection conn = connect_daemon();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        const std::string path = in_fs("bgf" + std::to_string(c.factor));
        Reply reply =
            call(conn, 'C', {S(path), I(0640), I(2), I(1), S("alice"), S("crew"), I(c.factor)});
        ASSERT_EQ(status('C', reply), 1);
        EXPECT_EQ(hint_of(path, "tarn.BGF"), be32(c.stored));
        EXPECT_EQ(hint_of(path, "tarn.replication"), be32(2));
        EXPECT_EQ(owner_of(path), (Owner{kAlice, kCrew}));
        // The descriptor the hints went to is the one passed: it writes the file.
        ASSERT_EQ(write(reply.descriptor.get(), "data", 4), 4);
        EXPECT_EQ(read_file(path), "data");
    }
}

TEST_F(Hints, BlockGroupRequestPassesTheFactorUnchanged) {
    write_file(in_fs("f"), "keep");
    Connection conn = connect_daemon();
    for (int32_t factor : {0, 5000, -1, 7}) {
        EXPECT_EQ(status('b', call(conn, 'b', {S(in_fs("f")), I(factor)})), 1) << factor;
        EXPECT_EQ(hint_of(in_fs("f"), "tarn.BGF"), be32(static_cast<uint32_t>(factor)));
    }
    EXPECT_EQ(read_file(in_fs("f")), "keep");

    // Outside every tarn file system, a directory, a missing file: 0, and the
    // connection ends.
    write_file(at("outside"), "x");
    for (const std::string &path : {at("outside"), in_fs(""), in_fs("missing")}) {
        conn = connect_daemon();
        EXPECT_EQ(status('b', call(conn, 'b', {S(path), I(8)})), 0) << path;
        EXPECT_TRUE(conn.wait_closed());
    }
    EXPECT_EQ(hint_of(at("outside"), "tarn.BGF"), "none");
    EXPECT_FALSE(present(in_fs("missing")));
}

}  // namespace
