#include "fmx/loading/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fmx/loading/SystemError.h"

namespace fmx {

namespace {

// Ignores a signal for its lifetime, then puts back what was there.
class SignalIgnored {
public:
    explicit SignalIgnored(int signal) : signal_(signal) {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        restore_ = sigaction(signal_, &ignore, &previous_) == 0;
    }
    SignalIgnored(const SignalIgnored &) = delete;
    SignalIgnored &operator=(const SignalIgnored &) = delete;
    ~SignalIgnored() {
        if (restore_) sigaction(signal_, &previous_, nullptr);
    }

private:
    int signal_;
    struct sigaction previous_{};
    bool restore_;
};

}  // namespace

std::string Join(const std::string &dir, const std::string &name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool NoWriterNow(int fd) {
    // Somebody opening the file for writing while the lease is held would
    // break it, and the kernel tells the holder with SIGIO, which would end
    // the process.
    const SignalIgnored noLeaseBreakSignal(SIGIO);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

void WriteAll(int fd, std::span<const unsigned char> bytes, const std::string &path) {
    const SignalIgnored noSizeSignal(SIGXFSZ);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailWith(path, errno);
        if (n == 0) FailWith(path, ENOSPC);
        done += std::size_t(n);
    }
}

}  // namespace fmx
