// What the tests of the kept native layer share: a library image to carry,
// scratch homes, children to run a case in, and loading checked through.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fmx/loading/KeepAndLoad.h"

namespace kept {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

inline const std::string KeptName = "libfmux-1.37.so";

Bytes ReadFile(const fs::path &path);
void WriteFile(const fs::path &path, const Bytes &bytes);

// A real shared library to carry: the maths library this process already
// uses. Loading a second private copy of it is harmless.
const Bytes &Image();

std::size_t OpenFdCount();

struct stat Stat(const fs::path &p);

// A private scratch home under /tmp, removed with everything in it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    const std::string &Path() const { return path_; }
    fs::path KeepDir() const { return fs::path(path_) / ".fmxlinux"; }
    fs::path Kept() const { return KeepDir() / KeptName; }
    // Names in .fmxlinux other than the kept file (leftover temporary files).
    std::vector<std::string> Strays() const;

private:
    std::string path_;
};

// The kept file's path as the loader should list it: the home's real path.
std::string KeptPathOf(const std::string &home);

// Unloads and closes what a load kept open.
void Unload(const fmx::LoadedLibrary &library);

// Runs `body` in a child process and returns its exit status (128 + the
// signal when one ended it); the child's diagnostics go to stderr.
int InChild(const std::function<int()> &body);

// A child's status when the case cannot be set up on this system.
constexpr int CannotDrop = 77;

// Root ignores permission bits, so the read-only cases run as another user.
bool BecomeOrdinaryUser();

// 0 when KeepAndLoadLibrary loads the kept file, 3 when it loads the
// memory copy, 1 when it throws EPlatformError, 2 otherwise. Unloads.
int TryLoad(const std::string &home);

// In this process, from now on: flock fails as on a file system without
// locks (ENOLCK). False when the system does not let the filter in.
bool WithoutFileLocks();

}  // namespace kept
