#include "fmx/NativeLibrary.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fmx/System.h"

namespace fmx {

const char *TrustFaultText(TrustFault fault) {
    switch (fault) {
    case TrustFault::None: return "may be used";
    case TrustFault::NotRegularFile: return "is not a regular file";
    case TrustFault::NotDirectory: return "is not a directory";
    case TrustFault::NotOwned: return "is not owned by the current user";
    case TrustFault::WritableByOthers: return "is writable by group or others";
    }
    return "is not trusted";
}

namespace {

constexpr mode_t OthersWrite = S_IWGRP | S_IWOTH;

bool TrustedOwner(uid_t owner, uid_t euid) { return owner == 0 || owner == euid; }

// The user's own, and nobody else may write it.
TrustFault PrivateFault(mode_t mode, uid_t owner, uid_t euid) {
    if (owner != euid) return TrustFault::NotOwned;
    if ((mode & OthersWrite) != 0) return TrustFault::WritableByOthers;
    return TrustFault::None;
}

}  // namespace

TrustFault KeptFileFault(mode_t mode, uid_t owner, uid_t euid) {
    return S_ISREG(mode) ? PrivateFault(mode, owner, euid) : TrustFault::NotRegularFile;
}

TrustFault KeepDirectoryFault(mode_t mode, uid_t owner, uid_t euid) {
    return S_ISDIR(mode) ? PrivateFault(mode, owner, euid) : TrustFault::NotDirectory;
}

TrustFault PathDirectoryFault(mode_t mode, uid_t owner, uid_t childOwner, uid_t euid) {
    if (!S_ISDIR(mode)) return TrustFault::NotDirectory;
    if (!TrustedOwner(owner, euid)) return TrustFault::NotOwned;
    // In a sticky directory only an entry's owner (or the directory's, or
    // root) may rename or remove it.
    const bool sticky = (mode & S_ISVTX) != 0;
    if ((mode & OthersWrite) != 0 && !(sticky && TrustedOwner(childOwner, euid))) return TrustFault::WritableByOthers;
    return TrustFault::None;
}

namespace {

constexpr const char *KeepDirName = ".fmxlinux";
constexpr std::size_t SuffixLength = 6;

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

[[noreturn]] void Fail(const std::string &what, int error) {
    throw EPlatformError(what + ": " + std::strerror(error));
}

[[noreturn]] void Refuse(const std::string &what, TrustFault fault) {
    throw EPlatformError(what + " " + TrustFaultText(fault) + "; refusing to use it");
}

std::string Join(const std::string &dir, const std::string &name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool NoExec(int fd) {
    struct statvfs vfs{};
    return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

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

// True when the open file holds exactly `image`.
bool HoldsImage(int fd, const struct stat &st, std::span<const unsigned char> image) {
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
    // A file-size limit (ulimit -f) then fails the write with EFBIG, as a
    // full disk would, instead of killing the process.
    const SignalIgnored noSizeSignal(SIGXFSZ);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path, errno);
        if (n == 0) Fail(path, ENOSPC);
        done += std::size_t(n);
    }
}

constexpr char SuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomSuffix() {
    unsigned char raw[SuffixLength];
    if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // No entropy yet (early boot): pid and a counter, unique enough with the O_EXCL retry.
        static unsigned counter = 0;
        const unsigned v = unsigned(getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(v >> (i * 5));
    }
    std::string s;
    for (unsigned char c : raw) s += SuffixAlphabet[c % (sizeof SuffixAlphabet - 1)];
    return s;
}

std::string TempPrefix(const std::string &fileName) { return "." + fileName + "."; }

// Only the names that WriteKeptCopy makes.
bool IsTempName(std::string_view name, const std::string &fileName) {
    const std::string prefix = TempPrefix(fileName);
    if (name.size() != prefix.size() + SuffixLength || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return std::memchr(SuffixAlphabet, c, sizeof SuffixAlphabet - 1) != nullptr; });
}

// Removes the temporary copies that an interrupted start left in the keep
// directory. A start still writing one holds a lock on it; that one stays.
void RemoveStrays(int dir, const std::string &fileName) {
    const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    DIR *listing = fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    std::vector<std::string> strays;
    while (const dirent *entry = readdir(listing))
        if (IsTempName(entry->d_name, fileName)) strays.emplace_back(entry->d_name);
    closedir(listing);

    for (const std::string &name : strays) {
        const Fd file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened{}, named{};
        if (!file.Valid() || fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still that file under that name (not renamed into place meanwhile)?
        if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) continue;
        unlinkat(dir, name.c_str(), 0);
    }
}

// Writes `image` to a fresh private file and renames it over the kept name;
// returns the still-open written file. Nothing is left behind on failure;
// a start killed midway leaves a locked-while-written file that the next
// start removes (RemoveStrays).
Fd WriteKeptCopy(int dir, const std::string &dirPath, const std::string &fileName,
                 std::span<const unsigned char> image) {
    std::string tempName;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        tempName = TempPrefix(fileName) + RandomSuffix();
        fd = Fd(openat(dir, tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0700));
        if (!fd.Valid()) {
            if (errno != EEXIST) Fail(dirPath, errno);
            continue;
        }
        // Another start cleaning up may have found the new file before the
        // lock: it removes it, so take another name. (Without lock support,
        // as on some network file systems, nobody removes it but us.)
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            fd.Reset();
            continue;
        }
        struct stat opened{}, named{};
        if (fstat(fd.Get(), &opened) != 0 || fstatat(dir, tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(opened, named))
            fd.Reset();
    }
    const std::string tempPath = Join(dirPath, tempName);
    if (!fd.Valid()) Fail(tempPath, EEXIST);

    try {
        // No fsync: every start compares the kept file with the carried
        // bytes, so a copy that a crash lost or cut short is written again.
        WriteAll(fd.Get(), image, tempPath);
        // renameat replaces a symbolic link itself, never what it points to.
        if (renameat(dir, tempName.c_str(), dir, fileName.c_str()) != 0) Fail(Join(dirPath, fileName), errno);
    } catch (...) {
        unlinkat(dir, tempName.c_str(), 0);
        throw;
    }
    return fd;
}

// From the start, whatever was read before.
std::string ReadAll(int fd, const std::string &path) {
    if (lseek(fd, 0, SEEK_SET) != 0) Fail(path, errno);
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path, errno);
        if (n == 0) return text;
        text.append(buf, std::size_t(n));
    }
}

// "major:minor inode" of the file mapped at `address`, from /proc/self/maps.
std::optional<std::string> MappedFileAt(const std::string &maps, std::uintptr_t address) {
    for (std::size_t line = 0; line < maps.size();) {
        const std::size_t next = std::min(maps.find('\n', line), maps.size());
        char *rest = nullptr;
        const auto start = std::uintptr_t(std::strtoull(maps.c_str() + line, &rest, 16));
        if (rest != nullptr && *rest == '-' && start <= address) {
            const auto end = std::uintptr_t(std::strtoull(rest + 1, nullptr, 16));
            char device[32];
            unsigned long long inode = 0;
            if (address < end &&
                std::sscanf(maps.c_str() + line, "%*x-%*x %*s %*s %31s %llu", device, &inode) == 2 && inode != 0)
                return std::string(device) + " " + std::to_string(inode);
        }
        line = next + 1;
    }
    return std::nullopt;
}

// The object loaded by a path was not the file checked: another start of
// the same user's replaced the kept copy in between (nobody else can).
class ReplacedMeanwhile : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// Confirms that the object the loader mapped for `handle` is the file open
// as `file`. The kernel's own naming of both mappings is compared, which
// stays right on file systems whose stat and maps numbers differ.
void ConfirmMapped(void *handle, int file, int maps, const std::string &path) {
    link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        throw EPlatformError(path + ": the loader tells no mapping");
    void *probe = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, file, 0);
    if (probe == MAP_FAILED) Fail(path, errno);
    std::string text;
    try {
        text = ReadAll(maps, "/proc/self/maps");
    } catch (...) {
        munmap(probe, 1);
        throw;
    }
    const auto loaded = MappedFileAt(text, reinterpret_cast<std::uintptr_t>(map->l_ld));
    const auto checked = MappedFileAt(text, reinterpret_cast<std::uintptr_t>(probe));
    munmap(probe, 1);
    if (!loaded || !checked) throw EPlatformError(path + ": no mapping of the loaded object");
    if (*loaded != *checked) throw ReplacedMeanwhile(path + ": the loaded object is not the checked file");
}

LoadedLibrary LoadByPath(const std::string &path, const Fd &file, const Fd &maps) {
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        throw EPlatformError(text != nullptr ? text : path + ": cannot load");
    }
    try {
        ConfirmMapped(handle, file.Get(), maps.Get(), path);
    } catch (...) {
        dlclose(handle);
        throw;
    }
    LoadedLibrary library;
    library.handle = handle;
    library.path = path;
    return library;
}

// For a home that cannot hold executable files: the carried bytes in a
// memory file, sealed before loading so that nothing can change them.
LoadedLibrary LoadFromMemory(std::span<const unsigned char> image, const std::string &fileName, const Fd &maps) {
    // MFD_EXEC (Linux 6.3) asks for an executable memory file explicitly, so
    // that vm.memfd_noexec=2 refuses it here rather than at the mapping.
    constexpr unsigned MfdExec = 0x10U;
    int raw = memfd_create(fileName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MfdExec);
    if (raw < 0 && errno == EINVAL) raw = memfd_create(fileName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    Fd memory(raw);
    if (!memory.Valid()) Fail("memfd_create", errno);
    const std::string what = "memfd:" + fileName;
    WriteAll(memory.Get(), image, what);
    if (fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        Fail(what, errno);

    // The loader lists the name it was given. /proc/<pid>/..., unlike
    // /proc/self/..., means this process to a debugger reading the list.
    char self[32];
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0) Fail("/proc/self", n < 0 ? errno : ENOENT);
    self[n] = '\0';
    LoadedLibrary library =
        LoadByPath("/proc/" + std::string(self) + "/fd/" + std::to_string(memory.Get()), memory, maps);
    library.memoryFd = memory.Release();
    return library;
}

// Opens the directory `realPath` (absolute, free of links) one step at a
// time from /, never following a link, and checks every directory on the
// way with the entry below it: nobody but the user and root may be able to
// swap what the loader will find by that path. The last directory's own
// check is left to the caller, who knows what lies below it.
Fd OpenTrustedPath(const std::string &realPath, uid_t euid, struct stat &st) {
    Fd current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.Valid() || fstat(current.Get(), &st) != 0) Fail("/", errno);
    std::string currentPath = "/";
    std::size_t pos = 0;
    while (pos < realPath.size()) {
        const std::size_t end = std::min(realPath.find('/', pos), realPath.size());
        const std::string name = realPath.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        const std::string nextPath = Join(currentPath, name);
        Fd next(openat(current.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat nextSt{};
        if (!next.Valid() || fstat(next.Get(), &nextSt) != 0) Fail(nextPath, errno);
        const TrustFault fault = PathDirectoryFault(st.st_mode, st.st_uid, nextSt.st_uid, euid);
        if (fault != TrustFault::None) Refuse(currentPath, fault);
        current = std::move(next);
        currentPath = nextPath;
        st = nextSt;
    }
    return current;
}

}  // namespace

LoadedLibrary KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home,
                                 const std::string &fileName) {
    if (home.empty()) throw EPlatformError("HOME is not set");
    if (home.front() != '/') throw EPlatformError("HOME is not an absolute path: " + home);
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        throw EPlatformError("Invalid native library file name: " + fileName);

    // Needed to confirm what was loaded; opened first so that a system
    // without /proc fails before anything is written.
    const Fd maps(open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (!maps.Valid()) Fail("/proc/self/maps", errno);

    // The loader is given a path, so every directory on it is checked.
    char *resolved = realpath(home.c_str(), nullptr);
    if (resolved == nullptr) Fail(home, errno);
    const std::string realHome(resolved);
    std::free(resolved);
    const uid_t euid = geteuid();
    struct stat homeSt{};
    const Fd homeFd = OpenTrustedPath(realHome, euid, homeSt);

    const std::string dirPath = Join(realHome, KeepDirName);
    struct stat entry{};
    const bool exists = fstatat(homeFd.Get(), KeepDirName, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) Fail(dirPath, errno);
    if (exists && S_ISLNK(entry.st_mode)) throw EPlatformError(dirPath + " is a symbolic link; refusing to use it");
    const TrustFault homeFault = PathDirectoryFault(homeSt.st_mode, homeSt.st_uid, exists ? entry.st_uid : euid, euid);
    if (homeFault != TrustFault::None) Refuse(realHome, homeFault);

    bool created = false;
    if (!exists) {
        // A start with somebody else's HOME (sudo -E) must not leave them a
        // directory they cannot change.
        if (homeSt.st_uid != euid)
            throw EPlatformError(realHome + " is not owned by the current user; refusing to create " + KeepDirName +
                                 " in it");
        if (NoExec(homeFd.Get())) return LoadFromMemory(image, fileName, maps);
        if (mkdirat(homeFd.Get(), KeepDirName, 0700) == 0)
            created = true;
        else if (errno != EEXIST)
            Fail(dirPath, errno);
    }

    try {
        const Fd dir(openat(homeFd.Get(), KeepDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat dirSt{};
        if (!dir.Valid() || fstat(dir.Get(), &dirSt) != 0) Fail(dirPath, errno);
        const TrustFault dirFault = KeepDirectoryFault(dirSt.st_mode, dirSt.st_uid, euid);
        if (dirFault != TrustFault::None) Refuse(dirPath, dirFault);

        RemoveStrays(dir.Get(), fileName);
        if (NoExec(dir.Get())) return LoadFromMemory(image, fileName, maps);

        const std::string keptPath = Join(dirPath, fileName);
        for (int attempt = 1;; ++attempt) {
            // O_NONBLOCK: a FIFO in the kept file's place must not hang the start.
            // O_NOFOLLOW: a symbolic link fails with ELOOP and is replaced below.
            Fd kept(openat(dir.Get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat keptSt{};
            if (kept.Valid() &&
                !(fstat(kept.Get(), &keptSt) == 0 &&
                  KeptFileFault(keptSt.st_mode, keptSt.st_uid, euid) == TrustFault::None &&
                  HoldsImage(kept.Get(), keptSt, image)))
                kept.Reset();
            if (!kept.Valid()) {
                kept = WriteKeptCopy(dir.Get(), dirPath, fileName, image);
                // Some file systems (vfat, some network ones) do not keep owners and modes.
                if (fstat(kept.Get(), &keptSt) != 0) Fail(keptPath, errno);
                const TrustFault keptFault = KeptFileFault(keptSt.st_mode, keptSt.st_uid, euid);
                if (keptFault != TrustFault::None) Refuse(keptPath, keptFault);
            }
            try {
                return LoadByPath(keptPath, kept, maps);
            } catch (const ReplacedMeanwhile &) {
                // Two first starts at once: the other's copy, checked, will do.
                if (attempt == 3) throw;
            }
        }
    } catch (...) {
        // Only when empty: a copy that another start kept meanwhile stays.
        if (created) unlinkat(homeFd.Get(), KeepDirName, AT_REMOVEDIR);
        throw;
    }
}

}  // namespace fmx
