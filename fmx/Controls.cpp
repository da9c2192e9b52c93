#include "fmx/Controls.h"

#include "fmx/Forms.h"
#include "fmx/Platform.h"

namespace fmx {

TControl::TControl(TCommonCustomForm *form) : TFmxObject(form), form_(form) {}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

TButton::TButton(TCommonCustomForm *form) : TTextControl(form) {
    Size = {80, 27, true};
    TextSettings.HorzAlign = TTextAlign::Center;
}

FmuxControl *TButton::CreateNative() {
    return Native().button_create(Form()->Handle(), Text.c_str(), this);
}

TLabel::TLabel(TCommonCustomForm *form) : TTextControl(form) {
    Size = {120, 17, true};
    TextSettings.WordWrap = true;
}

static int NativeAlign(TTextAlign align) {
    switch (align) {
        case TTextAlign::Center: return FMUX_ALIGN_CENTER;
        case TTextAlign::Trailing: return FMUX_ALIGN_TRAILING;
        case TTextAlign::Leading: break;
    }
    return FMUX_ALIGN_LEADING;
}

FmuxControl *TLabel::CreateNative() {
    return Native().label_create(Form()->Handle(), Text.c_str(), NativeAlign(TextSettings.HorzAlign), this);
}

}  // namespace fmx
