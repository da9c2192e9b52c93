// Modality, its one owner: which windows take input while a nested loop
// runs (a window shown modally, the file dialog, a message box, the error
// box), which window the dialogs belong to, and what comes back after.
#pragma once

#include <functional>

#include "fmux.h"

namespace fmx {

// A top-level window under modality's rule. Every form is one, listed from
// its construction to its destruction, in that order.
class ModalWindow {
public:
    ModalWindow(const ModalWindow &) = delete;
    ModalWindow &operator=(const ModalWindow &) = delete;

    // Its native window; null while it has none.
    virtual FmuxWindow *Handle() const = 0;
    // Whether the program shows it.
    virtual bool Visible() const = 0;

protected:
    ModalWindow();
    virtual ~ModalWindow();
};

// Every nested loop runs inside a guard. While guards live, only the
// innermost one's window takes input (none, for a dialog of the native
// layer): every other window takes no mouse, keyboard or accessible-action
// input, yet paints, resizes and takes close requests. Ending a guard gives
// the input back to the windows that had it before. Guards nest. Once a
// window's guard is destroyed, the window that was active when it began
// comes back active, unless an outer guard still runs over it; a dialog of
// the native layer returns the focus itself. A window's guard also marks it
// modal for the desktop until then.
class ModalGuard {
public:
    explicit ModalGuard(ModalWindow *modal = nullptr);
    ~ModalGuard();
    ModalGuard(const ModalGuard &) = delete;
    ModalGuard &operator=(const ModalGuard &) = delete;
    // Gives the input back now (ShowModal hides its window before the
    // previous one is brought back).
    void End();
    ModalWindow *Window() const { return modal_; }

private:
    ModalWindow *modal_;
    ModalWindow *previous_ = nullptr;
    bool ended_ = false;
};

// Whether a guard of the window's own lives.
bool ShownModally(const ModalWindow &window);
// For a window that has just got its native window: while guards live, it
// takes no input either, unless it is the innermost guard's.
void ApplyModality(const ModalWindow &window);

// The main window, which the application names: the other windows are
// transient for it, and dialogs belong to it while no modal window runs.
void SetMainWindow(ModalWindow *window);
ModalWindow *MainWindow();
// The window dialogs and boxes belong to: the innermost modal window, else
// the main window.
ModalWindow *DialogOwner();

// Runs the event loop until done() holds.
void RunLoopUntil(const std::function<bool()> &done);
// The application asks the main loop to end (true), or takes the request
// back once it has (false). Asked while guards live, the loop ends once the
// last one has ended, when control is back in it.
void SetMainLoopEnding(bool ending);

}  // namespace fmx
