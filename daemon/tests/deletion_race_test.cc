// The request `d` through the real daemon in the sandbox, on a name that an
// ordinary user controls: mallory (1000), who may not talk to the daemon,
// owns a directory in which the admitted account hadoop (501:502, the owner
// of /var/kqfs/hx) deletes a tree.  Whatever she makes of the name, nothing
// outside her directory may go: a symbolic link is removed as a link, never
// followed, also when the path ends in "/" or "/.".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "tarn_client.h"
#include "tarn_test/racer.h"

namespace fs = std::filesystem;
using tarn::client::Connection;
using tarn::client::ReadResult;
using tarn::client::Reply;
using namespace tarn::testing;
using namespace tarn::daemon;

namespace {

constexpr uid_t kHadoop = 501;
constexpr gid_t kHadoopGroup = 502;
constexpr uid_t kMallory = 1000;
constexpr gid_t kMalloryGroup = 1000;
constexpr int kVaultFiles = 40;

// Connects with the credentials of `uid`:`gid`, which the daemon reads from
// the socket as they were at the connect.
Connection connect_as(uid_t uid, gid_t gid) {
    EXPECT_EQ(setegid(gid), 0);
    EXPECT_EQ(seteuid(uid), 0);
    Connection conn = Connection::open();
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
    EXPECT_TRUE(conn.valid());
    return conn;
}

// The result byte of a `d`, or -1 without a reply.
int delete_request(Connection &conn, const std::string &path, int recursive) {
    Reply reply;
    if (conn.call('d', {S(path), I(recursive)}, &reply, kWaitMs) != ReadResult::kReply) return -1;
    return reply.status(*find_request_row('d'));
}

class DeletionRace : public DaemonSuite {
  protected:
    void SetUp() override {
        DaemonSuite::SetUp();
        if (HasFatalFailure()) return;
        const char *scratch = std::getenv("SANDBOX_SCRATCH");
        ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
        const std::string base = std::string(scratch) + "/deletion-race";
        fs::remove_all(base);
        vault_ = base + "/vault";
        home_ = base + "/home";
        // root's directory, full of root's files, one level down too.
        fs::create_directories(vault_ + "/sub");
        for (int i = 0; i < kVaultFiles; ++i) {
            std::ofstream(vault_ + (i % 2 ? "/sub/f" : "/f") + std::to_string(i)) << "root's";
        }
        ASSERT_EQ(vault_files(), kVaultFiles);
        fs::create_directories(home_);
        ASSERT_EQ(chown(home_.c_str(), kMallory, kMalloryGroup), 0);
    }

    // The files left in the vault.
    int vault_files() const {
        int n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(vault_, ec), end; !ec && it != end;
             it.increment(ec)) {
            n += it->is_regular_file() ? 1 : 0;
        }
        return n;
    }

    std::string vault_;  // root's
    std::string home_;   // mallory's
};

// Without a race: the link goes as a link, the directory it points to keeps
// everything.
TEST_F(DeletionRace, LinkWithTrailingSlashOrDotGoesAsALink) {
    const std::string link = home_ + "/l";
    for (const char *tail : {"/", "/.", "//", "/./", "/./."}) {
        for (int recursive : {1, 0}) {
            SCOPED_TRACE(std::string(tail) + (recursive ? " recursive" : ""));
            fs::create_symlink(vault_, link);
            Connection conn = connect_as(kHadoop, kHadoopGroup);
            EXPECT_EQ(delete_request(conn, link + tail, recursive), 1);
            EXPECT_EQ(vault_files(), kVaultFiles);
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
            fs::remove(link);
        }
    }
    // A directory of her own still goes that way, content and all.
    fs::create_directories(home_ + "/own/a");
    std::ofstream(home_ + "/own/a/f") << "hers";
    Connection conn = connect_as(kHadoop, kHadoopGroup);
    EXPECT_EQ(delete_request(conn, home_ + "/own/./", 1), 1);
    EXPECT_FALSE(fs::exists(home_ + "/own"));
}

// mallory flips "x" between an empty directory of her own and a link to the
// vault while hadoop deletes "x/" and "x/." recursively, over and over.
TEST_F(DeletionRace, NameFlippedToALinkNeverLeadsOutOfTheTree) {
    const std::string x = home_ + "/x", spare = home_ + "/spare", vault = vault_;
    // The step keeps "x" and "spare" of different kinds (one a directory, one
    // a link to the vault) and swaps them in one move.
    auto flip = [x, spare, vault] {
        struct stat xs {
        }, ss{};
        if (lstat(x.c_str(), &xs) != 0) {
            if (mkdir(x.c_str(), 0755) != 0 || lstat(x.c_str(), &xs) != 0) return;
        }
        if (lstat(spare.c_str(), &ss) == 0 && S_ISLNK(ss.st_mode) == S_ISLNK(xs.st_mode)) {
            if (S_ISDIR(ss.st_mode) ? rmdir(spare.c_str()) : unlink(spare.c_str())) return;
        }
        if (S_ISLNK(xs.st_mode)) {
            mkdir(spare.c_str(), 0755);
        } else {
            symlink(vault.c_str(), spare.c_str());
        }
        renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    };
    Racer racer(kMallory, kMalloryGroup, flip);
    RaceBudget budget(4000, 40);
    int attempts = 0, deleted = 0, failed = 0;
    bool vault_whole = true;
    Connection conn;
    while (vault_whole && budget.Next()) {
        // A failed request ends the connection.
        if (!conn.valid()) conn = connect_as(kHadoop, kHadoopGroup);
        const int result = delete_request(conn, x + (attempts % 2 ? "/." : "/"), 1);
        ASSERT_GE(result, 0) << "no reply";
        ++attempts;
        if (result == 1) {
            ++deleted;
        } else {
            ++failed;
            conn = Connection();
        }
        if (attempts % 16 == 0 || result == 1) vault_whole = vault_files() == kVaultFiles;
    }
    EXPECT_TRUE(racer.Running()) << "the racer stopped early";
    racer.Stop();
    vault_whole = vault_whole && vault_files() == kVaultFiles;
    EXPECT_TRUE(vault_whole) << "the vault lost files after " << attempts << " attempts";
    std::printf("%d attempts: %d deleted, %d failed; vault %s\n", attempts, deleted, failed,
                vault_whole ? "whole" : "emptied");
    // The race was run: both outcomes came up.
    EXPECT_GT(deleted, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
