// The runtime around a program's entry.
#pragma once

#include <functional>

namespace fmx {

// Starts the platform, runs `entry` (the program's start-up sequence), and
// ends the program in the orderly way. Returns the process exit status:
// 0 after a normal end, 1 when an exception escaped `entry` (reported on
// standard error), 217 when the platform could not start.
int RunProgram(const std::function<void()> &entry);

}  // namespace fmx
