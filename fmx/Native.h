// The native layer in use: the one table through which the class library
// reaches it.
#pragma once

#include "fmux.h"

namespace fmx {

// The native layer in use. Throws EPlatformError before the platform started.
const FmuxApi &Native();
// Puts a native layer in use: the loaded one, or a test's fake.
void UseNative(const FmuxApi *api);

}  // namespace fmx
