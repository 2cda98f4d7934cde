// The sweep's input file and its working files.
//
// The sweep runs as root, and its input may sit in a directory that other
// users can write to, while they race every step.  So the input's directory
// is opened first and the input through it, never through a symbolic link,
// never blocking on a FIFO, and only a regular file is read.  The working
// files have no names at all: each is an anonymous memory file holding the
// numbers of one (snapshot, fileset) pair, sealed against change once
// written and handed to its re-run as an inherited descriptor.  Nobody can
// plant, rename over or swap one, and nothing of them outlives the sweep,
// however it ends.
#ifndef PATHHUNT_SWEEP_FILES_H
#define PATHHUNT_SWEEP_FILES_H

#include <string>
#include <string_view>

#include "tarn/unique_fd.h"

// Opens the input file at path for reading as described above: 0, or the
// error number (EINVAL for anything but a regular file).
int OpenSweepInput(const char *path, tarn::UniqueFd *input);

// The descriptor number a re-run finds its working file at, and the name it
// opens it by.
inline constexpr int kRunInputFd = 3;
inline constexpr char kRunInputPath[] = "/dev/fd/3";

// The step of MakeWorkingFile that failed.
enum class FileStep { kCreate, kWrite };

// Makes a working file named `name` (shown in /proc, nowhere else) that
// holds text, sealed and read from its start, at a descriptor number above
// 2: 0, or the error number with *failed the step that failed.
int MakeWorkingFile(const char *name, std::string_view text, tarn::UniqueFd *file,
                    FileStep *failed);

#endif  // PATHHUNT_SWEEP_FILES_H
