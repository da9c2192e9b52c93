#include "fmx/Forms.h"

#include <algorithm>

#include "fmx/Native.h"

namespace fmx {

TCommonCustomForm::TCommonCustomForm(TComponent *owner) : TFmxObject(owner) {}

TCommonCustomForm::~TCommonCustomForm() {
    // Controls go before the window that holds them.
    DestroyComponents();
}

// Decides three things together: whether the frame can be dragged, whether it may offer a maximize
// box, and whether ClientResized moves the controls.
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
    options.min_client_width = MinClientWidth;
    options.min_client_height = MinClientHeight;
    options.close_box = systemMenu;
    options.minimize_box = systemMenu && (BorderIcons & IconBit(TBorderIcon::biMinimize));
    options.maximize_box = systemMenu && resizable && (BorderIcons & IconBit(TBorderIcon::biMaximize));
    const ModalWindow *main = MainWindow();
    options.transient_for = main && main != this ? main->Handle() : nullptr;
    window_.Create(options, this, "the window '" + Name + "' could not be created");
    // Made while a modal showing runs: it takes no input either.
    ApplyModality(*this);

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
    // Each position is worked out from the one stored at creation, not from the current one, so
    // repeated resizing adds up no rounding errors.
    for (const LayoutItem &item : layout_) {
        TControl *control = item.control;
        TPointF p = AnchoredPosition(control->Anchors, item.position, {control->Size.Width, control->Size.Height},
                                     reference_, client);
        // Spares the native call for controls that did not move.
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

// Without a handler the answer is yes.
bool TCommonCustomForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

bool TCommonCustomForm::Modal() const { return ShownModally(*this); }

void TCommonCustomForm::SetModalResult(TModalResult value) {
    // Stored before the loop is told to quit, because ShowModal's condition reads it as soon as
    // control returns.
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
    auto *host = dynamic_cast<FormHost *>(Owner());
    if (host && this == MainWindow()) {
        host->Terminate();
        return;
    }
    DoCloseAction();
}

void TCommonCustomForm::DoCloseAction() {
    // Hiding is the default; OnClose may change it, and an action other than caHide or caFree
    // leaves the form shown.
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    // Forms live until the application ends, so caFree hides as well.
    if (action == TCloseAction::caHide || action == TCloseAction::caFree) Hide();
}

TModalResult TCommonCustomForm::ShowModal() {
    if (Modal()) throw Exception("Cannot make a visible window modal");
    // The guard marks the window modal before it maps.
    if (!window_) CreateHandle();
    ModalGuard guard(this);
    Show();
    modalResult_ = mrNone;
    do {
        RunLoopUntil([this] { return modalResult_ != mrNone; });
        if (!CloseQuery()) modalResult_ = mrNone;
    } while (modalResult_ == mrNone);
    guard.End();
    DoCloseAction();
    return modalResult_;
}

void TCommonCustomForm::SetFocused(TControl *control) {
    if (window_) Native().window_set_focus(Handle(), control ? control->Handle() : nullptr);
}

// The return value says whether the key was used; OnKeyPressed hands it back to the native layer.
bool TCommonCustomForm::KeyDown(int key, unsigned modifiers) {
    const bool plain = modifiers == 0;
    const bool onlyShift = (modifiers & ~unsigned(FMUX_MOD_SHIFT)) == 0;
    if (key == FMUX_KEY_TAB && onlyShift) {
        // The two lists run in parallel, so the index that NextInTabOrder returns for orders also
        // picks the control.
        std::vector<TControl *> candidates;
        std::vector<int> orders;
        for (TControl *control : controls_)
            if (control->CanFocus() && control->TabStop) {
                candidates.push_back(control);
                orders.push_back(control->TabOrder);
            }
        // Stays empty when nothing has the focus or the focused control is no tab stop.
        std::optional<std::size_t> current;
        auto it = std::find(candidates.begin(), candidates.end(), focused_);
        if (it != candidates.end()) current = static_cast<std::size_t>(it - candidates.begin());
        auto next = NextInTabOrder(orders, current, !(modifiers & FMUX_MOD_SHIFT));
        if (next) SetFocused(candidates[*next]);
        // Tab counts as used even when there is no control to move to.
        return true;
    }
    if ((key == FMUX_KEY_RETURN || key == FMUX_KEY_SPACE) && plain && focused_) {
        focused_->Click();
        return true;
    }
    return false;
}

}  // namespace fmx
