// Building a form from its description.
#pragma once

#include <span>

#include "fmx/FormClasses.h"

namespace fmx {

// Builds a form's components from its description (FormLoader.cpp). Every
// property it accepts is carried out, except those listed below; a value it
// cannot carry out is refused with the description's name and line.
void LoadForm(TCommonCustomForm &form, const FormClassInfo &info);

// Properties (or members of a set, "Options.ofEnableSizing") that a
// description may hold although they change nothing here, each with why.
// `owner` is a component class, or "form" for every window class.
struct PropertyWithoutEffect {
    const char *owner;
    const char *property;
    const char *why;
};
std::span<const PropertyWithoutEffect> PropertiesWithoutEffect();

}  // namespace fmx
