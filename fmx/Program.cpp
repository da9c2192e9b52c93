#include "fmx/Program.h"

#include <cstdio>

#include "fmx/ErrorText.h"
#include "fmx/Forms.h"
#include "fmx/Platform.h"

namespace fmx {

namespace {
void Write(FILE *stream, const std::string &text) {
    std::fputs(text.c_str(), stream);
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
        DestroyApplication();
        Write(stderr, RuntimeErrorLine(217, ExceptionAddress(e)));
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
