#include "sweep_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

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

int WorkingFileDir::Open(const char *inputPath, std::string *dir) {
    const std::string_view path(inputPath);
    const size_t slash = path.rfind('/');
    *dir = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
    base_ = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const bool plain = StartsWith(path, "/") || StartsWith(path, "./") || StartsWith(path, "../");
    shownPath_ = plain ? std::string(path) : "./" + std::string(path);
    dir_.reset(open(dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir_ ? 0 : errno;
}

std::string WorkingFileDir::PathOf(std::string_view suffix) const {
    return shownPath_ + std::string(suffix);
}

int WorkingFileDir::WriteFile(std::string_view suffix, std::string_view text, MadeFile *file,
                              FileStep *failed) const {
    const std::string name = base_ + std::string(suffix);
    *failed = FileStep::kCreate;
    tarn::UniqueFd fd(openat(dir_.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        // Made but not known by identity: it can only be left in place.
        return errno;
    }
    *file = {true, st.st_dev, st.st_ino};
    *failed = FileStep::kWrite;
    if (const int rc = WriteAll(fd.get(), text)) return rc;
    *failed = FileStep::kClose;
    if (close(fd.release()) != 0) return errno;
    return 0;
}

int WorkingFileDir::Remove(std::string_view suffix, const MadeFile &file) const {
    if (!file.made) return 0;
    const std::string name = base_ + std::string(suffix);
    struct stat st;
    if (fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (st.st_dev != file.dev || st.st_ino != file.ino) return 0;  // not ours any more
    return unlinkat(dir_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}
