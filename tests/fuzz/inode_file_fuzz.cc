// Fuzz target: pathhunt's reader of inode files (getinodes) on arbitrary
// file contents.
//
// The bytes become a file that getinodes reads as an -i value names it;
// lines that are no numbers are echoed to standard output, which goes to
// /dev/null.  After each file the set is sealed and checked (ascending,
// without duplicates, every number found by testinode) and emptied again.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inode_file.h"
#include "inode_set.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("inodes", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    getinodes(path.c_str());
    close(fd);
    SealInodes();
    for (int64_t i = 0; i < numInodes; ++i) {
        if (i > 0 && InodeAt(i - 1) >= InodeAt(i)) abort();
        if (testinode(InodeAt(i)) != i) abort();
    }
    ResetInodes();  // the next file starts from an empty set
    return 0;
}
