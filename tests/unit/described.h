// Numbers as the program's form descriptions (carried by the test binary)
// store them: expectations follow the descriptions instead of copying them.
#pragma once

#include <stdexcept>
#include <string>

#include "fmx/FormReader.h"
#include "fmx/Resources.h"

// The number a component's property has in the named description.
inline double DescribedNumber(const char *resource, const std::string &component, const std::string &property) {
    const fmx::description::Object root = fmx::description::Parse(fmx::ResourceText(resource), resource);
    for (const fmx::description::Object &child : root.children) {
        if (child.name != component) continue;
        for (const fmx::description::Property &p : child.properties)
            if (p.name == property) return p.value.number;
    }
    throw std::runtime_error(std::string(resource) + " gives no " + component + "." + property);
}

// The number a window's own property has in the named description.
inline double DescribedFormNumber(const char *resource, const std::string &property) {
    const fmx::description::Object root = fmx::description::Parse(fmx::ResourceText(resource), resource);
    for (const fmx::description::Property &p : root.properties)
        if (p.name == property) return p.value.number;
    throw std::runtime_error(std::string(resource) + " gives no " + property);
}
