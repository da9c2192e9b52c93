#include "fmx/Forms.h"

#include <algorithm>

#include "fmx/Dialogs.h"
#include "fmx/ErrorText.h"
#include "fmx/Native.h"

namespace fmx {

TApplication *Application = nullptr;

// ---- forms -----------------------------------------------------------------

TCommonCustomForm::TCommonCustomForm(TComponent *owner) : TFmxObject(owner) {}

TCommonCustomForm::~TCommonCustomForm() {
    // Controls go before the window that holds them.
    DestroyComponents();
}

bool TCommonCustomForm::Resizable() const {
    return BorderStyle == TFmxFormBorderStyle::Sizeable || BorderStyle == TFmxFormBorderStyle::SizeToolWin;
}

void TCommonCustomForm::CreateHandle() {
    const bool resizable = Resizable();
    // Without the system menu a frame offers no buttons at all.
    const bool systemMenu = BorderIcons & IconBit(TBorderIcon::biSystemMenu);
    FmuxWindowOptions options{};
    options.title = Caption.c_str();
    options.client_width = ClientWidth;
    options.client_height = ClientHeight;
    options.resizable = resizable;
    options.min_client_width = 100;
    options.min_client_height = 50;
    options.close_box = systemMenu;
    options.minimize_box = systemMenu && (BorderIcons & IconBit(TBorderIcon::biMinimize));
    options.maximize_box = systemMenu && resizable && (BorderIcons & IconBit(TBorderIcon::biMaximize));
    TCommonCustomForm *main = Application ? Application->MainForm() : nullptr;
    options.transient_for = main && main != this ? main->Handle() : nullptr;
    window_.Create(options, this, "the window '" + Name + "' could not be created");
    // Made while a modal showing runs: it takes no input either.
    if (Application && !Application->guards_.empty()) Application->ApplyModality();

    reference_ = {static_cast<float>(ClientWidth), static_cast<float>(ClientHeight)};
    layout_.clear();
    try {
        for (TControl *control : controls_) {
            layout_.push_back({control, {control->Position.X, control->Position.Y}});
            control->CreateHandle(window_.Get());
            UpdateNativeBounds(control);
        }
    } catch (...) {
        // No half-made window: a later showing makes it whole.
        window_.Reset();
        for (TControl *control : controls_) control->ForgetHandle();
        throw;
    }
}

void TCommonCustomForm::UpdateNativeBounds(TControl *control) {
    Native().control_set_bounds(control->Handle(), control->Position.X, control->Position.Y, control->Size.Width,
                                control->Size.Height);
}

void TCommonCustomForm::ClientResized(int width, int height) {
    // A fixed-size form keeps its layout even where a window manager
    // ignores the size hints.
    if (!Resizable()) return;
    ClientWidth = width;
    ClientHeight = height;
    const TSizeF client{static_cast<float>(width), static_cast<float>(height)};
    for (const LayoutItem &item : layout_) {
        TControl *control = item.control;
        TPointF p = AnchoredPosition(control->Anchors, item.position, {control->Size.Width, control->Size.Height},
                                     reference_, client);
        if (p.X == control->Position.X && p.Y == control->Position.Y) continue;
        control->Position = {p.X, p.Y};
        UpdateNativeBounds(control);
    }
}

void TCommonCustomForm::PlaceAtFirstShowing() {
    if (placed_) return;
    placed_ = true;
    if (Position == TFormPosition::DesktopCenter) {
        std::vector<MonitorArea> monitors;
        const int count = Native().monitor_count();
        for (int i = 0; i < count; ++i) {
            FmuxMonitor m{};
            // A monitor that cannot be read (gone since it was counted) is left out.
            if (Native().monitor_get(i, &m) != FMUX_OK) continue;
            auto rect = [](const FmuxRect &r) { return TRectI{r.x, r.y, r.x + r.width, r.y + r.height}; };
            monitors.push_back({rect(m.bounds), rect(m.workarea)});
        }
        TPointI p = DesktopCenterPosition(monitors, ClientWidth, ClientHeight);
        Left = p.X;
        Top = p.Y;
        Native().window_move(Handle(), Left, Top);
    } else if (Position == TFormPosition::Designed) {
        Native().window_move(Handle(), Left, Top);
    }
}

void TCommonCustomForm::Show() {
    if (!window_) CreateHandle();
    PlaceAtFirstShowing();
    visible_ = true;
    // The native layer reports the focus it shows the window with.
    Native().window_show(Handle());
}

void TCommonCustomForm::Hide() {
    if (!window_ || !visible_) return;
    visible_ = false;
    Native().window_hide(Handle());
}

bool TCommonCustomForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

bool TCommonCustomForm::Modal() const {
    if (!Application) return false;
    for (const TApplication::ModalGuard *guard : Application->guards_)
        if (guard->Form() == this) return true;
    return false;
}

void TCommonCustomForm::SetModalResult(TModalResult value) {
    modalResult_ = value;
    // Ends the nested loop of ShowModal, which checks the result again.
    if (value != mrNone && Modal()) Native().loop_quit();
}

void TCommonCustomForm::Close() {
    if (Modal()) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    if (Application && this == Application->MainForm()) {
        Application->Terminate();
        return;
    }
    DoCloseAction();
}

void TCommonCustomForm::DoCloseAction() {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    // Forms live until the application ends, so caFree hides as well.
    if (action == TCloseAction::caHide || action == TCloseAction::caFree) Hide();
}

TModalResult TCommonCustomForm::ShowModal() {
    if (Modal()) throw Exception("Cannot make a visible window modal");
    // The guard marks the window modal before it maps.
    if (!window_) CreateHandle();
    TApplication::ModalGuard guard(this);
    Show();
    modalResult_ = mrNone;
    do {
        Application->RunLoopUntil([this] { return modalResult_ != mrNone; });
        if (!CloseQuery()) modalResult_ = mrNone;
    } while (modalResult_ == mrNone);
    guard.End();
    DoCloseAction();
    return modalResult_;
}

void TCommonCustomForm::SetFocused(TControl *control) {
    if (window_) Native().window_set_focus(Handle(), control ? control->Handle() : nullptr);
}

bool TCommonCustomForm::KeyDown(int key, unsigned modifiers) {
    const bool plain = modifiers == 0;
    const bool onlyShift = (modifiers & ~unsigned(FMUX_MOD_SHIFT)) == 0;
    if (key == FMUX_KEY_TAB && onlyShift) {
        std::vector<TControl *> candidates;
        std::vector<int> orders;
        for (TControl *control : controls_)
            if (control->CanFocus() && control->TabStop) {
                candidates.push_back(control);
                orders.push_back(control->TabOrder);
            }
        std::optional<std::size_t> current;
        auto it = std::find(candidates.begin(), candidates.end(), focused_);
        if (it != candidates.end()) current = static_cast<std::size_t>(it - candidates.begin());
        auto next = NextInTabOrder(orders, current, !(modifiers & FMUX_MOD_SHIFT));
        if (next) SetFocused(candidates[*next]);
        return true;
    }
    if ((key == FMUX_KEY_RETURN || key == FMUX_KEY_SPACE) && plain && focused_) {
        focused_->Click();
        return true;
    }
    return false;
}

// ---- the application -------------------------------------------------------

TApplication::TApplication(TComponent *owner) : TComponent(owner) {}

void TApplication::Initialize() {
    if (InitProc) InitProc();
}

std::vector<TCommonCustomForm *> TApplication::Forms() const {
    std::vector<TCommonCustomForm *> forms;
    for (TComponent *component : Components())
        if (auto *form = dynamic_cast<TCommonCustomForm *>(component)) forms.push_back(form);
    return forms;
}

TCommonCustomForm *TApplication::DialogOwner() const {
    for (auto it = guards_.rbegin(); it != guards_.rend(); ++it)
        if ((*it)->Form()) return (*it)->Form();
    return mainForm_;
}

void TApplication::Run() {
    for (auto &create : registrations_) create();
    registrations_.clear();
    if (mainForm_) mainForm_->Show();
    running_ = true;
    RunLoopUntil([this] { return terminated_; });
    running_ = false;
}

void TApplication::RunLoopUntil(const std::function<bool()> &done) {
    while (!done()) Native().loop_run();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Inside a nested loop the main loop ends once control is back in it
    // (ModalGuard::End).
    if (running_ && guards_.empty()) Native().loop_quit();
}

void TApplication::ApplyModality() {
    const ModalGuard *inner = guards_.empty() ? nullptr : guards_.back();
    for (TCommonCustomForm *form : Forms()) {
        if (!form->Handle()) continue;
        const bool blocked = inner && form != inner->Form();
        FmuxWindow *modal = blocked && inner->Form() ? inner->Form()->Handle() : nullptr;
        Native().window_set_blocked(form->Handle(), blocked, modal);
    }
}

TApplication::ModalGuard::ModalGuard(TCommonCustomForm *modal) : modal_(modal) {
    for (TCommonCustomForm *form : Application->Forms())
        if (modal && form != modal && form->Visible() && Native().window_is_active(form->Handle())) previous_ = form;
    Application->guards_.push_back(this);
    Application->ApplyModality();
    if (modal_) Native().window_set_modal(modal_->Handle(), 1);
}

void TApplication::ModalGuard::End() {
    if (ended_) return;
    ended_ = true;
    std::erase(Application->guards_, this);
    Application->ApplyModality();
    if (Application->terminated_ && Application->running_ && Application->guards_.empty()) Native().loop_quit();
}

TApplication::ModalGuard::~ModalGuard() {
    End();
    // A dialog of the native layer gives the focus back itself: presenting
    // here would race the window manager's own return of the focus, and win
    // over a box shown right after.
    if (!modal_) return;
    // After ShowModal has hidden it: a tiling manager would tile a window
    // that stays shown without the mark.
    Native().window_set_modal(modal_->Handle(), 0);
    // Never above a dialog or window that still runs.
    const auto &guards = Application->guards_;
    const bool covered = !guards.empty() && guards.back()->Form() != previous_;
    if (previous_ && previous_->Visible() && !covered) Native().window_present(previous_->Handle());
}

void TApplication::HandleException(TObject *) {
    try {
        throw;
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception &e) {
    TDialogService::MessageDialog(ErrorBoxText(e), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, 0);
}

}  // namespace fmx
