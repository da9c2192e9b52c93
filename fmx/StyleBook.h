// Which of the two carried style books the platform draws the controls with.
#pragma once

#include <string>

namespace fmx {

// "ubuntustyle" when XDG_SESSION_DESKTOP is "ubuntu" (ASCII, any case),
// otherwise "gnomestyle".
std::string StyleBookName(const char *sessionDesktop);

}  // namespace fmx
