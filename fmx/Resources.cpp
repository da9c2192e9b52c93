#include "fmx/Resources.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace fmx {
namespace {

struct Entry {
    const char *name;
    std::span<const unsigned char> bytes;
};

// A fixed table rather than a map: registrations run before main and must
// not allocate, so that a process short of memory still gets as far as
// reporting it. Function-local, so registrations from other translation
// units may run in any order during static initialisation.
constexpr std::size_t Capacity = 64;

struct Registry {
    std::array<Entry, Capacity> entries{};
    std::size_t count = 0;
};

Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const char *name, const unsigned char *begin, const unsigned char *end) {
    Registry &registry = TheRegistry();
    const std::span<const unsigned char> bytes(begin, static_cast<std::size_t>(end - begin));
    for (std::size_t i = 0; i < registry.count; ++i) {
        if (std::strcmp(registry.entries[i].name, name) == 0) {
            registry.entries[i].bytes = bytes;
            return;
        }
    }
    // More resources than the table holds is a mistake in the build itself.
    if (registry.count == Capacity) std::abort();
    registry.entries[registry.count++] = Entry{name, bytes};
}

std::span<const unsigned char> FindResource(std::string_view name) {
    const Registry &registry = TheRegistry();
    for (std::size_t i = 0; i < registry.count; ++i)
        if (name == registry.entries[i].name) return registry.entries[i].bytes;
    return {};
}

}  // namespace fmx
