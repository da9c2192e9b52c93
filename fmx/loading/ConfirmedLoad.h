// Loading the native layer from a file already checked, so that no other
// file can stand in for it between the check and the load: the system
// loader is given the checked descriptor's own name under /proc, and no
// code of the file runs before that name is confirmed to lead to it.
#pragma once

#include <span>
#include <string>

#include "fmx/loading/Fd.h"

namespace fmx {

// The loaded native layer. `path` is the name the loader lists it under
// (what a debugger reads); `fd` is the file it was loaded from, the kept
// file or the sealed memory copy, kept open for as long as it is loaded so
// that its name under /proc cannot come to mean another file.
struct LoadedLibrary {
    void *handle = nullptr;
    std::string path;
    int fd = -1;
    bool fromMemory = false;
};

// "/proc/<pid>", naming this process as /proc sees it (also from inside a
// PID namespace whose /proc is the outer one). Throws EPlatformError
// without /proc: nothing can be loaded through a descriptor then.
std::string ProcessDirectory();

// Loads the checked open file `file`, listed by the loader as `listedPath`.
// Throws EPlatformError with the loader's message (naming `listedPath`).
LoadedLibrary LoadCheckedFile(Fd file, const std::string &listedPath, const std::string &process);

// Loads `image` from a memory file sealed before the load, for a home that
// cannot hold the kept file. Listed under its /proc name, which a debugger
// can open from outside.
LoadedLibrary LoadFromMemory(std::span<const unsigned char> image, const std::string &fileName,
                             const std::string &process);

}  // namespace fmx
