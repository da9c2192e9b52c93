/*
 * Stands in for the native layer: a table of calls that keep windows and controls as plain records
 * in memory and note selected requests in a log. The class library calls down through the table,
 * and simulated user actions go back up through its callbacks. The table's functions reach their
 * state through one static pointer, so one instance may live at a time. The event loop takes its
 * turns from a script that nested loops share, while dialogs take theirs from a separate queue.
 * Calls that can be made to fail look up the registered failures first and then leave the message
 * for get_error.
 */
#include "fake_native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmx/Application.h"
#include "fmx/Native.h"
#include "fmx/NativeEvents.h"

FakeNative *FakeNative::current = nullptr;

namespace {
// The table holds plain function pointers, which cannot carry captured state, so its functions
// find the instance here. There must be a living FakeNative whenever one of them runs.
FakeNative &F() { return *FakeNative::current; }
// The caller owns the result and gives it back through free_string, which uses std::free; hence
// malloc and not new. The extra byte copies the terminating zero.
char *Copy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size() + 1);
    return p;
}
}  // namespace

// The table is filled before UseNative hands it over, and the application object comes last, so
// that calls it makes find both the table and current in place.
FakeNative::FakeNative() {
    current = this;
    api.abi_version = FMUX_ABI_VERSION;
    api.struct_size = sizeof(FmuxApi);
    api.init = [](const FmuxCallbacks *cb, const char *) {
        if (F().Fails("init")) return FMUX_ERROR;
        F().callbacks = cb;
        return FMUX_OK;
    };
    // The pointer stays good until the next failing call replaces error.
    api.get_error = [] { return F().error.c_str(); };
    api.free_string = [](char *s) { std::free(s); };
    api.monitor_count = [] { return static_cast<int>(F().monitors.size()); };
    // The subject is the index as text, so Fail("monitor_get", "gone", "1") breaks the second
    // monitor and leaves the first working.
    api.monitor_get = [](int i, FmuxMonitor *out) {
        if (F().Fails("monitor_get", std::to_string(i))) return FMUX_ERROR;
        *out = F().monitors.at(static_cast<std::size_t>(i));
        return FMUX_OK;
    };
    api.window_create = [](const FmuxWindowOptions *o, void *data, FmuxWindow **out) {
        *out = nullptr;
        if (F().Fails("window_create", o->title)) return FMUX_ERROR;
        auto *w = new FmuxWindow;
        w->options = *o;
        // The options hold a pointer to the title; the window keeps its own string for later
        // lookups and log entries.
        w->title = o->title;
        w->data = data;
        w->width = o->client_width;
        w->height = o->client_height;
        F().windows.push_back(w);
        F().log.push_back("create " + w->title);
        *out = w;
        return FMUX_OK;
    };
    api.window_destroy = [](FmuxWindow *w) {
        F().log.push_back("destroy " + w->title);
        // Taken off the list before it is deleted, so that later searches by title do not meet a
        // dead window. The controls go with their window.
        std::erase(F().windows, w);
        delete w;
    };
    api.window_move = [](FmuxWindow *w, int x, int y) {
        w->x = x;
        w->y = y;
        F().log.push_back("move " + w->title + " " + std::to_string(x) + "," + std::to_string(y));
    };
    api.window_show = [](FmuxWindow *w) {
        w->visible = true;
        // At most one window is active: showing or presenting one takes the mark from the others.
        // Hiding the active one leaves none active until the next show or present.
        for (FmuxWindow *other : F().windows) other->active = other == w;
        F().log.push_back("show " + w->title);
    };
    api.window_hide = [](FmuxWindow *w) {
        w->visible = w->active = false;
        F().log.push_back("hide " + w->title);
    };
    api.window_present = [](FmuxWindow *w) {
        for (FmuxWindow *other : F().windows) other->active = other == w;
        F().log.push_back("present " + w->title);
    };
    api.window_is_active = [](FmuxWindow *w) { return w->active ? 1 : 0; };
    api.window_set_modal = [](FmuxWindow *w, int modal) {
        w->modal = modal;
        F().log.push_back(std::string(modal ? "mark modal " : "unmark modal ") + w->title);
    };
    api.window_set_blocked = [](FmuxWindow *w, int blocked, FmuxWindow *modal) {
        w->blocked = blocked;
        w->blockedBy = blocked ? modal : nullptr;
    };
    // Shared by buttons and labels; being static, it can be used by the lambdas below without a
    // capture. The kind also builds the name for Fail: "button" is looked up as "button_create",
    // with the control's text as subject.
    static auto create = [](const char *kind, FmuxWindow *w, const FmuxTextOptions *t, void *data, FmuxControl **out) {
        *out = nullptr;
        if (F().Fails(std::string(kind) + "_create", t->text)) return FMUX_ERROR;
        // Held by unique_ptr so that the address handed out stays the same when the vector grows.
        w->controls.push_back(std::make_unique<FmuxControl>(
            FmuxControl{w, kind, t->text, t->horz_align, t->vert_align, t->word_wrap != 0, data}));
        *out = w->controls.back().get();
        return FMUX_OK;
    };
    api.button_create = [](FmuxWindow *w, const FmuxTextOptions *t, void *data, FmuxControl **out) {
        return create("button", w, t, data, out);
    };
    api.label_create = [](FmuxWindow *w, const FmuxTextOptions *t, void *data, FmuxControl **out) {
        return create("label", w, t, data, out);
    };
    api.control_set_bounds = [](FmuxControl *c, double x, double y, double width, double height) {
        c->x = x, c->y = y, c->width = width, c->height = height;
    };
    // As GTK's set-focus signal does: every move is reported at once.
    api.window_set_focus = [](FmuxWindow *w, FmuxControl *c) {
        // Setting the same focus again reports nothing. As the new focus is stored before the
        // callback, a repeated request made from inside it ends here instead of recursing.
        if (w->focus == c) return;
        w->focus = c;
        F().callbacks->focus_changed(w->data, c ? c->data : nullptr);
    };
    api.loop_run = [] {
        FakeNative &f = F();
        ++f.loopDepth;
        while (!f.quit) {
            if (f.script.empty()) {
                // The test's script ended while a loop still waited: the
                // test fails, and the user closes every window so that the
                // loops end. A loop that still waits after that would hang.
                if (f.starved) {
                    std::fputs("a loop still waits after every window was closed\n", stderr);
                    std::abort();
                }
                f.starved = true;
                // Walks a copy because a close request may destroy windows and so change the list.
                for (FmuxWindow *w : std::vector<FmuxWindow *>(f.windows))
                    if (w->visible) f.callbacks->close_request(w->data);
                break;
            }
            // Moved out and popped before it runs: a step may open a nested loop, which must go on
            // with the following step and not repeat this one.
            auto step = std::move(f.script.front());
            f.script.pop_front();
            step();
        }
        // One quit ends one loop. When a step of an outer loop runs an inner one that is told to
        // quit, the reset here lets the outer loop continue.
        f.quit = false;
        --f.loopDepth;
    };
    api.loop_quit = [] { F().quit = true; };
    api.open_file_dialog = [](FmuxWindow *parent, const FmuxOpenOptions *o, char **path, size_t *length) {
        FakeNative &f = F();
        *path = nullptr;
        *length = 0;
        f.log.push_back("open dialog over " + (parent ? parent->title : std::string("nothing")));
        f.openOptions.push_back(*o);
        f.openFilters.clear();
        for (int i = 0; i < o->filter_count; ++i) f.openFilters.emplace_back(o->filters[i].name, o->filters[i].patterns);
        if (f.Fails("open_file_dialog")) return FMUX_ERROR;
        f.PlayWhileDialog();
        // Read after the step played during the dialog, so that step can still supply the answer.
        // With no answer queued the dialog counts as cancelled.
        std::string answer = f.openAnswers.empty() ? "" : f.openAnswers.front();
        if (!f.openAnswers.empty()) f.openAnswers.pop_front();
        if (answer.empty()) return FMUX_CANCEL;
        // Success with a null path and length 0 is how a choice without a local path is told apart
        // from a cancel.
        if (answer == NotALocalFile) return FMUX_OK;
        *path = Copy(answer);
        *length = answer.size();
        return FMUX_OK;
    };
    api.message_box = [](FmuxWindow *parent, int kind, const char *, const char *text, size_t length) {
        FakeNative &f = F();
        f.log.push_back("message over " + (parent ? parent->title : std::string("nothing")));
        // Checked after the log entry but before messages: a failed box shows in the log and adds
        // no message.
        if (f.Fails("message_box")) return FMUX_ERROR;
        f.messages.emplace_back(kind, std::string(text, length));
        f.PlayWhileDialog();
        return FMUX_OK;
    };
    callbacks = &fmx::NativeCallbacks();
    fmx::UseNative(&api);
    fmx::Application = new fmx::TApplication(nullptr);
}

FakeNative::~FakeNative() {
    // The table and current must still be in place here, since window calls made while the
    // application object goes away pass through them.
    delete fmx::Application;
    fmx::Application = nullptr;
    fmx::UseNative(nullptr);
    current = nullptr;
}

FmuxWindow *FakeNative::Window(const std::string &title) const {
    for (FmuxWindow *w : windows)
        if (w->title == title) return w;
    return nullptr;
}

FmuxControl *FakeNative::Control(const std::string &title, const std::string &text) const {
    if (FmuxWindow *w = Window(title))
        for (auto &c : w->controls)
            if (c->text == text) return c.get();
    return nullptr;
}

// Input to a blocked window is dropped, as the real layer does.
void FakeNative::Click(const std::string &title, const std::string &text) {
    // A text that is not found, a blocked window or a label makes the click do nothing, so a
    // mistyped name shows up only as a missing effect.
    FmuxControl *c = Control(title, text);
    if (!c || c->window->blocked || c->kind != "button") return;
    api.window_set_focus(c->window, c);
    callbacks->clicked(c->data);
}

void FakeNative::AccessibleClick(const std::string &title, const std::string &text) {
    FmuxControl *c = Control(title, text);
    if (c && !c->window->blocked && c->kind == "button") callbacks->clicked(c->data);
}

// Counts as a nested loop while the dialog is up. Each dialog plays at most one step, popped first
// because the step may open another dialog.
void FakeNative::PlayWhileDialog() {
    ++loopDepth;
    if (!whileDialog.empty()) {
        auto step = std::move(whileDialog.front());
        whileDialog.pop_front();
        step();
    }
    --loopDepth;
}

void FakeNative::ExpectFocusAgrees() const {
    for (FmuxWindow *w : windows) {
        // The cast from void pointer holds only if the library gave the window exactly this base
        // class pointer as its data.
        auto *form = static_cast<fmx::TCommonCustomForm *>(w->data);
        fmx::TControl *focused = form->Focused();
        EXPECT_EQ(focused ? focused->Handle() : nullptr, w->focus) << w->title << ": the form's focus differs from the layer's";
    }
}

// The title must name an existing window; unlike in Click, the result is used without a check. The
// same goes for Resize and Key.
void FakeNative::CloseRequest(const std::string &title) { callbacks->close_request(Window(title)->data); }

void FakeNative::Resize(const std::string &title, int width, int height) {
    FmuxWindow *w = Window(title);
    w->width = width;
    w->height = height;
    callbacks->client_resized(w->data, width, height);
}

bool FakeNative::Key(const std::string &title, int key, unsigned modifiers) {
    FmuxWindow *w = Window(title);
    // A blocked window answers false without the library being asked.
    return !w->blocked && callbacks->key_pressed(w->data, key, modifiers);
}

void FakeNative::Fail(const std::string &call, const std::string &message, const std::string &subject) {
    failures.push_back({call, subject, message});
}

bool FakeNative::Fails(const std::string &call, const std::string &subject) {
    // Entries stay in force for the life of the object, and the first match supplies the message.
    // An empty subject matches whatever the call is about.
    for (const Failure &f : failures)
        if (f.call == call && (f.subject.empty() || f.subject == subject)) {
            error = f.message;
            return true;
        }
    return false;
}
