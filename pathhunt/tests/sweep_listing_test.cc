// The sweep's line parsers and listing command lines, on text alone.
#include "sweep_listing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(SweepListing, SnapshotAndStatusLines) {
    const struct {
        const char *line;
        int fields;
        const char *name;
        int id;
    } kSnapshots[] = {
        {"monday 1 Valid Wed Dec 16 12:00:00 2026", 2, "monday", 1},
        {"  \tfriday\t  -7", 2, "friday", -7},
        {"fri 99999999999", 2, "fri", INT_MAX},  // out of range clamps
        {"name", 1, "name", 0},
        {"name x12", 1, "name", 0},
        {"Trailer: done", 1, "Trailer:", 0},
        {"", 0, "", 0},
        {"   \t ", 0, "", 0},
    };
    for (const auto &c : kSnapshots) {
        SCOPED_TRACE(c.line);
        SnapshotLine s{};
        EXPECT_EQ(ParseSnapshotLine(c.line, &s), c.fields);
        if (c.fields >= 1) {
            EXPECT_STREQ(s.name, c.name);
        }
        if (c.fields == 2) {
            EXPECT_EQ(s.id, c.id);
        }
    }

    FilesetStatusLine st{};
    EXPECT_EQ(ParseFilesetStatusLine("(gamma)   Deleted --", &st), 2);
    EXPECT_STREQ(st.name, "(gamma)");
    EXPECT_STREQ(st.status, "Deleted");
    EXPECT_EQ(ParseFilesetStatusLine("alone", &st), 1);
    EXPECT_EQ(ParseFilesetStatusLine("", &st), 0);
}

TEST(SweepListing, FilesetLines) {
    const struct {
        const char *line;
        int fields;
        const char *name;
        int id;
        long long root;
    } kCases[] = {
        {"root 0 3 -- Wed Dec 16 12:00:00 2026", 3, "root", 0, 3},
        {"alpha 1 131074 0 Wed", 3, "alpha", 1, 131074},
        {"(gamma) 3 -- 0 Wed", 2, "(gamma)", 3, 0},
        {"wide 65537 -5", 3, "wide", 65537, -5},
        {"trailer", 1, "trailer", 0, 0},
        {"", 0, "", 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.line);
        FilesetLine f{};
        EXPECT_EQ(ParseFilesetLine(c.line, &f), c.fields);
        if (c.fields >= 1) {
            EXPECT_STREQ(f.name, c.name);
        }
        if (c.fields >= 2) {
            EXPECT_EQ(f.id, c.id);
        }
        if (c.fields == 3) {
            EXPECT_EQ(f.rootInode, c.root);
        }
    }

    const struct {
        const char *in, *out;
    } kNames[] = {{"(gamma)", "gamma"}, {"()", ""}, {"(", ""}, {"plain", "plain"}, {"(x", ""}};
    for (const auto &c : kNames) {
        char name[16];
        std::strcpy(name, c.in);
        DropParentheses(name);
        EXPECT_STREQ(name, c.out) << c.in;
    }
}

// A word longer than its field is cut to the field; the rest of the word is
// skipped, and what follows it is still read.
TEST(SweepListing, LongWordsAreCutToTheirField) {
    const std::string longName(1000, 'n');
    SnapshotLine s{};
    ASSERT_EQ(ParseSnapshotLine((longName + " 42").c_str(), &s), 2);
    EXPECT_EQ(std::string(s.name), std::string(kListingWordMax, 'n'));
    EXPECT_EQ(s.id, 42);

    FilesetStatusLine st{};
    ASSERT_EQ(ParseFilesetStatusLine((longName + " " + longName).c_str(), &st), 2);
    EXPECT_EQ(std::strlen(st.name), kListingWordMax);
    EXPECT_EQ(std::strlen(st.status), kListingWordMax);
}

TEST(SweepListing, InputLines) {
    const struct {
        const char *line;
        int fields;
        SweepInputLine want;
    } kCases[] = {
        {"12345 0:0 0 1 0", 6, {12345, 0, 0, 0, 1, 0}},
        {"  77 -1:2\t3 0 65537 trailing words", 6, {77, -1, 2, 3, 0, 65537}},
        {"77 1 :2 3 0 1", 2, {}},  // ":" must follow the number
        {"77 1: 2 3 0 1", 6, {77, 1, 2, 3, 0, 1}},
        {"77 1:2 3 0", 5, {}},
        {"77", 1, {}},
        {"# comment", 0, {}},
        {"", 0, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.line);
        SweepInputLine in{};
        EXPECT_EQ(ParseSweepInputLine(c.line, &in), c.fields);
        if (c.fields == 6) {
            EXPECT_EQ(in.inode, c.want.inode);
            EXPECT_EQ(in.gen1, c.want.gen1);
            EXPECT_EQ(in.gen2, c.want.gen2);
            EXPECT_EQ(in.snapId, c.want.snapId);
            EXPECT_EQ(in.isGlobal, c.want.isGlobal);
            EXPECT_EQ(in.filesetId, c.want.filesetId);
        }
    }
}

TEST(SweepListing, HeadersAndCommandLines) {
    EXPECT_TRUE(IsListingHeader(list_snapshots, "Directory   SnapId  Status"));
    EXPECT_FALSE(IsListingHeader(list_snapshots, "Snapshots in file system x:"));
    EXPECT_TRUE(IsListingHeader(list_filesets, "Name Id RootInode ParentId"));
    EXPECT_TRUE(IsListingHeader(list_fileset_status, "Name Status Path"));
    EXPECT_FALSE(IsListingHeader(list_fileset_status, "Name Id RootInode"));

    std::string command;
    ASSERT_TRUE(ListingCommand(list_snapshots, "tarn0", &command));
    EXPECT_EQ(command, "/usr/dmo/kqfs/bin/kqlssnapshot 'tarn0' 2>/dev/null");
    ASSERT_TRUE(ListingCommand(list_filesets, "it's", &command));
    EXPECT_EQ(command, "/usr/dmo/kqfs/bin/kqlsfileset 'it'\\''s' -L 2>/dev/null");
    ASSERT_TRUE(ListingCommand(list_fileset_status, "$(x)", &command));
    EXPECT_EQ(command, "/usr/dmo/kqfs/bin/kqlsfileset '$(x)' 2>/dev/null");

    // The longest command line is the one with -L: 45 characters besides
    // the quoted name.
    const std::string fits(255 - 45 - 2, 'f');
    EXPECT_TRUE(ListingCommand(list_filesets, fits.c_str(), &command));
    EXPECT_EQ(command.size(), 255u);
    EXPECT_FALSE(ListingCommand(list_filesets, (fits + "f").c_str(), &command));
    EXPECT_TRUE(command.empty());
    // Each quote inside the name counts four characters.
    EXPECT_FALSE(ListingCommand(list_filesets, std::string(60, '\'').c_str(), &command));
}

}  // namespace
