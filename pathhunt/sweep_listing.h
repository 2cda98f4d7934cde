// The text the sweep reads: the listings of the snapshot and fileset
// commands, its input file, and the command lines that produce the listings.
//
// Each parser takes one line (or piece of a line) of text and nothing else,
// so that it can be tested and fuzzed on its own.  Words are read as
// scanf's "%s" reads them (a run of non-blanks after blanks) into fields of
// kListingWordMax characters: a longer word is cut to the field, the rest of
// it skipped.  Numbers are read as "%d" and "%lld" read them (leading blanks,
// a sign, digits); values out of range clamp.
#ifndef PATHHUNT_SWEEP_LISTING_H
#define PATHHUNT_SWEEP_LISTING_H

#include <cstddef>
#include <cstdint>
#include <string>

// The three listings of listSnapOrFilesetNames.
enum list_action_type {
    list_snapshots = 0,       // kqlssnapshot fsName
    list_filesets = 1,        // kqlsfileset fsName -L, with root inode numbers
    list_fileset_status = 2,  // kqlsfileset fsName
};

inline constexpr size_t kListingWordMax = 255;

// Longest command line of a listing, in characters.
inline constexpr size_t kListingCommandMax = 255;

// "%s %d": a snapshot's name and id.
struct SnapshotLine {
    char name[kListingWordMax + 1];
    int id;
};
// The fields read, 0 to 2, as sscanf would count them.
int ParseSnapshotLine(const char *line, SnapshotLine *out);

// "%s %d %lld": a fileset's name, id and root inode number.
struct FilesetLine {
    char name[kListingWordMax + 1];
    int id;
    long long rootInode;
};
// The fields read, 0 to 3.
int ParseFilesetLine(const char *line, FilesetLine *out);

// "%s %s": a fileset's name and status word.
struct FilesetStatusLine {
    char name[kListingWordMax + 1];
    char status[kListingWordMax + 1];
};
// The fields read, 0 to 2.
int ParseFilesetStatusLine(const char *line, FilesetStatusLine *out);

// True for the header line of the listing: the line holds "Directory",
// "RootInode" or "Status".
bool IsListingHeader(list_action_type action, const char *line);

// Drops the enclosing parentheses of a name shown as "(name)": the first and
// the last character, when the name begins with "(".
void DropParentheses(char *name);

// A record of the sweep's input file, "%lld %lld:%lld %d %d %d".
struct SweepInputLine {
    long long inode;
    long long gen1, gen2;  // not used
    int snapId;            // 0: the active file system
    int isGlobal;          // not 0: a snapshot of the whole file system
    int filesetId;
};
// The fields read, 0 to 6.
int ParseSweepInputLine(const char *line, SweepInputLine *out);

// The listing's command line, with fsName as one single-quoted word and the
// command's standard error sent to /dev/null.  False (and *command empty)
// when it would be longer than kListingCommandMax characters.
bool ListingCommand(list_action_type action, const char *fsName, std::string *command);

#endif  // PATHHUNT_SWEEP_LISTING_H
