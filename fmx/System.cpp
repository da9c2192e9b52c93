#include "fmx/System.h"

namespace fmx {

// Not inlined, so that the return address lies in the code that raised.
__attribute__((noinline)) Exception::Exception(String message, std::shared_ptr<const std::exception> inner)
    : message_(std::move(message)), address_(__builtin_return_address(0)), inner_(std::move(inner)) {}

void Abort() { throw EAbort(""); }

}  // namespace fmx
