// Keeping the carried native layer as the file <home>/.fmxlinux/<fileName>:
// found and checked, or written atomically, only where the trust rules
// (TrustRules.h) allow it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fmx/loading/Fd.h"

namespace fmx {

inline constexpr const char *KeepDirName = ".fmxlinux";

// The kept file, open, checked to be the user's own private file holding
// exactly the carried bytes, which no process had open for writing when it
// was checked, and its real path.
struct KeptFile {
    Fd file;
    std::string path;
};

// Finds or writes the kept copy under `realHome` (absolute, free of links)
// for the user `euid`. Every directory from / down is checked on the way;
// a damaged, foreign or changeable copy is replaced by a new private file
// (written under a temporary name, then renamed), and temporary files that
// an interrupted start left are removed.
//
// Returns nothing, having written nothing, where the copy must come from
// memory instead: the home cannot hold executable files (noexec), the
// trust rules refuse the place (a directory that others could change, an
// owner the user namespace cannot show, a home that is not the user's)
// while a copy could have been kept there, or the copy there is right but
// some process may still write it (a descriptor opened while others could,
// or a file system that cannot tell). Throws EPlatformError with the
// file system's message when the copy can be neither found nor written.
std::optional<KeptFile> KeepCopy(std::span<const unsigned char> image, const std::string &realHome,
                                 const std::string &fileName, uid_t euid);

// The names that temporary copies of `fileName` get, and the only ones
// ever removed: "." fileName "." and six ASCII letters or digits.
bool IsTemporaryName(std::string_view name, std::string_view fileName);

}  // namespace fmx
