// Named resources carried inside the executable (see cmake/Embed.cmake).
#pragma once

#include <span>
#include <string_view>

namespace fmx {

// Registers the bytes [begin, end) under `name`, which must live as long as
// the program (a literal); a later registration of the same name replaces it.
struct ResourceRegistration {
    ResourceRegistration(const char *name, const unsigned char *begin, const unsigned char *end);
};

// The bytes of the named resource, or an empty span when there is none.
std::span<const unsigned char> FindResource(std::string_view name);
inline std::string_view ResourceText(std::string_view name) {
    auto bytes = FindResource(name);
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

}  // namespace fmx
