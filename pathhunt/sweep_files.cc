#include "sweep_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes all of text: 0 or the error number.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

int OpenSweepInput(const char *path, tarn::UniqueFd *input) {
    const std::string_view whole(path);
    const size_t slash = whole.rfind('/');
    const std::string dir =
        slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash + 1));
    const std::string base(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
    const tarn::UniqueFd dirFd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return errno;
    // O_NONBLOCK: a FIFO put in the input's place opens at once (and is then
    // refused) instead of waiting for a writer.
    tarn::UniqueFd fd(openat(dirFd.get(), base.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    *input = std::move(fd);
    return 0;
}

int MakeWorkingFile(const char *name, std::string_view text, tarn::UniqueFd *file,
                    FileStep *failed) {
    *failed = FileStep::kCreate;
    const tarn::UniqueFd made(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!made) return errno;
    // Above standard input, output and error, which a re-run's start may
    // replace before it moves this one to kRunInputFd.
    tarn::UniqueFd fd(fcntl(made.get(), F_DUPFD_CLOEXEC, kRunInputFd));
    if (!fd) return errno;
    if (fchmod(fd.get(), 0600) != 0) return errno;
    *failed = FileStep::kWrite;
    if (const int rc = WriteAll(fd.get(), text)) return rc;
    constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return errno;
    if (lseek(fd.get(), 0, SEEK_SET) != 0) return errno;
    *file = std::move(fd);
    return 0;
}
