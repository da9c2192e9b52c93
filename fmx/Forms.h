// Forms (top-level windows) and the application object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fmx/Classes.h"
#include "fmx/Controls.h"
#include "fmx/FormLoader.h"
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

class TCommonCustomForm : public TFmxObject {
public:
    explicit TCommonCustomForm(TComponent *owner);
    ~TCommonCustomForm() override;

    // Settings, as the form description leaves them.
    String Caption;
    int ClientWidth = 640, ClientHeight = 480;
    int Left = 0, Top = 0;
    TFormPosition Position = TFormPosition::DefaultPosOnly;
    TFmxFormBorderStyle BorderStyle = TFmxFormBorderStyle::Sizeable;
    TBorderIcons BorderIcons = IconBit(TBorderIcon::biSystemMenu) | IconBit(TBorderIcon::biMinimize) |
                               IconBit(TBorderIcon::biMaximize);
    TWindowState WindowState = TWindowState::wsNormal;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    bool Visible() const { return visible_; }
    void Show();
    void Hide();
    // Asks to close: a modal form ends its showing with mrCancel; the main
    // form ends the application; any other form takes its close action.
    void Close();
    bool CloseQuery();
    // Shows the form and runs a nested event loop until ModalResult is set;
    // meanwhile the application's other forms take no input.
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

    FmuxWindow *Handle() const { return window_.Get(); }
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

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent *owner);

    // Runs the optional initialisation hook.
    void Initialize();
    static inline void (*InitProc)() = nullptr;

    // Registers a form class; Run creates it and stores it in `reference`.
    template <class Form>
    void CreateForm(Form *&reference) {
        registrations_.push_back([this, &reference] {
            auto form = std::make_unique<Form>(this);
            LoadForm(*form, FindFormClass(typeid(Form)));
            // The main form's native window at once: it is shown as soon as
            // the forms exist, and owns the others' windows. Every other
            // form's comes at its first showing: a start pays only for the
            // window it shows.
            if (!mainForm_) {
                form->CreateHandle();
                mainForm_ = form.get();
            }
            reference = form.release();
        });
    }

    // Creates the registered forms in order, shows the main form and runs
    // the event loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Default handling of an exception raised while the loop runs: EAbort
    // is dropped, anything else shown in an error box.
    void HandleException(TObject *sender);
    void ShowException(const std::exception &e);

    TCommonCustomForm *MainForm() const { return mainForm_; }
    std::vector<TCommonCustomForm *> Forms() const;
    // The form that dialogs are owned by: the innermost modal form, else the main form.
    TCommonCustomForm *DialogOwner() const;

    // Runs the event loop until done() holds.
    void RunLoopUntil(const std::function<bool()> &done);

    // The one owner of modality: every nested loop (a form shown modally,
    // the file dialog, a message box, the error box) runs inside a guard.
    // While guards live, only the innermost one's form takes input (none,
    // for a dialog of the native layer): every other form takes no mouse,
    // keyboard or accessible-action input, yet paints, resizes and takes
    // close requests. Ending a guard gives the input back to the forms that
    // had it before. Guards nest. Once a form's guard is destroyed, the form
    // that was active when it began comes back active, unless an outer guard
    // still runs over it; a dialog of the native layer returns the focus
    // itself. A form's guard also marks it modal for the desktop until then.
    class ModalGuard {
    public:
        explicit ModalGuard(TCommonCustomForm *modal = nullptr);
        ~ModalGuard();
        ModalGuard(const ModalGuard &) = delete;
        ModalGuard &operator=(const ModalGuard &) = delete;
        // Gives the input back now (ShowModal hides its form before the
        // previous one is brought back).
        void End();
        TCommonCustomForm *Form() const { return modal_; }

    private:
        TCommonCustomForm *modal_;
        TCommonCustomForm *previous_ = nullptr;
        bool ended_ = false;
    };

private:
    friend class TCommonCustomForm;
    std::vector<std::function<void()>> registrations_;
    std::vector<ModalGuard *> guards_;  // outermost first
    TCommonCustomForm *mainForm_ = nullptr;
    bool running_ = false;
    bool terminated_ = false;
    // Blocks or unblocks every form as the innermost guard says.
    void ApplyModality();
};

extern TApplication *Application;

}  // namespace fmx
