// Keeping the carried native layer as a file and loading it.
#pragma once

#include <span>
#include <string>

namespace fmx {

// Keeps `image` as <home>/.fmxlinux/<fileName> and loads that file with the
// system loader; returns the loader's handle. The kept file is used only when
// its bytes equal `image`; otherwise it is replaced atomically. The directory
// is created private; nothing is written through a symbolic link or into a
// directory that others can write. Throws EPlatformError with the loader's or
// the file system's message on failure.
void *KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home, const std::string &fileName);

}  // namespace fmx
