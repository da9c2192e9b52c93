#include "fmx/loading/TrustRules.h"

#include <sys/stat.h>

namespace fmx {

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

}  // namespace fmx
