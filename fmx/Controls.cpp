#include "fmx/Controls.h"

#include "fmx/Forms.h"
#include "fmx/Native.h"

namespace fmx {

TControl::TControl(TCommonCustomForm *form) : TFmxObject(form), form_(form) {}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

TButton::TButton(TCommonCustomForm *form) : TTextControl(form) {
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

FmuxTextOptions TTextControl::NativeText() const {
    return {Text.c_str(), NativeAlign(TextSettings.HorzAlign), NativeAlign(TextSettings.VertAlign),
            TextSettings.WordWrap};
}

FmuxResult TButton::CreateNative(FmuxControl **handle) {
    const FmuxTextOptions text = NativeText();
    return Native().button_create(Form()->Handle(), &text, this, handle);
}

TLabel::TLabel(TCommonCustomForm *form) : TTextControl(form) {
    Size = {120, 17};
    TextSettings.WordWrap = true;
}

FmuxResult TLabel::CreateNative(FmuxControl **handle) {
    const FmuxTextOptions text = NativeText();
    return Native().label_create(Form()->Handle(), &text, this, handle);
}

}  // namespace fmx
