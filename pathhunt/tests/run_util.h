// Helpers of pathhunt's end-to-end tests: running the real binary (and
// find) with captured output, and building small trees.
#ifndef PATHHUNT_TESTS_RUN_UTIL_H
#define PATHHUNT_TESTS_RUN_UTIL_H

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct RunOptions {
    std::string input;  // standard input
    std::string cwd;    // working directory ("" keeps the current one)
    std::string argv0;  // argv[0] ("" is the program path)
    uid_t uid = 0;      // with gid: run as this ordinary user (0 keeps root)
    gid_t gid = 0;
};

// Runs program with args; stdout and stderr are captured separately.
RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options = {});

// The pathhunt of this build.
std::string PathhuntBinary();
RunResult Pathhunt(const std::vector<std::string> &args, const RunOptions &options = {});

// Every entry below and including dir as find lists it: (inode, path).
std::vector<std::pair<uint64_t, std::string>> FindEntries(const std::string &dir);

// A fresh empty directory on the local disk for one test.
std::string FreshDir(const std::string &name);

// Tree building; each aborts the test on failure.
void MakeDir(const std::string &path, mode_t mode = 0755);
void MakeFile(const std::string &path);
void MakeLink(const std::string &from, const std::string &to);
void MakeSymlink(const std::string &target, const std::string &path);
uint64_t InodeOf(const std::string &path);  // of the path itself (links not followed)

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string &path);

// The names in a directory, without "." and "..".
std::set<std::string> DirNames(const std::string &dir);

// printf's "%10llu\t%10d\t" of a line's first two columns.
std::string Columns(uint64_t inode, int snapId);

#endif  // PATHHUNT_TESTS_RUN_UTIL_H
