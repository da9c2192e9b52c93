#include "fmx/loading/KeepAndLoad.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "fmx/System.h"
#include "fmx/loading/KeptCopy.h"
#include "fmx/loading/SystemError.h"

namespace fmx {

namespace {

// The home directory's real path, free of links.
std::string RealHome(const std::string &home) {
    if (home.empty()) throw EPlatformError("HOME is not set");
    if (home.front() != '/') throw EPlatformError("HOME is not an absolute path: " + home);
    char *resolved = realpath(home.c_str(), nullptr);
    if (resolved == nullptr) FailWith(home, errno);
    const std::string realHome(resolved);
    std::free(resolved);
    return realHome;
}

void CheckFileName(const std::string &fileName) {
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        throw EPlatformError("Invalid native library file name: " + fileName);
}

}  // namespace

LoadedLibrary KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home,
                                 const std::string &fileName) {
    CheckFileName(fileName);
    const std::string realHome = RealHome(home);
    // Asked before anything is written: without /proc nothing can be loaded.
    const std::string process = ProcessDirectory();
    std::optional<KeptFile> kept = KeepCopy(image, realHome, fileName, geteuid());
    if (!kept) return LoadFromMemory(image, fileName, process);
    return LoadCheckedFile(std::move(kept->file), kept->path, process);
}

}  // namespace fmx
