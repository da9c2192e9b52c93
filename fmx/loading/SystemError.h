// The text of a failed system call, as every step of the loading reports it.
#pragma once

#include <string>

namespace fmx {

// Throws EPlatformError "<what>: <the system's text for error>".
[[noreturn]] void FailWith(const std::string &what, int error);

}  // namespace fmx
