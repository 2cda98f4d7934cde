// An ordinary user racing the daemon's create, append, make-directories and
// make-link requests in a directory of their own.  The racer (not admitted)
// swaps what the daemon has just made for a symbolic link to root's file or
// directory, or swaps the directory it works in, between the daemon's steps,
// while the test repeats the request as root.  Whatever the timing, root's
// file and directory keep their owner, mode, content and attributes, and a
// descriptor the client gets is the file the daemon made.  The requests act
// for the racer herself, mallory (1000:1000), as a caller working in her
// directory does; the races run in the stand-in tarn file system at
// /var/tarn/fs0.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "race_harness.h"

namespace fs = std::filesystem;
using tarn::client::Reply;
using tarn::daemon::FieldValue;
using namespace tarn::testing;

namespace {

bool is_file(const struct stat &st) {
    return S_ISREG(st.st_mode);
}

bool is_directory(const struct stat &st) {
    return S_ISDIR(st.st_mode);
}

bool is_link(const struct stat &st) {
    return S_ISLNK(st.st_mode);
}

int status_of(char letter, const Reply &reply) {
    return reply.status(*tarn::client::find_request_row(letter));
}

class CreateRace : public RaceSuite {
  protected:
    CreateRace() : RaceSuite("/var/tarn/fs0") {}
};

// C (exclusive and overwriting) and A: the daemon makes or opens a file in
// the racer's directory for her (with her identity); the racer moves the file away
// and puts a link to root's file in its place before the owner changes.
TEST_F(CreateRace, NewFileChangesOwnerThroughItsDescriptor) {
    struct Case {
        const char *stem;
        char letter;
        bool existing;  // the file is there before the request (overwritten)
    } cases[] = {{"excl", 'C', false}, {"over", 'C', true}, {"append", 'A', false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        auto name = [this, stem](int round) { return in_play(stem, round); };
        // An overwritten file is ready once the daemon has truncated it.
        auto ready = [&c](const struct stat &st) {
            return is_file(st) && (!c.existing || st.st_size == 0);
        };
        RaceOutcome outcome =
            race(swap_for_link(name, ready, victim()), [&](int round, std::string *lost) {
                const std::string path = name(round);
                if (c.existing) {  // in place at once, never seen half written
                    std::ofstream(path + ".new") << "old";
                    fs::rename(path + ".new", path);
                }
                const std::vector<FieldValue> args =
                    c.letter == 'A'
                        ? std::vector<FieldValue>{S(path), S("mallory"), S("")}
                        : std::vector<FieldValue>{S(path),      I(0644), I(0), I(c.existing),
                                                  S("mallory"), S(""),   I(0)};
                // The file made is mallory's, through whichever name it has now.
                Reply reply = request(c.letter, args);
                struct stat st;
                if (status_of(c.letter, reply) == 1 &&
                    (fstat(reply.descriptor.get(), &st) != 0 || st.st_uid != kRacerUid)) {
                    *lost = "the file made is not mallory's";
                    return false;
                }
                return true;
            });
        EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " rounds";
    }
}

// M, and the parents of C: the racer moves a directory the daemon has just
// made away and puts a link to root's directory in its place.
TEST_F(CreateRace, NewDirectoriesChangeOwnerThroughTheirDescriptors) {
    for (char letter : {'M', 'C'}) {
        SCOPED_TRACE(letter);
        const std::string stem(1, letter);
        auto name = [this, stem](int round) { return in_play(stem, round); };
        RaceOutcome outcome =
            race(swap_for_link(name, is_directory, victim_dir()), [&](int round, std::string *) {
                const std::string dir = name(round);
                if (letter == 'M')
                    request('M', {S(dir), I(0755), S("mallory"), S("")});
                else
                    request('C', {S(dir + "/f"), I(0755), I(0), I(0), S("mallory"), S(""), I(0)});
                return true;  // a failure is the racer's doing: fine, as long as root's keep
            });
        EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " rounds";
    }
}

// S, and c with a replication hint that is refused: the daemon makes an
// entry f in a directory of the racer's directory; the racer then swaps that
// directory for a link to root's directory, which holds a file f.  The new
// link must be given away, and the refused file removed, where they were
// made.
TEST_F(CreateRace, NewEntryIsHandledInTheDirectoryItWasMadeIn) {
    struct Case {
        const char *stem;
        bool (*ready)(const struct stat &);  // the entry f the daemon made
        char letter;
        std::vector<FieldValue> after_path;
    } cases[] = {
        {"s", is_link, 'S', {S("mallory"), S("")}},
        // Three replicas are more than the file system allows.
        {"r", is_file, 'c', {I(0644), I(3), I(0), I(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letter);
        const std::string stem = c.stem;
        auto dir = [this, stem](int round) { return in_play(stem, round); };
        RaceOutcome outcome =
            race(swap_for_link(dir, c.ready, victim_dir(), "/f"), [&](int round, std::string *) {
                fs::create_directory(dir(round));
                std::vector<FieldValue> args = {S(dir(round) + "/f")};
                if (c.letter == 'S') args.insert(args.begin(), S("anywhere"));
                args.insert(args.end(), c.after_path.begin(), c.after_path.end());
                request(c.letter, args);
                return true;
            });
        EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " rounds";
    }
}

// c and C with a block-group factor: the hint goes to the descriptor of the
// file made, which is the one the client gets, whatever the racer put at its
// name; root's file is neither opened, nor truncated, nor given away.
TEST_F(CreateRace, BlockGroupHintKeepsTheDescriptorOfTheFileMade) {
    struct Case {
        char letter;
        bool overwrite;
    } cases[] = {{'c', true}, {'C', false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letter);
        const std::string stem(1, c.letter);
        auto name = [this, stem](int round) { return in_play(stem, round); };
        RaceOutcome outcome = race(swap_for_link(name, is_file, victim()), [&](int round,
                                                                               std::string *lost) {
            const std::string path = name(round);
            std::vector<FieldValue> args = {S(path), I(0644), I(0), I(c.overwrite)};
            if (c.letter == 'C') args.insert(args.end(), {S("mallory"), S("")});
            args.push_back(I(8));
            Reply reply = request(c.letter, args);
            if (status_of(c.letter, reply) != 1) {
                *lost = "the create failed: " + std::to_string(status_of(c.letter, reply));
                return false;
            }
            // The file made is at its name, or moved aside by the racer, who
            // may be doing so right now: looked for aside, at the name, and
            // aside again.
            struct stat got;
            auto is_got = [&got](const std::string &at) {
                struct stat st;
                return lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_dev == got.st_dev && st.st_ino == got.st_ino;
            };
            if (fstat(reply.descriptor.get(), &got) != 0 ||
                !(is_got(path + ".x") || is_got(path) || is_got(path + ".x"))) {
                *lost = "the descriptor is not the file made";
                return false;
            }
            char factor[4] = {};
            if (fgetxattr(reply.descriptor.get(), "user.tarn.BGF", factor, sizeof factor) != 4 ||
                factor[3] != 8) {
                *lost = "the file made has no block-group factor";
                return false;
            }
            return true;
        });
        EXPECT_EQ(outcome.lost, "") << "after " << outcome.rounds << " rounds";
    }
}

}  // namespace
