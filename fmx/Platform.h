// The platform: start-up of the toolkit and the native layer, and the one
// table through which the class library reaches it.
#pragma once

#include <string>
#include <string_view>

#include "fmux.h"

namespace fmx {

// The native layer in use. Throws EPlatformError before the platform started.
const FmuxApi &Native();
// Puts a native layer in use: the loaded one, or a test's fake.
void UseNative(const FmuxApi *api);
// Events from the native layer into the class library.
const FmuxCallbacks &NativeCallbacks();

// One of the platform's log lines, on standard output.
void LogLine(std::string_view line);

// The style book for this desktop: "ubuntustyle" when XDG_SESSION_DESKTOP is
// "ubuntu" (ASCII, any case), otherwise "gnomestyle".
std::string StyleBookName(const char *sessionDesktop);

// Starts the platform: checks GTK 3, keeps and loads the native layer, starts
// the toolkit and creates the application object. Writes the platform's own
// one-line message on standard output and throws EPlatformError on failure.
void StartPlatform();

}  // namespace fmx
