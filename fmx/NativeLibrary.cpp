#include "fmx/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fmx/System.h"

namespace fmx {

namespace {

constexpr const char *KeepDirName = ".fmxlinux";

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
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

[[noreturn]] void Fail(const std::string &what, int error) {
    throw EPlatformError(what + ": " + std::strerror(error));
}

// True when the open file is a regular file holding exactly `image`.
bool HoldsImage(int fd, std::span<const unsigned char> image) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) != image.size()) return false;

    unsigned char buf[65536];
    std::size_t done = 0;
    while (done < image.size()) {
        const std::size_t want = std::min(sizeof buf, image.size() - done);
        const ssize_t n = pread(fd, buf, want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // shrank under us, or unreadable: rewrite
        if (std::memcmp(buf, image.data() + done, std::size_t(n)) != 0) return false;
        done += std::size_t(n);
    }
    // Grown under us since fstat? Then it is not the image either.
    unsigned char extra;
    ssize_t n;
    do n = pread(fd, &extra, 1, static_cast<off_t>(done));
    while (n < 0 && errno == EINTR);
    return n == 0;
}

void WriteAll(int fd, std::span<const unsigned char> bytes, const std::string &path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path, errno);
        if (n == 0) Fail(path, ENOSPC);
        done += std::size_t(n);
    }
}

std::string RandomSuffix() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[6];
    if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // No entropy yet (early boot): pid and a counter, unique enough with the O_EXCL retry.
        static unsigned counter = 0;
        const unsigned v = unsigned(getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(v >> (i * 5));
    }
    std::string s;
    for (unsigned char c : raw) s += alphabet[c % (sizeof alphabet - 1)];
    return s;
}

// Writes `image` to a fresh private file and renames it over the kept name;
// returns the still-open written file. Nothing is left behind on failure.
Fd WriteKeptCopy(int dir, const std::string &dirPath, const std::string &fileName,
                 std::span<const unsigned char> image) {
    std::string tempName;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        tempName = "." + fileName + "." + RandomSuffix();
        fd = Fd(openat(dir, tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0700));
        if (!fd.Valid() && errno != EEXIST) Fail(dirPath, errno);
    }
    if (!fd.Valid()) Fail(dirPath + "/" + tempName, EEXIST);

    try {
        const std::string tempPath = dirPath + "/" + tempName;
        // No fsync: every start compares the kept file with the carried
        // bytes, so a copy that a crash lost or cut short is written again.
        WriteAll(fd.Get(), image, tempPath);
        // renameat replaces a symbolic link itself, never what it points to.
        if (renameat(dir, tempName.c_str(), dir, fileName.c_str()) != 0) Fail(dirPath + "/" + fileName, errno);
    } catch (...) {
        unlinkat(dir, tempName.c_str(), 0);
        throw;
    }
    return fd;
}

// Loads the very file behind `fd` (a name could be swapped between check and load).
void *LoadFromFd(const Fd &fd) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd.Get());
    dlerror();
    void *handle = dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        throw EPlatformError(text != nullptr ? text : procPath + ": cannot load");
    }
    return handle;
}

}  // namespace

void *KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home, const std::string &fileName) {
    if (home.empty()) throw EPlatformError("HOME is not set");
    if (home.front() != '/') throw EPlatformError("HOME is not an absolute path: " + home);
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        throw EPlatformError("Invalid native library file name: " + fileName);

    const Fd homeFd(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd.Valid()) Fail(home, errno);

    const std::string dirPath = (home.back() == '/' ? home : home + "/") + KeepDirName;
    if (mkdirat(homeFd.Get(), KeepDirName, 0700) != 0 && errno != EEXIST) Fail(dirPath, errno);

    const Fd dir(openat(homeFd.Get(), KeepDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) {
        const int error = errno;
        // O_DIRECTORY | O_NOFOLLOW on a symbolic link gives ENOTDIR on Linux, not ELOOP.
        struct stat link{};
        if ((error == ELOOP || error == ENOTDIR) && fstatat(homeFd.Get(), KeepDirName, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode))
            throw EPlatformError(dirPath + " is a symbolic link; refusing to use it");
        Fail(dirPath, error);
    }
    struct stat st{};
    if (fstat(dir.Get(), &st) != 0) Fail(dirPath, errno);
    if (st.st_uid != geteuid()) throw EPlatformError(dirPath + " is not owned by the current user; refusing to use it");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw EPlatformError(dirPath + " is writable by group or others; refusing to use it");

    // O_NONBLOCK: a FIFO in the kept file's place must not hang the start.
    // O_NOFOLLOW: a symbolic link fails with ELOOP and is replaced below.
    Fd kept(openat(dir.Get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (kept.Valid() && HoldsImage(kept.Get(), image)) return LoadFromFd(kept);
    kept.Reset();

    const Fd written = WriteKeptCopy(dir.Get(), dirPath, fileName, image);
    return LoadFromFd(written);
}

}  // namespace fmx
