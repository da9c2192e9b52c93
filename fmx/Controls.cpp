#include "fmx/Controls.h"

#include "fmx/Native.h"

namespace fmx {

TControl::TControl(TComponent *form) : TFmxObject(form) {}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::CreateHandle(FmuxWindow *window) {
    Check(CreateNative(window, &handle_), "the control '" + Name + "' could not be created");
}

TButton::TButton(TComponent *form) : TTextControl(form) {
    Size = {80, 27};
    TextSettings.HorzAlign = TTextAlign::Center;
}

static int NativeAlign(TTextAlign align) {
    switch (align) {
        case TTextAlign::Center: return FMUX_ALIGN_CENTER;
        case TTextAlign::Trailing: return FMUX_ALIGN_TRAILING;
        case TTextAlign::Leading: break;
    }
    return FMUX_ALIGN_LEADING;
}

// The text pointer is borrowed from Text, so changing Text invalidates it too; callers build the
// options anew for each native call.
FmuxTextOptions TTextControl::NativeText() const {
    return {Text.c_str(), NativeAlign(TextSettings.HorzAlign), NativeAlign(TextSettings.VertAlign),
            TextSettings.WordWrap};
}

FmuxResult TButton::CreateNative(FmuxWindow *window, FmuxControl **handle) {
    const FmuxTextOptions text = NativeText();
    return Native().button_create(window, &text, this, handle);
}

TLabel::TLabel(TComponent *form) : TTextControl(form) {
    Size = {120, 17};
    TextSettings.WordWrap = true;
}

FmuxResult TLabel::CreateNative(FmuxWindow *window, FmuxControl **handle) {
    const FmuxTextOptions text = NativeText();
    return Native().label_create(window, &text, this, handle);
}

}  // namespace fmx
