// Texts of the two error reports: the start-up failure lines and the message
// of the default error box.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace fmx {

// Appends "." when the text is non-empty and its last character's code is
// above the full stop's (so letters and "?" get one; "." and "!" do not).
std::string WithFinalDot(const std::string &text);

// The message the default error box shows: the exception's message, or that
// of the innermost wrapped exception when that one is non-empty; then the
// final-dot rule.
std::string ErrorBoxText(const std::exception &e);

// "Exception <class> in module <module> at <address>.\n<message><dot>\n", where
// <dot> is "." when the message is non-empty and does not end in "." already;
// module: file name without directories of the module holding `address`, or
// "<unknown>"; address: 16 uppercase hex digits.
std::string StartupFailureReport(const std::exception &e);

// "Runtime error <code> at <address>\n", made without allocating: it is
// written when memory has run out, and from a signal handler.
struct RuntimeErrorText {
    char text[48];
    std::size_t length;
    std::string_view View() const { return {text, length}; }
};
RuntimeErrorText RuntimeErrorLine(int code, const void *address) noexcept;

// Class name and raise address of any exception (library exceptions know
// theirs; others give their demangled type name and no address).
std::string ExceptionClassName(const std::exception &e);
const void *ExceptionAddress(const std::exception &e);

// File name of the module (executable or shared library) holding address,
// without directories, or "<unknown>".
std::string ModuleFileName(const void *address);

}  // namespace fmx
