#include "fmx/Resources.h"

#include <map>
#include <string>

namespace fmx {
namespace {
// Function-local, so registrations from other translation units may run in
// any order during static initialisation.
std::map<std::string, std::span<const unsigned char>, std::less<>> &Registry() {
    static std::map<std::string, std::span<const unsigned char>, std::less<>> registry;
    return registry;
}
}  // namespace

ResourceRegistration::ResourceRegistration(const char *name, const unsigned char *begin, const unsigned char *end) {
    Registry()[name] = std::span<const unsigned char>(begin, static_cast<std::size_t>(end - begin));
}

std::span<const unsigned char> FindResource(std::string_view name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? std::span<const unsigned char>() : it->second;
}

}  // namespace fmx
