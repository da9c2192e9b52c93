// Base types of the class library: the root object and the exceptions.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace fmx {

using String = std::string;  // UTF-8, except file names: the file system's bytes

class TObject {
public:
    virtual ~TObject() = default;
};

// The root of the library's exceptions. It remembers where it was raised
// (for the start-up failure report) and, optionally, the exception it wraps.
class Exception : public std::exception {
public:
    explicit Exception(String message, std::shared_ptr<const std::exception> inner = nullptr);

    const String &Message() const { return message_; }
    virtual const char *ClassName() const { return "Exception"; }
    const char *what() const noexcept override { return message_.c_str(); }

    // Code address of the function that raised the exception.
    const void *RaiseAddress() const { return address_; }
    const std::shared_ptr<const std::exception> &InnerException() const { return inner_; }

private:
    String message_;
    const void *address_;
    std::shared_ptr<const std::exception> inner_;
};

#define FMX_DECLARE_EXCEPTION(Name, Base)                                 \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char *ClassName() const override { return #Name; }          \
    }

// Silent exception: the application's default handling drops it.
FMX_DECLARE_EXCEPTION(EAbort, Exception);
// A form description that cannot be read or applied.
FMX_DECLARE_EXCEPTION(EFormDescriptionError, Exception);
// The platform could not start (toolkit, native layer, display).
FMX_DECLARE_EXCEPTION(EPlatformError, Exception);

// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace fmx
