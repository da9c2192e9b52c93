#include "fmx/Native.h"

#include "fmx/System.h"

namespace fmx {

namespace {
const FmuxApi *native = nullptr;
}  // namespace

const FmuxApi &Native() {
    if (!native) throw EPlatformError("the platform has not been started");
    return *native;
}

void UseNative(const FmuxApi *api) { native = api; }

}  // namespace fmx
