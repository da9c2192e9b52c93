#include "fmx/loading/KeptCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fmx/System.h"
#include "fmx/loading/FileSystem.h"
#include "fmx/loading/SystemError.h"
#include "fmx/loading/TrustRules.h"

namespace fmx {

namespace {

constexpr std::size_t SuffixLength = 6;
constexpr char SuffixAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Tries at keeping the copy when other starts at the same moment keep
// taking the temporary one away (see RemoveStray): each try first looks
// whether one of them has put its copy in place meanwhile.
constexpr int WriteAttempts = 8;

// A trust rule refuses the place; nothing has been written there.
class Refusal {};

bool NoExec(int fd) {
    struct statvfs vfs{};
    return fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

// True when the open file holds exactly `image`.
bool HoldsImage(int fd, const struct stat &st, std::span<const unsigned char> image) {
    if (static_cast<std::uintmax_t>(st.st_size) != image.size()) return false;

    // Small: every page of it would stay in the process's memory.
    unsigned char buf[4096];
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

// Removes one temporary copy that an interrupted start left. A start still
// writing its copy holds a lock on it, and that one stays. Where the file
// system has no locks (some network and FUSE ones), it is removed all the
// same: that start finds its copy gone at the rename and writes again.
void RemoveStray(int dir, const char *name) {
    const Fd file(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{}, named{};
    if (!file.Valid() || fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
    // Still that file under that name (not renamed into place meanwhile)?
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) return;
    unlinkat(dir, name, 0);
}

// Lists the directory without allocating, so that no shortage of memory
// leaves the strays for later.
void RemoveStrays(int dir, const std::string &fileName) {
    const Fd listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.Valid()) return;
    alignas(struct dirent64) char buf[4096];
    for (;;) {
        const ssize_t n = getdents64(listing.Get(), buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += entry->d_reclen;
            if (IsTemporaryName(entry->d_name, fileName)) RemoveStray(dir, entry->d_name);
        }
    }
}

// A new, empty, locked file under a temporary name of ours.
Fd CreateTemporary(int dir, const std::string &dirPath, const std::string &fileName, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + fileName + "." + RandomSuffix();
        Fd fd(openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0700));
        if (!fd.Valid()) {
            if (errno != EEXIST) FailWith(dirPath, errno);
            continue;
        }
        // Another start cleaning up may have found the new file before the
        // lock: it removes it, so take another name.
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        struct stat opened{}, named{};
        if (fstat(fd.Get(), &opened) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named))
            return fd;
    }
    FailWith(Join(dirPath, name), EEXIST);
}

// The same file, open for reading only: the written copy stays open for as
// long as it is loaded, and nothing should be able to write through that.
Fd ReadOnly(const Fd &file, const std::string &path) {
    Fd reopened(open(("/proc/self/fd/" + std::to_string(file.Get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!reopened.Valid()) FailWith(path, errno);
    return reopened;
}

// Writes `image` to a fresh private file and renames it over the kept name;
// returns the written file, open for reading only, or nothing when another
// start took the temporary file away before the rename (a file system
// without locks). Nothing is left behind on failure; a start killed midway
// leaves a locked-while-written file that the next start removes
// (RemoveStrays).
Fd WriteKeptCopy(int dir, const std::string &dirPath, const std::string &fileName,
                 std::span<const unsigned char> image) {
    std::string name;
    Fd fd = CreateTemporary(dir, dirPath, fileName, name);
    try {
        // No fsync: every start compares the kept file with the carried
        // bytes, so a copy that a crash lost or cut short is written again.
        WriteAll(fd.Get(), image, Join(dirPath, name));
        // Under the kept name the file has no writer, this start included:
        // another start that finds it there takes it only then
        // (NoWriterNow). The lock that keeps a copy being written from
        // being cleaned away goes with it to the reading descriptor.
        Fd written = ReadOnly(fd, Join(dirPath, name));
        fd.Reset();
        flock(written.Get(), LOCK_EX | LOCK_NB);
        // renameat replaces a symbolic link itself, never what it points to.
        if (renameat(dir, name.c_str(), dir, fileName.c_str()) == 0) return written;
        if (errno != ENOENT) FailWith(Join(dirPath, fileName), errno);
        return Fd();
    } catch (...) {
        unlinkat(dir, name.c_str(), 0);
        throw;
    }
}

// The kept file in the keep directory `dir`: the one there when it is
// checked, otherwise a new copy.
Fd KeepFileIn(int dir, const std::string &dirPath, const std::string &fileName, std::span<const unsigned char> image,
              uid_t euid) {
    const std::string keptPath = Join(dirPath, fileName);
    for (int attempt = 1;; ++attempt) {
        // O_NONBLOCK: a FIFO in the kept file's place must not hang the start.
        // O_NOFOLLOW: a symbolic link fails with ELOOP and is replaced below.
        Fd kept(openat(dir, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st{};
        bool carriedBytes = false;
        if (kept.Valid() && fstat(kept.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            const bool trusted = KeptFileFault(st.st_mode, st.st_uid, euid) == TrustFault::None;
            // A private file may still have a writer: another user who
            // opened it while it was theirs to write, before the user put
            // that right. Asked before the bytes are compared: once nobody
            // writes it, only the user and root could open it for writing.
            const bool unwritten = trusted && NoWriterNow(kept.Get());
            if (HoldsImage(kept.Get(), st, image)) {
                if (unwritten) return kept;
                // Nothing is wrong with the copy itself: it stays, and the
                // start runs from the sealed memory copy, which nobody can write.
                if (trusted) throw Refusal();
                carriedBytes = true;
            }
        }
        kept.Reset();

        Fd written;
        try {
            written = WriteKeptCopy(dir, dirPath, fileName, image);
        } catch (const EPlatformError &) {
            // Only the rules refuse the copy that lies there, right bytes and all.
            if (carriedBytes) throw Refusal();
            throw;
        }
        if (!written.Valid()) {
            if (attempt == WriteAttempts) FailWith(keptPath, ENOENT);
            continue;
        }
        // Some file systems (vfat, some network ones) do not keep owners and modes.
        if (fstat(written.Get(), &st) != 0) FailWith(keptPath, errno);
        if (KeptFileFault(st.st_mode, st.st_uid, euid) != TrustFault::None) throw Refusal();
        return written;
    }
}

// Opens the directory `realPath` (absolute, free of links) one step at a
// time from /, never following a link, and checks every directory on the
// way with the entry below it: nobody but the user and root may be able to
// swap what lies below. The last directory's own check is left to the
// caller, who knows what lies below it.
Fd OpenTrustedPath(const std::string &realPath, uid_t euid, struct stat &st) {
    Fd current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.Valid() || fstat(current.Get(), &st) != 0) FailWith("/", errno);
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
        if (!next.Valid() || fstat(next.Get(), &nextSt) != 0) FailWith(nextPath, errno);
        if (PathDirectoryFault(st.st_mode, st.st_uid, nextSt.st_uid, euid) != TrustFault::None) throw Refusal();
        current = std::move(next);
        currentPath = nextPath;
        st = nextSt;
    }
    return current;
}

// The kept file under the trusted home, or nothing when it must come from memory.
std::optional<KeptFile> KeepUnder(std::span<const unsigned char> image, const std::string &realHome,
                                  const std::string &fileName, uid_t euid) {
    struct stat homeSt{};
    const Fd home = OpenTrustedPath(realHome, euid, homeSt);

    const std::string dirPath = Join(realHome, KeepDirName);
    struct stat entry{};
    const bool exists = fstatat(home.Get(), KeepDirName, &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) FailWith(dirPath, errno);
    if (exists && S_ISLNK(entry.st_mode)) throw Refusal();
    if (PathDirectoryFault(homeSt.st_mode, homeSt.st_uid, exists ? entry.st_uid : euid, euid) != TrustFault::None)
        throw Refusal();

    bool created = false;
    if (!exists) {
        // A start with somebody else's HOME (sudo -E) must not leave them a
        // directory they cannot change.
        if (homeSt.st_uid != euid) throw Refusal();
        if (NoExec(home.Get())) return std::nullopt;
        if (mkdirat(home.Get(), KeepDirName, 0700) == 0)
            created = true;
        else if (errno != EEXIST)
            FailWith(dirPath, errno);
    }

    try {
        const Fd dir(openat(home.Get(), KeepDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat dirSt{};
        if (!dir.Valid() || fstat(dir.Get(), &dirSt) != 0) FailWith(dirPath, errno);
        if (KeepDirectoryFault(dirSt.st_mode, dirSt.st_uid, euid) != TrustFault::None) throw Refusal();

        RemoveStrays(dir.Get(), fileName);
        if (NoExec(dir.Get())) return std::nullopt;
        return KeptFile{KeepFileIn(dir.Get(), dirPath, fileName, image, euid), Join(dirPath, fileName)};
    } catch (...) {
        // Only when empty: a copy that another start kept meanwhile stays.
        if (created) unlinkat(home.Get(), KeepDirName, AT_REMOVEDIR);
        throw;
    }
}

// Where the rules refuse the place: fails as a start that cannot keep its
// file fails, unless a copy lies there already or the directory it would go
// in can be written. Asks by name and does nothing there.
void CheckCouldKeep(const std::string &realHome, const std::string &fileName) {
    const std::string dirPath = Join(realHome, KeepDirName);
    struct stat st{};
    if (stat(Join(dirPath, fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
    const std::string &writeIn = stat(dirPath.c_str(), &st) == 0 ? dirPath : realHome;
    if (faccessat(AT_FDCWD, writeIn.c_str(), W_OK | X_OK, AT_EACCESS) != 0) FailWith(writeIn, errno);
}

}  // namespace

bool IsTemporaryName(std::string_view name, std::string_view fileName) {
    // Compared in place: called for every entry of the directory.
    const std::size_t dot = fileName.size() + 1;
    if (name.size() != dot + 1 + SuffixLength || name[0] != '.' || name.substr(1, fileName.size()) != fileName ||
        name[dot] != '.')
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(dot + 1), name.end(),
                       [](char c) { return std::memchr(SuffixAlphabet, c, sizeof SuffixAlphabet - 1) != nullptr; });
}

std::optional<KeptFile> KeepCopy(std::span<const unsigned char> image, const std::string &realHome,
                                 const std::string &fileName, uid_t euid) {
    try {
        return KeepUnder(image, realHome, fileName, euid);
    } catch (const Refusal &) {
        CheckCouldKeep(realHome, fileName);
        return std::nullopt;
    }
}

}  // namespace fmx
