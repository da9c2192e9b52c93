// Whether a file or directory on the way to the kept native layer may be
// trusted: only the user (and root) may be able to change what gets loaded.
// The rules are OpenSSH's StrictModes, as plain functions of what stat
// tells.
#pragma once

#include <sys/types.h>

namespace fmx {

enum class TrustFault {
    None,
    NotRegularFile,
    NotDirectory,
    NotOwned,          // owned by someone other than the user (or root, for the path)
    WritableByOthers,  // group or others may write it (an ACL shows in the group bits)
};

// The kept file itself: a regular file owned by `euid`, writable by nobody else.
TrustFault KeptFileFault(mode_t mode, uid_t owner, uid_t euid);
// The directory holding it: owned by `euid`, writable by nobody else.
TrustFault KeepDirectoryFault(mode_t mode, uid_t owner, uid_t euid);
// A directory on the path from / to the keep directory: owned by root or
// `euid` and writable by nobody else, or sticky (as /tmp) when the entry
// below it on the path, owned by `childOwner`, is root's or the user's.
TrustFault PathDirectoryFault(mode_t mode, uid_t owner, uid_t childOwner, uid_t euid);

}  // namespace fmx
