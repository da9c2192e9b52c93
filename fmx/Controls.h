// Visual controls: the button and the label.
#pragma once

#include <functional>

#include "fmx/Classes.h"
#include "fmx/Geometry.h"
#include "fmux.h"

namespace fmx {

using TNotifyEvent = std::function<void(TObject *Sender)>;

enum class TTextAlign { Center, Leading, Trailing };

struct TPosition {
    float X = 0, Y = 0;
};

struct TControlSize {
    float Width = 0, Height = 0;
};

struct TTextSettings {
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool WordWrap = false;
};

class TControl : public TFmxObject {
public:
    // Controls live on a form, which owns them.
    explicit TControl(TComponent *form);

    TPosition Position;
    TControlSize Size;
    TAnchors Anchors = DefaultAnchors;
    int TabOrder = -1;
    TNotifyEvent OnClick;

    virtual bool CanFocus() const { return false; }
    virtual bool HitTest() const { return false; }
    bool TabStop = true;

    // Runs OnClick, as a mouse click or keyboard activation does.
    virtual void Click();

    // Makes the native control in its form's window, which owns it; a
    // failure is Check's (Native.h).
    void CreateHandle(FmuxWindow *window);
    // The window, and with it the native control, has gone.
    void ForgetHandle() { handle_ = nullptr; }
    FmuxControl *Handle() const { return handle_; }

protected:
    virtual FmuxResult CreateNative(FmuxWindow *window, FmuxControl **handle) = 0;

private:
    FmuxControl *handle_ = nullptr;
};

class TTextControl : public TControl {
public:
    using TControl::TControl;
    String Text;
    TTextSettings TextSettings;

protected:
    // Text, alignment and wrapping as the native layer takes them; valid
    // while Text lives.
    FmuxTextOptions NativeText() const;
};

class TButton : public TTextControl {
public:
    explicit TButton(TComponent *form);
    bool CanFocus() const override { return true; }
    bool HitTest() const override { return true; }

protected:
    FmuxResult CreateNative(FmuxWindow *window, FmuxControl **handle) override;
};

class TLabel : public TTextControl {
public:
    explicit TLabel(TComponent *form);

protected:
    FmuxResult CreateNative(FmuxWindow *window, FmuxControl **handle) override;
};

}  // namespace fmx
