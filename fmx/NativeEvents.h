// The native layer's events, dispatched into the class library.
#pragma once

#include "fmux.h"

namespace fmx {

// The callbacks the platform gives the native layer at its start. No
// exception crosses back into the layer: each event's failure goes to the
// application's default handling.
const FmuxCallbacks &NativeCallbacks();

}  // namespace fmx
