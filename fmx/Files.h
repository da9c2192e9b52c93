// Small helpers over file descriptors, shared by keeping the native layer as
// a file and loading it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <utility>

namespace fmx {

// An owned file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Throws EPlatformError "<what>: <the system's text for error>".
[[noreturn]] void FailWith(const std::string &what, int error);

// "dir/name", whether or not dir ends in a slash.
std::string Join(const std::string &dir, const std::string &name);

bool SameFile(const struct stat &a, const struct stat &b);

// Writes all of `bytes`; a file-size limit (ulimit -f) fails the write with
// EFBIG, as a full disk would, instead of killing the process.
void WriteAll(int fd, std::span<const unsigned char> bytes, const std::string &path);

}  // namespace fmx
