/*
 * Checks how exceptions are turned into text for the error box, the startup failure report and the
 * runtime error line. Most tests walk a table of inputs and exact expected strings, so a change of
 * a single dot or newline fails. The error box and the report use different rules for the final
 * dot, and each has its own table. One test throws a real exception and follows its raise address
 * through dladdr to the module name and the finished report. The tests share no state and can run
 * in any order.
 */
#include "fmx/ErrorText.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmx/System.h"

namespace {

struct DotCase {
    std::string text, expected;
};

// A dot is added after letters, digits, "?", "/" and multi-byte characters. Text ending in ".",
// "!", ")", a space, "-" or "," stays as it is, and so does empty text. The UTF-8 cases guard
// against judging the last byte as if it were an ASCII character.
TEST(ErrorText, WithFinalDot) {
    const std::vector<DotCase> cases = {
        {"Abc", "Abc."},     {"Abc.", "Abc."},   {"Why?", "Why?."}, {"", ""},
        {"Wow!", "Wow!"},    {"x)", "x)"},       {"1", "1."},       {"a ", "a "},
        {"a/", "a/."},       {"a-", "a-"},       {"a,", "a,"},
        {"Fehler \xC3\xBC", "Fehler \xC3\xBC."},  // ends in a two-byte character
        {"\xE2\x80\xA6", "\xE2\x80\xA6."},        // "…": a multi-byte character, not a full stop
    };
    for (const DotCase &c : cases) EXPECT_EQ(fmx::WithFinalDot(c.text), c.expected) << "text: [" << c.text << "]";
}

TEST(ErrorText, ErrorBoxTextUsesInnermostNonEmptyMessage) {
    using fmx::Exception;
    // Builds one level of a chain: the second argument is the wrapped exception, or null at the
    // innermost end. Nested calls therefore read from the outside in.
    auto wrap = [](std::string message, std::shared_ptr<const std::exception> inner) {
        return std::make_shared<const Exception>(std::move(message), std::move(inner));
    };
    struct Case {
        std::string name;
        std::shared_ptr<const std::exception> e;
        std::string expected;
    };
    // The text comes from the end of the chain, so "outer" around "middle" around "deepest" gives
    // "deepest.". If the innermost message is empty, the result falls back to the outermost one:
    // the case with "middle" in between expects "outer.", not "middle.".
    const std::vector<Case> cases = {
        {"plain library exception", wrap("Cannot open file", nullptr), "Cannot open file."},
        {"standard exception", std::make_shared<const std::runtime_error>("disk full"), "disk full."},
        {"ends in a full stop", wrap("Done.", nullptr), "Done."},
        {"one level of wrapping", wrap("outer", std::make_shared<const std::runtime_error>("inner")), "inner."},
        {"innermost of three", wrap("outer", wrap("middle", std::make_shared<const std::logic_error>("deepest"))),
         "deepest."},
        {"empty innermost keeps the outer message", wrap("outer", wrap("middle", wrap("", nullptr))), "outer."},
        {"empty outer message, nothing wrapped", wrap("", nullptr), ""},
        {"the question-mark rule applies to the inner message", wrap("outer", wrap("Why?", nullptr)), "Why?."},
    };
    for (const Case &c : cases) EXPECT_EQ(fmx::ErrorBoxText(*c.e), c.expected) << c.name;
}

// The fmx classes are expected without their namespace, while the standard ones keep "std::".
TEST(ErrorText, ClassNames) {
    EXPECT_EQ(fmx::ExceptionClassName(fmx::Exception("x")), "Exception");
    EXPECT_EQ(fmx::ExceptionClassName(fmx::EPlatformError("x")), "EPlatformError");
    EXPECT_EQ(fmx::ExceptionClassName(fmx::EAbort("")), "EAbort");
    // Seen through a base reference, the dynamic type counts.
    const fmx::EFormDescriptionError form("x");
    const std::exception &base = form;
    EXPECT_EQ(fmx::ExceptionClassName(base), "EFormDescriptionError");
    EXPECT_EQ(fmx::ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(fmx::ExceptionClassName(std::bad_alloc()), "std::bad_alloc");
}

struct ReportCase {
    std::string name;
    std::string message;
    std::string expectedTail;  // the line after the header
};

TEST(ErrorText, StartupFailureReportWithoutAddress) {
    // Standard exceptions carry no address: the module is unknown and the address all zeros.
    const std::vector<ReportCase> cases = {
        {"plain message", "Unable to init server", "Unable to init server.\n"},
        {"already ends in a full stop", "Bad thing.", "Bad thing.\n"},
        // Unlike the error box, "!" and ")" get a dot here, and so does "?" once.
        {"exclamation mark", "Wow!", "Wow!.\n"},
        {"parenthesis", "x)", "x).\n"},
        {"question mark", "Why?", "Why?.\n"},
        {"empty message", "", "\n"},
    };
    // The report is a header line and a message line, each ended by a newline. An empty message
    // gets no dot but keeps its newline, so that report ends in two newlines.
    for (const ReportCase &c : cases) {
        EXPECT_EQ(fmx::StartupFailureReport(std::runtime_error(c.message)),
                  "Exception std::runtime_error in module <unknown> at 0000000000000000.\n" + c.expectedTail)
            << c.name;
    }
}

// readlink writes no terminating NUL, so the string is built from the returned length. A failure
// gives an empty string, which the caller asserts against. Without a slash, rfind returns npos,
// and adding 1 wraps to 0, which keeps the whole text.
std::string SelfFileName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    const std::string s(path, std::size_t(n));
    return s.substr(s.rfind('/') + 1);
}

// Kept out of line so that the throw stays in a function of its own, whose address can be looked
// up.
__attribute__((noinline)) void RaiseHere() { throw fmx::EPlatformError("Could not start"); }

TEST(ErrorText, StartupFailureReportNamesTheRaisingModule) {
    try {
        RaiseHere();
        FAIL() << "no exception";
    } catch (const fmx::Exception &e) {
        const void *address = e.RaiseAddress();
        ASSERT_NE(address, nullptr);
        // The address lies in this test binary, in the same module as RaiseHere.
        Dl_info where{}, self{};
        ASSERT_NE(dladdr(address, &where), 0);
        ASSERT_NE(dladdr(reinterpret_cast<const void *>(&RaiseHere), &self), 0);
        // Only the load bases are compared, because the raise address need not be the start of
        // RaiseHere.
        EXPECT_EQ(where.dli_fbase, self.dli_fbase);

        // Sixteen hexadecimal digits and the terminating NUL.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
        const std::string module = SelfFileName();
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(fmx::ModuleFileName(address), module);
        EXPECT_EQ(fmx::StartupFailureReport(e), "Exception EPlatformError in module " + module + " at " +
                                                    std::string(hex) + ".\nCould not start.\n");
    }
}

TEST(ErrorText, ModuleFileNameOfSharedLibraryAndUnknownAddresses) {
    // A function in the C library reports the library's file name, without directories.
    const std::string libc = fmx::ModuleFileName(reinterpret_cast<const void *>(&::getpid));
    // rfind with position 0 is a prefix test, so a version suffix after "libc.so" does not matter.
    EXPECT_EQ(libc.rfind("libc.so", 0), 0u) << libc;
    EXPECT_EQ(fmx::ModuleFileName(nullptr), "<unknown>");
    // An address no module holds (the stack).
    int local = 0;
    EXPECT_EQ(fmx::ModuleFileName(&local), "<unknown>");
}

TEST(ErrorText, RuntimeErrorLine) {
    // Addresses are padded to 16 upper-case digits: 0x4011A0 has six, so ten zeros go in front.
    // The last case fills all 16 and would expose a cut to 32 bits. Unlike the header of the
    // startup report, this line has no final dot.
    EXPECT_EQ(fmx::RuntimeErrorLine(217, reinterpret_cast<const void *>(std::uintptr_t{0x4011A0})).View(),
              "Runtime error 217 at 00000000004011A0\n");
    EXPECT_EQ(fmx::RuntimeErrorLine(217, nullptr).View(), "Runtime error 217 at 0000000000000000\n");
    EXPECT_EQ(fmx::RuntimeErrorLine(204, reinterpret_cast<const void *>(std::uintptr_t{0x7FFFABCDEF012345})).View(),
              "Runtime error 204 at 7FFFABCDEF012345\n");
}

}  // namespace
