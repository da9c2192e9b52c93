// The platform's log: one line at a time on standard output.
#pragma once

#include <string_view>

namespace fmx {

void LogLine(std::string_view line);

}  // namespace fmx
