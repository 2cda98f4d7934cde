// UniqueFd: owns one file descriptor and closes it when it goes away.
#ifndef TARN_PLATFORM_UNIQUE_FD_H
#define TARN_PLATFORM_UNIQUE_FD_H

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace tarn::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, keeping errno as it was.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

inline void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_UNIQUE_FD_H
