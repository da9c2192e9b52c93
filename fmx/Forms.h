// Forms: the top-level windows, their settings, controls and layout, shown
// and closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fmx/Classes.h"
#include "fmx/Controls.h"
#include "fmx/Modality.h"
#include "fmx/Native.h"

namespace fmx {

enum class TFormPosition { Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter, DesktopCenter, MainFormCenter, OwnerFormCenter };
enum class TFmxFormBorderStyle { None, Single, Sizeable, ToolWindow, SizeToolWin };
enum class TBorderIcon : std::uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = std::uint8_t;  // bit set of TBorderIcon
constexpr TBorderIcons IconBit(TBorderIcon i) { return static_cast<TBorderIcons>(i); }
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2;

using TCloseEvent = std::function<void(TObject *Sender, TCloseAction &Action)>;
using TCloseQueryEvent = std::function<void(TObject *Sender, bool &CanClose)>;

// What a form asks of the application that owns it (TApplication).
class FormHost {
public:
    // Ends the program once control is back in the main loop.
    virtual void Terminate() = 0;

protected:
    ~FormHost() = default;
};

class TCommonCustomForm : public TFmxObject, public ModalWindow {
public:
    explicit TCommonCustomForm(TComponent *owner);
    ~TCommonCustomForm() override;

    // Settings, as the form description leaves them.
    String Caption;
    int ClientWidth = 640, ClientHeight = 480;
    // The smallest client area a resizable form can be given.
    static constexpr int MinClientWidth = 100, MinClientHeight = 50;
    int Left = 0, Top = 0;
    TFormPosition Position = TFormPosition::DefaultPosOnly;
    TFmxFormBorderStyle BorderStyle = TFmxFormBorderStyle::Sizeable;
    TBorderIcons BorderIcons = IconBit(TBorderIcon::biSystemMenu) | IconBit(TBorderIcon::biMinimize) |
                               IconBit(TBorderIcon::biMaximize);
    TWindowState WindowState = TWindowState::wsNormal;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    bool Visible() const override { return visible_; }
    void Show();
    void Hide();
    // Asks to close: a modal form ends its showing with mrCancel; the main
    // form ends the program (FormHost::Terminate); any other form takes its
    // close action.
    void Close();
    bool CloseQuery();
    // Shows the form and runs a nested event loop until ModalResult is set;
    // meanwhile the other forms take no input (ModalGuard).
    TModalResult ShowModal();
    bool Modal() const;
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult value);

    // Controls in child order (drawing order).
    const std::vector<TControl *> &Controls() const { return controls_; }
    // The focused control, as the native layer last reported it.
    TControl *Focused() const { return focused_; }
    // Asks the native layer to move the focus; Focused() follows its report.
    void SetFocused(TControl *control);

    FmuxWindow *Handle() const override { return window_.Get(); }
    bool Resizable() const;

    // Used by the loader and the native layer's events.
    void AddControl(TControl *control) { controls_.push_back(control); }
    // Makes the native window and its controls; Show does it when there is
    // none yet.
    void CreateHandle();
    void ClientResized(int width, int height);
    bool KeyDown(int key, unsigned modifiers);
    void FocusChanged(TControl *control) { focused_ = control; }  // the native layer's report

private:
    struct LayoutItem {
        TControl *control;
        TPointF position;
    };
    void PlaceAtFirstShowing();
    void UpdateNativeBounds(TControl *control);
    void DoCloseAction();

    NativeWindow window_;
    std::vector<TControl *> controls_;
    std::vector<LayoutItem> layout_;  // positions in the description's layout
    TSizeF reference_;                // the description's client size
    TControl *focused_ = nullptr;
    bool visible_ = false;
    bool placed_ = false;
    TModalResult modalResult_ = mrNone;
};

class TCustomForm : public TCommonCustomForm {
public:
    using TCommonCustomForm::TCommonCustomForm;
};

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
};

}  // namespace fmx
