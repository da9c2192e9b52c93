#include "fmx/Platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fmx/Forms.h"
#include "fmx/NativeLibrary.h"
#include "fmx/Resources.h"
#include "fmx/System.h"

namespace fmx {

namespace {
const FmuxApi *native = nullptr;

constexpr const char *KeptLibraryName = "libfmux-1.37.so";

[[noreturn]] void Fail(const std::string &line) {
    LogLine(line);
    throw EPlatformError(line);
}

bool LibraryBesideExecutable() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && std::filesystem::exists(exe.parent_path() / "libfmux.so", error);
}

const FmuxApi *LoadNativeLayer() {
    const char *home = std::getenv("HOME");
    // Never unloaded: GTK, once started, cannot be. A memory copy's
    // descriptor stays open with it: the loader's list names it.
    LoadedLibrary library;
    try {
        library = KeepAndLoadLibrary(FindResource("fmux"), home ? home : "", KeptLibraryName);
    } catch (const EPlatformError &e) {
        if (LibraryBesideExecutable()) Fail("Error loading libfmux.so: " + e.Message());
        Fail("FMX Linux requires libfmux.so");
    }
    auto get = reinterpret_cast<FmuxGetApiFn>(dlsym(library.handle, FMUX_ENTRY_POINT));
    const FmuxApi *api = get ? get(FMUX_ABI_VERSION) : nullptr;
    if (!api || api->abi_version != FMUX_ABI_VERSION || api->struct_size < sizeof(FmuxApi))
        Fail("FMX Linux requires libfmux.so");
    return api;
}
}  // namespace

void LogLine(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

const FmuxApi &Native() {
    if (!native) throw EPlatformError("the platform has not been started");
    return *native;
}

void UseNative(const FmuxApi *api) { native = api; }

std::string StyleBookName(const char *sessionDesktop) {
    std::string value = sessionDesktop ? sessionDesktop : "";
    for (char &c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "ubuntu" ? "ubuntustyle" : "gnomestyle";
}

void StartPlatform() {
    // GTK stays loaded for the life of the process: the native layer needs it.
    // Lazy binding: only the symbols used get resolved, as for a program
    // linked with GTK.
    if (!dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_GLOBAL)) Fail("GTK 3 is required to be installed.");
    const FmuxApi *api = LoadNativeLayer();

    const std::string style(ResourceText(StyleBookName(std::getenv("XDG_SESSION_DESKTOP"))));
    if (api->init(&NativeCallbacks(), style.c_str()) != FMUX_OK) Fail(api->get_error());
    UseNative(api);
    Application = new TApplication(nullptr);
}

}  // namespace fmx
