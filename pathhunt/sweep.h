// The snapshot and fileset sweep of pathhunt -a fsName -i inputFile.
//
// The input file names inode numbers together with the snapshot and the
// fileset to look in.  The sweep learns the snapshots and filesets from the
// listing commands, sorts the numbers into one working file per (snapshot,
// fileset) pair ("<inputFile>_<snapshotId>_<filesetId>"), and runs
// /usr/dmo/kqfs/bin/pathhunt once per pair, one after another, on the root
// directory of that snapshot and fileset.  Their lines go straight to the
// inherited standard output and error.  Numbers that need no walk (a
// fileset's root directory, a fileset that is not linked) are answered by
// the sweep itself.  The working files are deleted on every way out.
//
// Single-threaded; runs once per process, in the main thread.
#ifndef PATHHUNT_SWEEP_H
#define PATHHUNT_SWEEP_H

#include <cstdint>
#include <cstdio>

#include "sweep_listing.h"

enum name_item_type {
    snap_name_item = 0,
    fileset_name_item = 1,
    working_file_item = 2,
};

// The element of the three lists.  Trivially copyable: the lists move items
// with memmove.
struct name_item {
    // snapshot: its id; fileset: its id in the low 32 bits, bit 32 set when
    // it is linked; working file: snapshot id in the high 32 bits, fileset
    // id in the low 32 bits.
    int64_t key;
    // snapshot: 0; fileset: its root inode number (-1 when not listed);
    // working file: the first inode number written to it.
    int64_t value;
    // snapshot or fileset name; for a working file the root directory of
    // its snapshot and fileset.
    char name[1024];
    // working file: open until the end of constructWorkingFiles.
    FILE *file;
};

inline constexpr int64_t kLinkedBit = int64_t{1} << 32;

// Each list is kept in ascending order of key, one item per key, and grows
// by 50 items when full.
extern name_item *snapListP;
extern int32_t numSnapItems, maxSnapItems;
extern name_item *filesetListP;
extern int32_t numFilesetItems, maxFilesetItems;
extern name_item *workingFileListP;
extern int32_t numWorkingFileItems, maxWorkingFileItems;

// The root inode number of the fileset "root" (3 until the listing says).
extern int64_t rootInoOfRootFset;

// The whole sweep: 0, or the error number or exit code that ended it; the
// exit status of the process.
int scanAllSnapshots();

int constructSnapshotList();
int constructFilesetList();
int constructFilesetStatusList();
// Runs one listing command and fills its list: 0 or an error number.
int listSnapOrFilesetNames(list_action_type action);

// Adds one item to the list of type, or appends value to the working file
// of an existing working-file item: 0 or an error number.
int addNameItem(name_item_type type, int64_t value, int64_t key, int isGlobal, const char *snapName,
                const char *fsetName);

// Marks the fileset of that name linked when status is "Linked": 0, or 2
// (with a message) when no fileset of that name is listed.
int setFilesetStatus(const char *fsetName, const char *status);

// The snapshot (isSnapshot not 0) or fileset item whose key holds id in its
// low 32 bits, or null.
name_item *getSnapOrFilesetItem(int id, int isSnapshot);

// Reads the input file and writes the working files: 0 or an error number.
int constructWorkingFiles();

// Releases the lists and deletes the working files.
void scanAllSnapshotsPostprocess();

#endif  // PATHHUNT_SWEEP_H
