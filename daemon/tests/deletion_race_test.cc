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

#include "race_harness.h"

namespace fs = std::filesystem;
using namespace tarn::testing;

namespace {

constexpr int kVaultFiles = 40;

class DeletionRace : public RaceSuite {
  protected:
    void SetUp() override {
        RaceSuite::SetUp();
        if (HasFatalFailure()) return;
        const char *scratch = std::getenv("SANDBOX_SCRATCH");
        ASSERT_NE(scratch, nullptr) << "runs inside the sandbox";
        vault_ = std::string(scratch) + "/deletion-race/vault";
        fs::remove_all(vault_);
        home_ = play();
        // root's directory, full of root's files, one level down too.
        fs::create_directories(vault_ + "/sub");
        for (int i = 0; i < kVaultFiles; ++i) {
            std::ofstream(vault_ + (i % 2 ? "/sub/f" : "/f") + std::to_string(i)) << "root's";
        }
        ASSERT_EQ(vault_files(), kVaultFiles);
    }

    // The result byte of a `d` as hadoop, or -1 without a reply.
    int delete_request(const std::string &path, int recursive) {
        return hadoop_.status('d', {S(path), I(recursive)});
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
    RaceClient hadoop_{kHadoopUid, kHadoopGid};
};

// Without a race: the link goes as a link, the directory it points to keeps
// everything.
TEST_F(DeletionRace, LinkWithTrailingSlashOrDotGoesAsALink) {
    const std::string link = home_ + "/l";
    for (const char *tail : {"/", "/.", "//", "/./", "/./."}) {
        for (int recursive : {1, 0}) {
            SCOPED_TRACE(std::string(tail) + (recursive ? " recursive" : ""));
            fs::create_symlink(vault_, link);
            EXPECT_EQ(delete_request(link + tail, recursive), 1);
            EXPECT_EQ(vault_files(), kVaultFiles);
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
            fs::remove(link);
        }
    }
    // A directory of her own still goes that way, content and all.
    fs::create_directories(home_ + "/own/a");
    std::ofstream(home_ + "/own/a/f") << "hers";
    EXPECT_EQ(delete_request(home_ + "/own/./", 1), 1);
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
            // Whatever stands at the spare name is exchanged all the same.
            static_cast<void>(symlink(vault.c_str(), spare.c_str()) == 0);
        }
        renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    };
    int deleted = 0, failed = 0;
    RaceOutcome outcome = run_race(flip, [&](int round, std::string *lost) {
        const int result = delete_request(x + (round % 2 ? "/." : "/"), 1);
        if (result < 0) {
            *lost = "no reply";
            return false;
        }
        ++(result == 1 ? deleted : failed);
        if (((round + 1) % 16 == 0 || result == 1) && vault_files() != kVaultFiles) {
            *lost = "the vault lost files";
            return false;
        }
        return true;
    });
    if (outcome.lost.empty() && vault_files() != kVaultFiles) outcome.lost = "the vault lost files";
    EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " attempts";
    std::printf("%d deleted, %d failed\n", deleted, failed);
    // The race was run: both outcomes came up.
    EXPECT_GT(deleted, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
