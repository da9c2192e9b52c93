// The boundary to the native layer, as nativefiledialog-extended's nfd.hpp
// draws it: the table in use, one policy for a failed call, and owners for
// what the layer hands over.
#pragma once

#include <cstddef>
#include <string_view>

#include "fmux.h"

namespace fmx {

// The native layer in use. Throws EPlatformError before the platform started.
const FmuxApi &Native();
// Puts a native layer in use: the loaded one, or a test's fake.
void UseNative(const FmuxApi *api);

// The one policy for a failed call: FMUX_ERROR raises EPlatformError
// "<what>: <the layer's reason>".
void Check(FmuxResult result, std::string_view what);

// A native window, destroyed with its controls when its owner goes.
class NativeWindow {
public:
    NativeWindow() = default;
    ~NativeWindow() { Reset(); }
    NativeWindow(const NativeWindow &) = delete;
    NativeWindow &operator=(const NativeWindow &) = delete;

    // Makes a hidden window for `data`; a failure is Check's, saying `what`.
    void Create(const FmuxWindowOptions &options, void *data, std::string_view what);
    // Destroys the window, if there is one.
    void Reset();
    FmuxWindow *Get() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }

private:
    FmuxWindow *window_ = nullptr;
};

// A string the native layer hands over (the file system's bytes, with their
// length), freed with free_string when its holder goes.
class NativeString {
public:
    NativeString() = default;
    ~NativeString() { Reset(); }
    NativeString(const NativeString &) = delete;
    NativeString &operator=(const NativeString &) = delete;

    // Where the layer puts the string and its length; any held one is freed first.
    char **Data() {
        Reset();
        return &data_;
    }
    std::size_t *Length() { return &length_; }
    explicit operator bool() const { return data_ != nullptr; }
    std::string_view View() const { return {data_, data_ ? length_ : 0}; }
    void Reset();

private:
    char *data_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace fmx
