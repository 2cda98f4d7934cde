// The sweep's working files: one file of inode numbers per (snapshot,
// fileset) pair, made beside the sweep's input file and removed at its end.
//
// The sweep runs as root, and the input may sit in a directory that other
// users can write to.  So the directory is opened once and every step goes
// through that descriptor: a working file is created exclusively (never over
// a name that exists, never through a symbolic link), written whole and
// closed at once (so any number of them fit the open-file limit), and
// removed only while its name still holds the very file made.
#ifndef PATHHUNT_SWEEP_FILES_H
#define PATHHUNT_SWEEP_FILES_H

#include <sys/types.h>

#include <string>
#include <string_view>

#include "tarn/unique_fd.h"

// One working file the sweep made: its identity, to tell it from whatever
// may later stand at its name.
struct MadeFile {
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The step of WriteFile that failed.
enum class FileStep { kCreate, kWrite, kClose };

class WorkingFileDir {
  public:
    // Opens the directory holding inputPath (the current directory for a
    // bare name): 0, or the error number.  On failure *dir is the
    // directory's name, for the message.
    int Open(const char *inputPath, std::string *dir);

    // The path of the working file named after the input plus suffix, as the
    // re-runs get it and messages show it: the input's own path when it is
    // absolute, else with "./" in front, so that it reads neither as a number
    // nor as an option.
    std::string PathOf(std::string_view suffix) const;

    // Creates the working file (mode 0600), writes text into it and closes
    // it: 0, or the error number with *failed the step that failed.  Once
    // created, *file names it even when a later step fails.
    int WriteFile(std::string_view suffix, std::string_view text, MadeFile *file,
                  FileStep *failed) const;

    // Removes the file made, when its name still holds it: 0, or the error
    // number.  Whatever else stands at the name now is left alone.
    int Remove(std::string_view suffix, const MadeFile &file) const;

  private:
    tarn::UniqueFd dir_;
    std::string base_;       // the input's last path component
    std::string shownPath_;  // the input's path as PathOf shows it
};

#endif  // PATHHUNT_SWEEP_FILES_H
