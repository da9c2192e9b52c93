/*
 * Builds the texts that report errors, from exceptions or from a bare code and address. The
 * exception reports look for the library's own Exception first, which knows its class name, raise
 * address and inner exception, and fall back on the type information of C++ for others. The raise
 * address then leads to the module's name through the dynamic loader. RuntimeErrorLine stands
 * apart from these: it fills a fixed buffer by hand, so it needs no heap.
 */
#include "fmx/ErrorText.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "fmx/System.h"

namespace fmx {

namespace {

std::string Basename(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HexAddress(const void *address) {
    // Sixteen digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
    return buf;
}

// Appends `text` at `at`; returns the new end.
char *Append(char *at, std::string_view text) noexcept {
    for (char c : text) *at++ = c;
    return at;
}

}  // namespace

std::string WithFinalDot(const std::string &text) {
    // Byte compare, unsigned: a multi-byte UTF-8 character ends in a byte >= 0x80.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) return text + ".";
    return text;
}

std::string ErrorBoxText(const std::exception &e) {
    std::string message = e.what();
    const std::exception *innermost = &e;
    // Follows the chain of inner exceptions until one has none or is not an Exception, which has
    // no InnerException to ask for.
    while (const auto *wrapper = dynamic_cast<const Exception *>(innermost)) {
        if (!wrapper->InnerException()) break;
        innermost = wrapper->InnerException().get();
    }
    if (innermost != &e) {
        std::string inner = innermost->what();
        // An innermost exception without text leaves the outermost message standing; those in
        // between are not consulted.
        if (!inner.empty()) message = std::move(inner);
    }
    return WithFinalDot(message);
}

std::string ExceptionClassName(const std::exception &e) {
    if (const auto *own = dynamic_cast<const Exception *>(&e)) return own->ClassName();
    const char *mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter. If it fails, the
    // mangled name is returned.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                       std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

const void *ExceptionAddress(const std::exception &e) {
    if (const auto *own = dynamic_cast<const Exception *>(&e)) return own->RaiseAddress();
    return nullptr;
}

std::string ModuleFileName(const void *address) {
    Dl_info info{};
    // The address is null for exceptions that are not the library's own, and dladdr returns 0 when
    // no loaded module holds the address.
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "<unknown>";
    std::string name = info.dli_fname;
    if (name.empty()) {
        // The main program's link-map entry may carry no name; ask the kernel.
        char exe[4096];
        // readlink writes no terminating zero, so the name is taken by the returned length.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return "<unknown>";
        name.assign(exe, std::size_t(n));
    }
    name = Basename(name);
    return name.empty() ? "<unknown>" : name;
}

std::string StartupFailureReport(const std::exception &e) {
    const void *address = ExceptionAddress(e);
    const std::string message = e.what();
    // Not WithFinalDot: this report only avoids doubling a full stop.
    const char *dot = !message.empty() && message.back() != '.' ? "." : "";
    return "Exception " + ExceptionClassName(e) + " in module " + ModuleFileName(address) + " at " +
           HexAddress(address) + ".\n" + message + dot + "\n";
}

RuntimeErrorText RuntimeErrorLine(int code, const void *address) noexcept {
    // By hand rather than with snprintf, which a signal handler may not call.
    RuntimeErrorText line{};
    // The longest line fits the 48 bytes: 14 for this prefix, 11 for a signed code, 4 for " at ",
    // 16 for the address and 1 for the newline make 46.
    char *at = Append(line.text, "Runtime error ");
    char digits[12];
    std::size_t n = 0;
    auto value = static_cast<unsigned>(code < 0 ? -code : code);
    // Digits come out lowest first and are written back in reverse: 203 is stored as 3, 0, 2.
    // Testing after the step gives code 0 its one digit.
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    if (code < 0) *at++ = '-';
    while (n > 0) *at++ = digits[--n];
    at = Append(at, " at ");
    auto hex = reinterpret_cast<std::uintptr_t>(address);
    // Takes four bits at a time from the top, so leading zeros are kept and there are sixteen
    // digits.
    for (int shift = 60; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(hex >> shift) & 0xF];
    *at++ = '\n';
    line.length = std::size_t(at - line.text);
    return line;
}

}  // namespace fmx
