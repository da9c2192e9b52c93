#include "fmx/FormClasses.h"

#include <map>
#include <typeindex>

#include "fmx/System.h"

namespace fmx {

namespace {
std::map<std::type_index, FormClassInfo> &FormClasses() {
    static std::map<std::type_index, FormClassInfo> classes;
    return classes;
}
}  // namespace

FormClassRegistration::FormClassRegistration(const std::type_info &type, FormClassInfo info) {
    FormClasses().insert_or_assign(std::type_index(type), std::move(info));
}

const FormClassInfo &FindFormClass(const std::type_info &type) {
    auto it = FormClasses().find(std::type_index(type));
    if (it == FormClasses().end()) throw EFormDescriptionError(String("no form description is published for ") + type.name());
    return it->second;
}

}  // namespace fmx
