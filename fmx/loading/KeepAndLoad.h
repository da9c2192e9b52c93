// The carried native layer, kept as a file under the user's home and loaded.
#pragma once

#include <span>
#include <string>

#include "fmx/loading/ConfirmedLoad.h"

namespace fmx {

// Keeps `image` as <home>/.fmxlinux/<fileName> and loads that file, listed
// by the loader under its real path (KeptCopy.h says when the file is used
// and when it is written). Where the home cannot hold it, or our trust
// rules refuse the place while a copy could have been kept there, `image`
// is loaded from a sealed memory copy instead and nothing is written.
// Throws EPlatformError with the loader's or the file system's message on
// failure: no usable HOME, no /proc, a copy that can be neither found nor
// written, or one the loader refuses.
LoadedLibrary KeepAndLoadLibrary(std::span<const unsigned char> image, const std::string &home,
                                 const std::string &fileName);

}  // namespace fmx
