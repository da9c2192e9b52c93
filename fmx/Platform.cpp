#include "fmx/Platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/auxv.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "fmx/Application.h"
#include "fmx/ErrorText.h"
#include "fmx/Log.h"
#include "fmx/Native.h"
#include "fmx/NativeEvents.h"
#include "fmx/Resources.h"
#include "fmx/StyleBook.h"
#include "fmx/System.h"
#include "fmx/loading/KeepAndLoad.h"

namespace fmx {

namespace {
constexpr const char *KeptLibraryName = "libfmux-1.37.so";
constexpr const char *NoGtkLine = "GTK 3 is required to be installed.";
constexpr const char *NoLibraryLine = "FMX Linux requires libfmux.so";
constexpr const char *LoadingLine = "Error loading libfmux.so: ";
constexpr const char *ToolkitLine = "GTK 3 could not be started.";
constexpr const char *ToolkitReasonLine = "GTK 3 could not be started: ";
constexpr const char *SetuidLine = "Refusing to run setuid or setgid.";

// What a failing start has written on standard output so far: one line
// at most. Read by the crash report, from a signal handler.
std::atomic<bool> lineWritten{false};

// Writes the line (`first` then `rest`) and fails the start with it. Writes
// before anything is allocated: memory may be what ran out.
[[noreturn]] void Fail(std::string_view first, std::string_view rest = {}) {
    std::fwrite(first.data(), 1, first.size(), stdout);
    LogLine(rest);
    lineWritten = true;
    throw EPlatformError(std::string(first) + std::string(rest));
}

// The reason an exception gives, out of memory named as the system names it.
const char *Reason(const std::exception &e) {
    return dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? std::strerror(ENOMEM) : e.what();
}

// Without allocating: asked when memory may have run out.
bool LibraryBesideExecutable() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || std::size_t(n) >= sizeof path) return false;
    char *slash = static_cast<char *>(memrchr(path, '/', std::size_t(n)));
    constexpr char Name[] = "libfmux.so";
    if (slash == nullptr || std::size_t(slash + 1 - path) + sizeof Name > sizeof path) return false;
    std::memcpy(slash + 1, Name, sizeof Name);
    return access(path, F_OK) == 0;
}

// GTK refuses to run with raised privileges (it exits); refused here before
// HOME is read or anything is written, so that nothing is kept as the other
// user. AT_SECURE covers file capabilities too.
bool RunsWithRaisedPrivileges() {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return true;
    return getauxval(AT_SECURE) != 0 || ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
}

// While the platform starts, a failure that cannot travel as an exception
// is the platform's failure all the same: a crash inside the toolkit or the
// loader (GLib aborts when memory runs out; a driver may fault), or an
// exception that cannot even be made for want of memory (the runtime then
// terminates). It writes the line of the step under way, unless a line was
// written already, and the runtime error line; the status is 217.
class StartFailuresReported {
public:
    static constexpr int Signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

    StartFailuresReported() {
        stack_t stack{};
        stack.ss_sp = altStack;
        stack.ss_size = sizeof altStack;
        // A stack that cannot grow is one way to run out of memory.
        hasStack_ = sigaltstack(&stack, &previousStack_) == 0;
        struct sigaction report{};
        report.sa_sigaction = OnCrash;
        report.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&report.sa_mask);
        for (std::size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &report, &previous_[i]);
        previousTerminate_ = std::set_terminate(OnTerminate);
    }
    StartFailuresReported(const StartFailuresReported &) = delete;
    StartFailuresReported &operator=(const StartFailuresReported &) = delete;
    ~StartFailuresReported() {
        std::set_terminate(previousTerminate_);
        for (std::size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &previous_[i], nullptr);
        if (hasStack_) sigaltstack(&previousStack_, nullptr);
    }

    // The line that such a failure writes from now on.
    void Step(const char *line) { stepLine = line; }

private:
    // Async-signal-safe: write and _exit only.
    [[noreturn]] static void Report(const void *where) {
        if (!lineWritten) {
            const char *line = stepLine;
            if (write(STDOUT_FILENO, line, std::strlen(line)) >= 0 && write(STDOUT_FILENO, "\n", 1) >= 0) {}
        }
        const RuntimeErrorText error = RuntimeErrorLine(217, where);
        if (write(STDERR_FILENO, error.text, error.length) >= 0) {}
        _exit(217);
    }

    static void OnCrash(int, siginfo_t *, void *context) {
        const auto &registers = static_cast<const ucontext_t *>(context)->uc_mcontext;
        Report(reinterpret_cast<const void *>(registers.gregs[REG_RIP]));
    }

    // The exception was never made, so it has no address of its own: the
    // failure is placed where the start fails.
    [[noreturn]] static void OnTerminate() { Report(reinterpret_cast<const void *>(&Fail)); }

    static inline std::atomic<const char *> stepLine{""};
    static inline char altStack[65536];
    struct sigaction previous_[std::size(Signals)]{};
    stack_t previousStack_{};
    bool hasStack_ = false;
    std::terminate_handler previousTerminate_ = nullptr;
};

// The native layer could not be had: why, where a libfmux.so beside the
// executable makes that the line, else the fixed line.
[[noreturn]] void FailLoading(std::string_view reason) {
    if (LibraryBesideExecutable()) Fail(LoadingLine, reason);
    Fail(NoLibraryLine);
}

const FmuxApi *LoadNativeLayer() {
    const char *home = std::getenv("HOME");
    // Never unloaded: GTK, once started, cannot be. The loaded file stays
    // open with it: the loader's list names it.
    LoadedLibrary library;
    try {
        library = KeepAndLoadLibrary(FindResource("fmux"), home ? home : "", KeptLibraryName);
    } catch (const std::exception &e) {
        FailLoading(Reason(e));
    }
    dlerror();
    auto get = reinterpret_cast<FmuxGetApiFn>(dlsym(library.handle, FMUX_ENTRY_POINT));
    if (!get) {
        const char *error = dlerror();
        FailLoading(error ? std::string(error) : library.path + ": no entry point " FMUX_ENTRY_POINT);
    }
    const FmuxApi *api = get(FMUX_ABI_VERSION);
    if (!api || api->abi_version != FMUX_ABI_VERSION || api->struct_size < sizeof(FmuxApi))
        FailLoading(library.path + ": does not serve ABI version " + std::to_string(FMUX_ABI_VERSION));
    return api;
}

// Starts GTK through the native layer and creates the application object.
void StartToolkit(const FmuxApi *api) {
    try {
        const std::string style(ResourceText(StyleBookName(std::getenv("XDG_SESSION_DESKTOP"))));
        if (api->init(&NativeCallbacks(), style.c_str()) != FMUX_OK) Fail(api->get_error());
        UseNative(api);
        Application = new TApplication(nullptr);
    } catch (const EPlatformError &) {
        throw;
    } catch (const std::exception &e) {
        Fail(ToolkitReasonLine, Reason(e));
    }
}
}  // namespace

void StartPlatform() {
    if (RunsWithRaisedPrivileges()) Fail(SetuidLine);
    StartFailuresReported failures;
    // GTK stays loaded for the life of the process: the native layer needs it.
    // Lazy binding: only the symbols used get resolved, as for a program
    // linked with GTK.
    failures.Step(NoGtkLine);
    if (!dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_GLOBAL)) Fail(NoGtkLine);
    failures.Step(NoLibraryLine);
    const FmuxApi *api = LoadNativeLayer();
    failures.Step(ToolkitLine);
    StartToolkit(api);
}

}  // namespace fmx
