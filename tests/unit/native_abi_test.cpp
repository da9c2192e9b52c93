// The native layer's one failure convention, seen from a caller: before the
// toolkit starts every call that can fail says so with a result and a
// message; a NULL handle is a caller's mistake, reported as a GLib critical
// (as GTK reports its own), and nothing happens.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fmux.h"

namespace {

// As the platform loads it: GTK first, into the global scope, where the
// layer finds GTK's symbols (it names no GTK library itself); never unloaded.
void *LoadLayer() {
    if (!dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_GLOBAL)) return nullptr;
    // RTLD_NOW resolves the layer's undefined functions during this call, so a symbol that nothing
    // supplies fails the load here and not at some later call. RTLD_LOCAL keeps the layer's own
    // symbols out of the global scope.
    return dlopen(FMUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
}

// The lookup runs once and its outcome is kept, a null included: after a failed load each later
// call throws again without another try. GoogleTest reports the exception as a failure of the
// calling test.
const FmuxApi &Api() {
    static const FmuxApi *api = [] {
        void *library = LoadLayer();
        if (!library) return static_cast<const FmuxApi *>(nullptr);
        auto get = reinterpret_cast<FmuxGetApiFn>(dlsym(library, FMUX_ENTRY_POINT));
        return get ? get(FMUX_ABI_VERSION) : nullptr;
    }();
    if (!api) throw std::runtime_error(std::string("cannot load ") + FMUX_LIBRARY);
    return *api;
}

TEST(NativeAbi, ServesOnlyItsOwnVersion) {
    void *library = LoadLayer();
    ASSERT_NE(library, nullptr) << dlerror();
    auto get = reinterpret_cast<FmuxGetApiFn>(dlsym(library, FMUX_ENTRY_POINT));
    ASSERT_NE(get, nullptr);
    // Both neighbours are refused, so the match is exact: a newer layer does not serve an older
    // caller, nor the reverse.
    EXPECT_EQ(get(FMUX_ABI_VERSION - 1), nullptr);
    EXPECT_EQ(get(FMUX_ABI_VERSION + 1), nullptr);
    const FmuxApi *api = get(FMUX_ABI_VERSION);
    ASSERT_NE(api, nullptr);
    // The sizeof comes from the header this test was built with, the field from the loaded
    // library, so a table that grew under an unchanged version number shows up here.
    EXPECT_EQ(api->struct_size, sizeof(FmuxApi));
}

TEST(NativeAbi, CallsThatCanFailSaySoWithAMessageBeforeTheToolkitStarts) {
    const FmuxApi &api = Api();
    struct Case {
        const char *call;
        std::function<FmuxResult()> run;
    };
    FmuxWindow *window = nullptr;
    char *path = nullptr;
    size_t length = 0;
    FmuxMonitor monitor{};
    const FmuxWindowOptions options{"t", 10, 10, 1, 1, 1, 1, 1, 1, nullptr};
    const FmuxOpenOptions open{"", nullptr, nullptr, 0, 0, 0};
    const std::vector<Case> cases = {
        {"window_create", [&] { return api.window_create(&options, nullptr, &window); }},
        {"monitor_get", [&] { return api.monitor_get(0, &monitor); }},
        {"open_file_dialog", [&] { return api.open_file_dialog(nullptr, &open, &path, &length); }},
        {"message_box", [&] { return api.message_box(nullptr, FMUX_MESSAGE_INFO, "", "text", 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        // EXPECT and not ASSERT, so that the capture is closed below even when the result is
        // wrong; GoogleTest allows only one stderr capture at a time.
        EXPECT_EQ(c.run(), FMUX_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "not a caller's mistake: no critical";
        EXPECT_STREQ(api.get_error(), "the toolkit is not started");
    }
    // The calls were given the addresses of these two, and a failed call must not leave a value
    // that could pass for a result.
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(api.monitor_count(), 0);
}

TEST(NativeAbi, ANullHandleIsACriticalAndChangesNothing) {
    const FmuxApi &api = Api();
    // The address 1 is never dereferenced. It only has to differ from null, so that a null after
    // button_create proves the call wrote to it.
    FmuxControl *control = reinterpret_cast<FmuxControl *>(1);
    const FmuxTextOptions text{"t", FMUX_ALIGN_LEADING, FMUX_ALIGN_CENTER, 0};
    struct Case {
        // The text of the failed condition as GLib prints it, so it must match the layer's
        // spelling exactly, down to the parentheses in "(w) != NULL".
        const char *call, *assertion;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"window_show", "w != NULL", [&] { api.window_show(nullptr); }},
        {"window_hide", "w != NULL", [&] { api.window_hide(nullptr); }},
        {"window_move", "w != NULL", [&] { api.window_move(nullptr, 1, 2); }},
        {"window_set_blocked", "w != NULL", [&] { api.window_set_blocked(nullptr, 1, nullptr); }},
        {"window_set_focus", "w != NULL", [&] { api.window_set_focus(nullptr, nullptr); }},
        {"control_set_bounds", "c != NULL", [&] { api.control_set_bounds(nullptr, 0, 0, 1, 1); }},
        {"button_create", "(w) != NULL", [&] {
             EXPECT_EQ(api.button_create(nullptr, &text, nullptr, &control), FMUX_ERROR);
             EXPECT_EQ(control, nullptr) << "the out handle is cleared";
         }},
        {"monitor_get", "out != NULL", [&] { EXPECT_EQ(api.monitor_get(0, nullptr), FMUX_ERROR); }},
        {"init", "callbacks != NULL", [&] { EXPECT_EQ(api.init(nullptr, ""), FMUX_ERROR); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        c.run();
        // Reading the text ends the capture, so it is stored once for both searches.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("fmux-CRITICAL"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("assertion '") + c.assertion + "' failed"), std::string::npos) << err;
    }
}

}  // namespace
