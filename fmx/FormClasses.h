// The registry of window classes: what each publishes for its form
// description (FMX_PUBLISH_FORM), found by its type.
#pragma once

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "fmx/Classes.h"
#include "fmx/Controls.h"

namespace fmx {

class TCommonCustomForm;

// What a window class publishes for its form description: fields bound to
// components by name, handlers bound to OnClick values by name.
struct PublishedField {
    const char *name;
    // Stores the component in the form's field; false when its kind differs.
    std::function<bool(TCommonCustomForm &, TComponent *)> bind;
};
struct PublishedHandler {
    const char *name;
    std::function<TNotifyEvent(TCommonCustomForm &)> bind;
};
struct FormClassInfo {
    std::string className;
    std::string description;  // resource name of the form description
    std::vector<PublishedField> fields;
    std::vector<PublishedHandler> handlers;
};

// The published information of a window class, registered by FMX_PUBLISH_FORM.
const FormClassInfo &FindFormClass(const std::type_info &type);
struct FormClassRegistration {
    FormClassRegistration(const std::type_info &type, FormClassInfo info);
};

template <class Form, class Kind>
PublishedField Field(const char *name, Kind *Form::*member) {
    return {name, [member](TCommonCustomForm &form, TComponent *component) {
                auto *typed = dynamic_cast<Kind *>(component);
                if (!typed) return false;
                static_cast<Form &>(form).*member = typed;
                return true;
            }};
}

template <class Form>
PublishedHandler Handler(const char *name, void (Form::*method)(TObject *)) {
    return {name, [method](TCommonCustomForm &form) -> TNotifyEvent {
                auto *self = static_cast<Form *>(&form);
                return [self, method](TObject *sender) { (self->*method)(sender); };
            }};
}

// FMX_PUBLISH_FORM(TMainForm, "Unit1.fmx", (FMX_FIELD(Button1), ...), (FMX_HANDLER(Button1Click), ...)):
// the class is named once; inside, FMX_FIELD and FMX_HANDLER name its members.
#define FMX_FIELD(Member) ::fmx::Field<PublishedForm>(#Member, &PublishedForm::Member)
#define FMX_HANDLER(Method) ::fmx::Handler<PublishedForm>(#Method, &PublishedForm::Method)
#define FMX_LIST(...) __VA_ARGS__
#define FMX_PUBLISH_FORM(Class, Description, Fields, Handlers)                                             \
    static const ::fmx::FormClassRegistration Class##Registration = [] {                                   \
        using PublishedForm = Class;                                                                       \
        return ::fmx::FormClassRegistration(                                                               \
            typeid(Class), ::fmx::FormClassInfo{#Class, Description, {FMX_LIST Fields}, {FMX_LIST Handlers}}); \
    }()

}  // namespace fmx
