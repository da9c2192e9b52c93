#include "fmx/Program.h"

#include <cstdio>
#include <string_view>

#include "fmx/Application.h"
#include "fmx/ErrorText.h"
#include "fmx/Platform.h"

namespace fmx {

namespace {
void Write(FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The end-of-program clean-up: the application destroys its forms, the most
// recently created first. The native layer stays loaded (it started GTK).
void DestroyApplication() {
    delete Application;
    Application = nullptr;
}
}  // namespace

int RunProgram(const std::function<void()> &entry) {
    try {
        StartPlatform();
    } catch (const std::exception &e) {
        // Nothing here allocates: memory may be what ran out.
        DestroyApplication();
        Write(stderr, RuntimeErrorLine(217, ExceptionAddress(e)).View());
        return 217;
    }
    int status = 0;
    try {
        entry();
    } catch (const std::exception &e) {
        Write(stderr, StartupFailureReport(e));
        status = 1;
    } catch (...) {
        Write(stderr, StartupFailureReport(Exception("Unknown exception")));
        status = 1;
    }
    DestroyApplication();
    return status;
}

}  // namespace fmx
