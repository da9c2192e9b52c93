/*
 * Joins the caller's text and strerror's message into a thrown EPlatformError.
 */
#include "fmx/loading/SystemError.h"

#include <cstring>

#include "fmx/System.h"

namespace fmx {

void FailWith(const std::string &what, int error) { throw EPlatformError(what + ": " + std::strerror(error)); }

}  // namespace fmx
