// Gives a form description its meaning: creates the components, sets their
// properties, binds them to the window class's fields and handlers.
#include "fmx/FormLoader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "fmx/Dialogs.h"
#include "fmx/FormReader.h"
#include "fmx/Forms.h"
#include "fmx/Resources.h"

namespace fmx {

namespace {
// Each row names an owner, which is a component's class or "form", and a property that may appear
// in a description although nothing acts on it. A member of a set is written as "Property.member".
// A property or member that is neither carried out nor listed here stops the load, so a new row is
// a promise that ignoring it changes nothing the user would see.
constexpr PropertyWithoutEffect withoutEffect[] = {
    {"TLabel", "TabOrder", "a label never takes the keyboard focus"},
    // True (the platform's size instead of the stored one) is refused.
    {"TButton", "Size.PlatformDefault", "False only marks the stored size, which is used as it stands"},
    {"TLabel", "Size.PlatformDefault", "False only marks the stored size, which is used as it stands"},
    {"form", "BorderIcons.biHelp", "X11 frames have no help button"},
    {"TOpenDialog", "Options.ofHideReadOnly", "GTK's file chooser has no read-only check box"},
    {"TOpenDialog", "Options.ofEnableSizing", "GTK's file chooser can always be resized"},
    {"TOpenDialog", "Options.ofPathMustExist", "only an existing file can be chosen"},
    {"TOpenDialog", "Options.ofFileMustExist", "only an existing file can be chosen"},
    {"TOpenDialog", "Options.ofNoChangeDir", "the dialog never changes the working directory"},
    // Not ofDontAddToRecent: GTK's chooser adds the chosen file to the
    // recently used files whatever it is told, and turning GTK's list off
    // would clear the user's whole list.
};

// Both names must match exactly. An empty owner, the default in Set, matches no row.
bool WithoutEffect(std::string_view owner, std::string_view property) {
    for (const PropertyWithoutEffect &p : withoutEffect)
        if (owner == p.owner && property == p.property) return true;
    return false;
}
}  // namespace

// The view refers to a constant table with static storage, so it may be kept.
std::span<const PropertyWithoutEffect> PropertiesWithoutEffect() { return withoutEffect; }

namespace {

using description::Object;
using description::Property;
using description::Value;

class Loader {
public:
    Loader(TCommonCustomForm &form, const FormClassInfo &info) : form_(form), info_(info) {}

    void Load() {
        std::string_view text = ResourceText(info_.description);
        if (text.empty()) throw EFormDescriptionError(info_.description + ": the form description is missing");
        const Object root = description::Parse(text, info_.description);
        // Checked before the form is touched, so a description meant for another class changes
        // nothing.
        if (root.className != info_.className)
            Fail(root.line, "the description is of class '" + root.className + "', not '" + info_.className + "'");
        form_.Name = root.name;
        for (const Property &p : root.properties) SetFormProperty(p);
        for (const Object &child : root.children) LoadComponent(child);
        // Bind refuses a component without a field; this refuses a field without a component.
        // Together they ensure that after a successful load no published field is left unbound.
        for (const PublishedField &field : info_.fields)
            if (!bound_.contains(field.name))
                Fail(root.line, "the field '" + std::string(field.name) + "' has no component in the description");
    }

private:
    [[noreturn]] void Fail(int line, const std::string &fault) const { description::FailAt(info_.description, line, fault); }

    // ---- values ----
    const std::string &Identifier(const Property &p) const {
        if (p.value.kind != Value::Kind::Identifier) Fail(p.line, "'" + p.name + "' needs a name as its value");
        return p.value.text;
    }
    int Integer(const Property &p) const {
        if (p.value.kind != Value::Kind::Integer) Fail(p.line, "'" + p.name + "' needs a whole number");
        // Checked before the cast, so the value is sure to fit an int: 1000000000 passes,
        // 2000000000 is refused.
        if (std::abs(p.value.number) > 1e9) Fail(p.line, "'" + p.name + "' is out of range");
        return static_cast<int>(p.value.number);
    }
    float Real(const Property &p) const {
        // Whole numbers are welcome too: a width may be written as 80 or as 80.5.
        if (p.value.kind != Value::Kind::Integer && p.value.kind != Value::Kind::Real)
            Fail(p.line, "'" + p.name + "' needs a number");
        // Tested after narrowing, because a number such as 1e39 fits double precision but becomes
        // infinite in single precision.
        if (!std::isfinite(static_cast<float>(p.value.number))) Fail(p.line, "'" + p.name + "' is out of range");
        return static_cast<float>(p.value.number);  // stored values are single precision
    }
    const std::string &Text(const Property &p) const {
        if (p.value.kind != Value::Kind::String) Fail(p.line, "'" + p.name + "' needs a quoted string");
        return p.value.text;
    }
    bool Boolean(const Property &p) const {
        const std::string &name = Identifier(p);
        // The spelling is exact: "true" is refused.
        if (name == "True") return true;
        if (name == "False") return false;
        Fail(p.line, "'" + p.name + "' needs True or False, not '" + name + "'");
    }
    [[noreturn]] void NotHere(const Property &p, const std::string &value) const {
        Fail(p.line, "'" + value + "' is not supported for '" + p.name + "' here");
    }
    // `carriedOut`: the values this library carries out; the others are refused.
    template <class E>
    E Enum(const Property &p, const std::map<std::string, E> &names, std::initializer_list<E> carriedOut) const {
        // Two different faults are told apart. For the form's Position, a name missing from
        // `names` "is not a value", while "ScreenCenter" is a known value outside `carriedOut` and
        // is reported as not supported here.
        const std::string &name = Identifier(p);
        auto it = names.find(name);
        if (it == names.end()) Fail(p.line, "'" + name + "' is not a value of '" + p.name + "'");
        if (std::find(carriedOut.begin(), carriedOut.end(), it->second) == carriedOut.end()) NotHere(p, name);
        return it->second;
    }
    // Members are carried out when in `carriedOut`, accepted when listed
    // without effect for `owner`, and refused otherwise.
    template <class Bits>
    Bits Set(const Property &p, const std::map<std::string, Bits> &names, Bits carriedOut,
             std::string_view owner = {}) const {
        if (p.value.kind != Value::Kind::Set) Fail(p.line, "'" + p.name + "' needs a set such as [a, b]");
        Bits bits = 0;
        // An empty set gives 0, and a member written twice counts once.
        for (const std::string &item : p.value.items) {
            auto it = names.find(item);
            if (it == names.end()) Fail(p.line, "'" + item + "' is not a member of '" + p.name + "'");
            // The table is asked under the joined name: biHelp in the form's BorderIcons is looked
            // up as "form" with "BorderIcons.biHelp", found there and let through.
            if (!(it->second & carriedOut) && !WithoutEffect(owner, p.name + "." + item)) NotHere(p, item);
            // Members without effect keep their bit, so the property reads back as it was
            // described.
            bits = static_cast<Bits>(bits | it->second);
        }
        return bits;
    }
    [[noreturn]] void Unknown(const Property &p, const std::string &className) const {
        Fail(p.line, "unknown property '" + p.name + "' of " + className);
    }

    // ---- the form ----
    void SetFormProperty(const Property &p) {
        TCommonCustomForm &f = form_;
        const std::string &n = p.name;
        // The chain compares exact names and ends in Unknown, so a misspelt property stops the
        // load instead of leaving a default in place unnoticed.
        if (n == "Caption") f.Caption = Text(p);
        else if (n == "ClientWidth") f.ClientWidth = Integer(p);
        else if (n == "ClientHeight") f.ClientHeight = Integer(p);
        else if (n == "Left") f.Left = Integer(p);
        else if (n == "Top") f.Top = Integer(p);
        else if (n == "Position")
            f.Position = Enum<TFormPosition>(p,
                                             {{"Designed", TFormPosition::Designed},
                                              {"Default", TFormPosition::Default},
                                              {"DefaultPosOnly", TFormPosition::DefaultPosOnly},
                                              {"DefaultSizeOnly", TFormPosition::DefaultSizeOnly},
                                              {"ScreenCenter", TFormPosition::ScreenCenter},
                                              {"DesktopCenter", TFormPosition::DesktopCenter},
                                              {"MainFormCenter", TFormPosition::MainFormCenter},
                                              {"OwnerFormCenter", TFormPosition::OwnerFormCenter}},
                                             {TFormPosition::Designed, TFormPosition::DefaultPosOnly,
                                              TFormPosition::DesktopCenter});
        else if (n == "BorderStyle")
            f.BorderStyle = Enum<TFmxFormBorderStyle>(p,
                                                      {{"None", TFmxFormBorderStyle::None},
                                                       {"Single", TFmxFormBorderStyle::Single},
                                                       {"Sizeable", TFmxFormBorderStyle::Sizeable},
                                                       {"ToolWindow", TFmxFormBorderStyle::ToolWindow},
                                                       {"SizeToolWin", TFmxFormBorderStyle::SizeToolWin}},
                                                      {TFmxFormBorderStyle::Single, TFmxFormBorderStyle::Sizeable});
        else if (n == "BorderIcons")
            f.BorderIcons = Set<TBorderIcons>(p,
                                              {{"biSystemMenu", IconBit(TBorderIcon::biSystemMenu)},
                                               {"biMinimize", IconBit(TBorderIcon::biMinimize)},
                                               {"biMaximize", IconBit(TBorderIcon::biMaximize)},
                                               {"biHelp", IconBit(TBorderIcon::biHelp)}},
                                              IconBit(TBorderIcon::biSystemMenu) | IconBit(TBorderIcon::biMinimize) |
                                                  IconBit(TBorderIcon::biMaximize),
                                              "form");
        else if (n == "WindowState")
            f.WindowState = Enum<TWindowState>(p,
                                               {{"wsNormal", TWindowState::wsNormal},
                                                {"wsMinimized", TWindowState::wsMinimized},
                                                {"wsMaximized", TWindowState::wsMaximized}},
                                               {TWindowState::wsNormal});
        else if (n == "Visible") {
            // Windows are shown by the program, never by their description.
            if (Boolean(p)) Fail(p.line, "a form cannot be made visible by its description");
        } else Unknown(p, info_.className);
    }

    // ---- components ----
    void LoadComponent(const Object &o) {
        // Names are shared by all component classes, so a button and a dialog cannot have the same
        // one. The check comes before creation; otherwise the second component would exist, and be
        // bound to the first one's field, before the fault was noticed.
        if (names_.contains(o.name)) Fail(o.line, "a second component is named '" + o.name + "'");
        names_.insert(o.name);
        // Components sit directly on the form, with no nesting. The line reported is that of the
        // first inner component, where the fault begins.
        if (!o.children.empty()) Fail(o.children.front().line, "a " + o.className + " cannot hold components");

        TComponent *component = nullptr;
        if (o.className == "TButton" || o.className == "TLabel") {
            // The casts give both branches the common base type, which the conditional expression
            // needs. The form owns its controls, so this bare new needs no delete here, even when
            // a later property is refused.
            TTextControl *control = o.className == "TButton" ? static_cast<TTextControl *>(new TButton(&form_))
                                                             : static_cast<TTextControl *>(new TLabel(&form_));
            component = control;
            control->Name = o.name;
            // The control joins the form before its properties are read, so at this point it has
            // its name but otherwise its constructor's values.
            form_.AddControl(control);
            for (const Property &p : o.properties) SetControlProperty(*control, o.className, p);
        } else if (o.className == "TOpenDialog") {
            // The dialog is not a visual control: it is given the form but does not go through
            // AddControl.
            auto *dialog = new TOpenDialog(&form_);
            component = dialog;
            dialog->Name = o.name;
            for (const Property &p : o.properties) SetOpenDialogProperty(*dialog, p);
        } else {
            Fail(o.line, "unknown class '" + o.className + "'");
        }
        // Binding comes last, so a field is set only once all the component's properties have been
        // accepted.
        Bind(o, component);
    }

    // Finds the published field with the component's name and lets it take the pointer. The
    // field's bind answers false for a component it cannot hold, such as a label where the class
    // declares a button, and that is reported with both classes.
    void Bind(const Object &o, TComponent *component) {
        for (const PublishedField &field : info_.fields) {
            if (o.name != field.name) continue;
            if (!field.bind(form_, component))
                Fail(o.line, "the field '" + o.name + "' of " + info_.className + " cannot hold a " + o.className);
            // Recorded for the closing check in Load, which looks for fields that are missing
            // here.
            bound_.insert(o.name);
            return;
        }
        Fail(o.line, info_.className + " has no field '" + o.name + "'");
    }

    // Looks the name up among the handlers the window class publishes and binds the one found to
    // this form, so the event runs on the instance being loaded.
    TNotifyEvent HandlerNamed(const Property &p) {
        const std::string &name = Identifier(p);
        for (const PublishedHandler &handler : info_.handlers)
            if (name == handler.name) return handler.bind(form_);
        Fail(p.line, info_.className + " has no handler '" + name + "'");
    }

    // Checks a value that changes nothing here as if it did.
    void CheckWithoutEffect(const Property &p) const {
        // A label's TabOrder must still be a whole number, though the result is dropped.
        // Size.PlatformDefault must be False, because True would ask for another size than the
        // stored one.
        if (p.name == "TabOrder") Integer(p);
        else if (p.name == "Size.PlatformDefault" && Boolean(p)) NotHere(p, "True");
    }

    // Anchored to both sides of an axis, a control's size would follow the
    // client area; here sizes never change.
    TAnchors Anchors(const Property &p) const {
        // Set judges one member at a time, so opposite sides have to be looked for afterwards.
        // [akLeft, akTop] and [akTop, akRight] pass; [akLeft, akTop, akRight] is refused for its
        // left and right pair.
        const TAnchors anchors = Set<TAnchors>(p,
                                               {{"akLeft", AnchorBit(TAnchorKind::akLeft)},
                                                {"akTop", AnchorBit(TAnchorKind::akTop)},
                                                {"akRight", AnchorBit(TAnchorKind::akRight)},
                                                {"akBottom", AnchorBit(TAnchorKind::akBottom)}},
                                               TAnchors(0xF));
        auto both = [anchors](TAnchorKind near, TAnchorKind far) {
            return (anchors & AnchorBit(near)) && (anchors & AnchorBit(far));
        };
        if (both(TAnchorKind::akLeft, TAnchorKind::akRight)) NotHere(p, "akLeft, akRight");
        if (both(TAnchorKind::akTop, TAnchorKind::akBottom)) NotHere(p, "akTop, akBottom");
        return anchors;
    }

    TTextAlign Align(const Property &p) const {
        // All three values are carried out, so only an unknown name can fail here.
        return Enum<TTextAlign>(
            p, {{"Center", TTextAlign::Center}, {"Leading", TTextAlign::Leading}, {"Trailing", TTextAlign::Trailing}},
            {TTextAlign::Center, TTextAlign::Leading, TTextAlign::Trailing});
    }

    void SetControlProperty(TTextControl &c, const std::string &className, const Property &p) {
        const std::string &n = p.name;
        // This test has to come first. It catches a label's TabOrder, which is checked but not
        // stored and would otherwise fall through to Unknown, since a label cannot take the focus.
        // A button's TabOrder is not in the table and goes on to the branch below that stores it.
        if (WithoutEffect(className, n)) CheckWithoutEffect(p);
        else if (n == "Position.X") c.Position.X = Real(p);
        else if (n == "Position.Y") c.Position.Y = Real(p);
        else if (n == "Size.Width") c.Size.Width = Real(p);
        else if (n == "Size.Height") c.Size.Height = Real(p);
        else if (n == "Text") c.Text = Text(p);
        else if (n == "TextSettings.HorzAlign") c.TextSettings.HorzAlign = Align(p);
        else if (n == "TextSettings.VertAlign") c.TextSettings.VertAlign = Align(p);
        else if (n == "TextSettings.WordWrap") c.TextSettings.WordWrap = Boolean(p);
        // A label neither focuses nor takes the mouse.
        else if (n == "TabOrder" && c.CanFocus()) c.TabOrder = Integer(p);
        else if (n == "OnClick" && c.HitTest()) c.OnClick = HandlerNamed(p);
        else if (n == "OnClick") {
            // Called only for its check: a handler name that does not exist is reported as such,
            // ahead of the fault that the control takes no clicks.
            HandlerNamed(p);
            Fail(p.line, "a " + className + " takes no mouse input: its 'OnClick' would never run");
        }
        else if (n == "Anchors") c.Anchors = Anchors(p);
        else Unknown(p, className);
    }

    void SetOpenDialogProperty(TOpenDialog &d, const Property &p) {
        const std::string &n = p.name;
        if (n == "Filter") {
            d.Filter = Text(p);
            if (!ParseFilter(d.Filter)) Fail(p.line, "'Filter' needs names and patterns in pairs: 'Text|*.txt'");
        } else if (n == "FilterIndex") d.FilterIndex = Integer(p);
        else if (n == "InitialDir") d.InitialDir = Text(p);
        else if (n == "Title") d.Title = Text(p);
        else if (n == "DefaultExt") {
            // Only a dialog that may name a new file gives it a use.
            if (!Text(p).empty()) NotHere(p, Text(p));
        } else if (n == "FileName") d.FileName = Text(p);
        else if (n == "Options") {
            // Each name with its own member's bit.
#define FMX_OPTION(name) {#name, OptionBit(TOpenOption::name)}
            static const std::map<std::string, TOpenOptions> names = {
                FMX_OPTION(ofReadOnly), FMX_OPTION(ofOverwritePrompt), FMX_OPTION(ofHideReadOnly),
                FMX_OPTION(ofNoChangeDir), FMX_OPTION(ofShowHelp), FMX_OPTION(ofNoValidate),
                FMX_OPTION(ofAllowMultiSelect), FMX_OPTION(ofExtensionDifferent), FMX_OPTION(ofPathMustExist),
                FMX_OPTION(ofFileMustExist), FMX_OPTION(ofCreatePrompt), FMX_OPTION(ofShareAware),
                FMX_OPTION(ofNoReadOnlyReturn), FMX_OPTION(ofNoTestFileCreate), FMX_OPTION(ofNoNetworkButton),
                FMX_OPTION(ofNoLongNames), FMX_OPTION(ofOldStyleDialog), FMX_OPTION(ofNoDereferenceLinks),
                FMX_OPTION(ofEnableIncludeNotify), FMX_OPTION(ofEnableSizing), FMX_OPTION(ofDontAddToRecent),
                FMX_OPTION(ofForceShowHidden)};
#undef FMX_OPTION
            d.Options = Set<TOpenOptions>(p, names, OptionBit(TOpenOption::ofForceShowHidden), "TOpenDialog");
        } else Unknown(p, "TOpenDialog");
    }

    // Both are references, so the form and its class information must outlive the loader.
    TCommonCustomForm &form_;
    const FormClassInfo &info_;
    // `names_` holds each component name met so far, to refuse duplicates; `bound_` holds those
    // that have reached their field.
    std::set<std::string> names_, bound_;
};

}  // namespace

// The loader lives for this one call. An exception passes on to the caller, and whatever was set
// on the form before the fault stays set.
void LoadForm(TCommonCustomForm &form, const FormClassInfo &info) { Loader(form, info).Load(); }

}  // namespace fmx
