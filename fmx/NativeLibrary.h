// Keeping the carried native layer as a file and loading it.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

namespace fmx {

// Why a file or directory on the way to the kept library may not be trusted.
// The rules are OpenSSH's StrictModes: only the user (and root) may be able
// to change what gets loaded.
enum class TrustFault {
    None,
    NotRegularFile,
    NotDirectory,
    NotOwned,          // owned by someone other than the user (or root, for the path)
    WritableByOthers,  // group or others may write it (an ACL shows in the group bits)
};

const char *TrustFaultText(TrustFault fault);

// The kept file itself: a regular file owned by `euid`, writable by nobody else.
TrustFault KeptFileFault(mode_t mode, uid_t owner, uid_t euid);
// The directory holding it: owned by `euid`, writable by nobody else.
TrustFault KeepDirectoryFault(mode_t mode, uid_t owner, uid_t euid);
// A directory on the path from / to the keep directory: owned by root or
// `euid` and writable by nobody else, or sticky (as /tmp) when the entry
// below it on the path, owned by `childOwner`, is root's or the user's.
TrustFault PathDirectoryFault(mode_t mode, uid_t owner, uid_t childOwner, uid_t euid);

// The loaded native layer. `path` is the name the loader lists it under.
// `memoryFd` is the sealed in-memory copy when the home cannot hold
// executable files (mounted noexec), -1 otherwise; `path` names it through
// /proc, so it stays open while the library is loaded.
struct LoadedLibrary {
    void *handle = nullptr;
    std::string path;
    int memoryFd = -1;
};

// Keeps `image` as <home>/.fmxlinux/<fileName> and loads that file by its
// real path with the system loader. The kept file is used only when it is
// the user's own private file holding exactly `image`; otherwise it is
// replaced atomically. The loaded object is then confirmed to be that very
// file (device and inode of its mapping). Nothing is written through a
// symbolic link, into a directory that others can write or into a home that
// is not the user's; temporary files that an interrupted start left are
// removed. On a noexec home, `image` is loaded from a sealed memory file and
// nothing is written. Throws EPlatformError with the loader's or the file
// system's message on failure.
LoadedLibrary KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home,
                                 const std::string &fileName);

}  // namespace fmx
