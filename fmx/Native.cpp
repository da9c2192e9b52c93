#include "fmx/Native.h"

#include <string>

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

void Check(FmuxResult result, std::string_view what) {
    if (result == FMUX_ERROR) throw EPlatformError(std::string(what) + ": " + Native().get_error());
}

void NativeWindow::Create(const FmuxWindowOptions &options, void *data, std::string_view what) {
    Reset();
    FmuxWindow *made = nullptr;
    const FmuxResult result = Native().window_create(&options, data, &made);
    window_ = made;
    Check(result, what);
}

void NativeWindow::Reset() {
    if (window_) Native().window_destroy(window_);
    window_ = nullptr;
}

void NativeString::Reset() {
    if (data_) Native().free_string(data_);
    data_ = nullptr;
    length_ = 0;
}

}  // namespace fmx
