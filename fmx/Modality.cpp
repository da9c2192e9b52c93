#include "fmx/Modality.h"

#include <algorithm>
#include <vector>

#include "fmx/Native.h"

namespace fmx {

namespace {
std::vector<ModalWindow *> windows;  // in construction order
std::vector<ModalGuard *> guards;    // outermost first
ModalWindow *mainWindow = nullptr;
bool mainLoopEnding = false;

const ModalGuard *Innermost() { return guards.empty() ? nullptr : guards.back(); }

// Blocks or unblocks the window as the innermost guard says.
void Apply(const ModalWindow &window, const ModalGuard *inner) {
    if (!window.Handle()) return;
    const bool blocked = inner && &window != inner->Window();
    FmuxWindow *by = blocked && inner->Window() ? inner->Window()->Handle() : nullptr;
    Native().window_set_blocked(window.Handle(), blocked, by);
}

void ApplyToAll() {
    for (const ModalWindow *window : windows) Apply(*window, Innermost());
}
}  // namespace

ModalWindow::ModalWindow() { windows.push_back(this); }

ModalWindow::~ModalWindow() {
    std::erase(windows, this);
    if (mainWindow == this) mainWindow = nullptr;
}

ModalGuard::ModalGuard(ModalWindow *modal) : modal_(modal) {
    for (ModalWindow *window : windows)
        if (modal && window != modal && window->Visible() && Native().window_is_active(window->Handle()))
            previous_ = window;
    guards.push_back(this);
    ApplyToAll();
    if (modal_) Native().window_set_modal(modal_->Handle(), 1);
}

void ModalGuard::End() {
    if (ended_) return;
    ended_ = true;
    std::erase(guards, this);
    ApplyToAll();
    if (mainLoopEnding && guards.empty()) Native().loop_quit();
}

ModalGuard::~ModalGuard() {
    End();
    // A dialog of the native layer gives the focus back itself: presenting
    // here would race the window manager's own return of the focus, and win
    // over a box shown right after.
    if (!modal_) return;
    // After ShowModal has hidden it: a tiling manager would tile a window
    // that stays shown without the mark.
    Native().window_set_modal(modal_->Handle(), 0);
    // Never above a dialog or window that still runs.
    const bool covered = !guards.empty() && guards.back()->Window() != previous_;
    if (previous_ && previous_->Visible() && !covered) Native().window_present(previous_->Handle());
}

bool ShownModally(const ModalWindow &window) {
    return std::any_of(guards.begin(), guards.end(), [&](const ModalGuard *guard) { return guard->Window() == &window; });
}

void ApplyModality(const ModalWindow &window) {
    if (const ModalGuard *inner = Innermost()) Apply(window, inner);
}

void SetMainWindow(ModalWindow *window) { mainWindow = window; }

ModalWindow *MainWindow() { return mainWindow; }

ModalWindow *DialogOwner() {
    for (auto it = guards.rbegin(); it != guards.rend(); ++it)
        if ((*it)->Window()) return (*it)->Window();
    return mainWindow;
}

void RunLoopUntil(const std::function<bool()> &done) {
    while (!done()) Native().loop_run();
}

void SetMainLoopEnding(bool ending) {
    mainLoopEnding = ending;
    if (ending && guards.empty()) Native().loop_quit();
}

}  // namespace fmx
