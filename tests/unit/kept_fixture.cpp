/*
 * Supplies the kept-copy tests with a real library image, throwaway home directories and child
 * processes. Cases that drop privileges, lower limits or filter system calls run their body
 * through InChild, so those lasting changes end with the child. TryLoad turns a load's outcome
 * into a small exit status that survives the process boundary.
 */
#include "kept_fixture.h"

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fmx/System.h"

namespace kept {

Bytes ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

const Bytes &Image() {
    static const Bytes image = [] {
        Dl_info info{};
        // The typed pointer selects the double overload of cos; dladdr then names the file that
        // holds it. A failed lookup gives an empty image.
        double (*cosine)(double) = &::cos;
        if (dladdr(reinterpret_cast<const void *>(cosine), &info) == 0 || info.dli_fname == nullptr) return Bytes{};
        return ReadFile(info.dli_fname);
    }();
    return image;
}

// The count includes the descriptor that the directory iteration itself opens, so only differences
// between two calls mean anything.
std::size_t OpenFdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// lstat reports a symbolic link itself, not its target.
struct stat Stat(const fs::path &p) {
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

TempHome::TempHome() {
    char templ[] = "/tmp/fmx-home.XXXXXX";
    if (mkdtemp(templ) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = templ;
}

TempHome::~TempHome() {
    std::error_code ec;
    // A test may have left the directory at mode 0500, which would stop an ordinary user from
    // deleting its entries.
    if (fs::exists(KeepDir(), ec)) fs::permissions(KeepDir(), fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempHome::Strays() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing directory yields an empty list instead of an exception.
    for (const auto &entry : fs::directory_iterator(KeepDir(), ec))
        if (entry.path().filename() != KeptName) names.push_back(entry.path().filename());
    return names;
}

std::string KeptPathOf(const std::string &home) { return (fs::canonical(home) / ".fmxlinux" / KeptName).string(); }

void Unload(const fmx::LoadedLibrary &library) {
    if (library.handle != nullptr) dlclose(library.handle);
    if (library.fd >= 0) close(library.fd);
}

int InChild(const std::function<int()> &body) {
    // Flushed first, or output still buffered would be printed by both processes.
    fflush(nullptr);
    const pid_t pid = fork();
    // _exit keeps the child from running the parent's exit handlers.
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool BecomeOrdinaryUser() {
    if (geteuid() != 0) return true;
    // The group goes first: after setuid the process may no longer change it.
    return setgid(65534) == 0 && setuid(65534) == 0;
}

int TryLoad(const std::string &home) {
    try {
        const fmx::LoadedLibrary library = fmx::KeepAndLoadLibrary(Image(), home, KeptName);
        const int status = library.handle == nullptr ? 2 : library.fromMemory ? 3 : 0;
        Unload(library);
        return status;
    } catch (const fmx::EPlatformError &e) {
        std::fprintf(stderr, "refused: %s\n", e.Message().c_str());
        return 1;
    } catch (...) {
        return 2;
    }
}

bool WithoutFileLocks() {
    // Jump offsets count skipped instructions. On x86-64 the first jump skips the early allow;
    // then flock falls through to ENOLCK, and any other call skips 1 to the final allow.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace kept
