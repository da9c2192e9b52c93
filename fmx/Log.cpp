#include "fmx/Log.h"

#include <cstdio>

namespace fmx {

void LogLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace fmx
