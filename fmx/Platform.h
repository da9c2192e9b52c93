// The platform's start: GTK 3 checked, the native layer kept and loaded,
// the toolkit started and the application object made.
#pragma once

namespace fmx {

// Starts the platform: checks GTK 3, keeps and loads the native layer, starts
// the toolkit and creates the application object. Writes the platform's own
// one-line message on standard output and throws EPlatformError on failure.
void StartPlatform();

}  // namespace fmx
