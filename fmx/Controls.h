// Visual controls: the button and the label.
#pragma once

#include <functional>

#include "fmx/Classes.h"
#include "fmx/Geometry.h"

struct FmuxControl;

namespace fmx {

class TCommonCustomForm;
using TNotifyEvent = std::function<void(TObject *Sender)>;

enum class TTextAlign { Center, Leading, Trailing };

struct TPosition {
    float X = 0, Y = 0;
};

struct TControlSize {
    float Width = 0, Height = 0;
    bool PlatformDefault = true;
};

struct TTextSettings {
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool WordWrap = false;
};

class TControl : public TFmxObject {
public:
    // Controls live on a form, which owns them.
    explicit TControl(TCommonCustomForm *form);

    TPosition Position;
    TControlSize Size;
    TAnchors Anchors = DefaultAnchors;
    int TabOrder = -1;
    bool Visible = true;
    TNotifyEvent OnClick;

    virtual bool CanFocus() const { return false; }
    virtual bool HitTest() const { return false; }
    bool TabStop = true;

    // Runs OnClick, as a mouse click or keyboard activation does.
    virtual void Click();

    TCommonCustomForm *Form() const { return form_; }
    FmuxControl *Handle() const { return handle_; }

protected:
    friend class TCommonCustomForm;
    virtual FmuxControl *CreateNative() = 0;
    FmuxControl *handle_ = nullptr;

private:
    TCommonCustomForm *form_;
};

class TTextControl : public TControl {
public:
    using TControl::TControl;
    String Text;
    TTextSettings TextSettings;
};

class TButton : public TTextControl {
public:
    explicit TButton(TCommonCustomForm *form);
    bool CanFocus() const override { return true; }
    bool HitTest() const override { return true; }

protected:
    FmuxControl *CreateNative() override;
};

class TLabel : public TTextControl {
public:
    explicit TLabel(TCommonCustomForm *form);
    bool AutoSize = false;

protected:
    FmuxControl *CreateNative() override;
};

}  // namespace fmx
