#include "fake_native.h"

#include <algorithm>
#include <cstring>

#include "fmx/Forms.h"
#include "fmx/Platform.h"

FakeNative *FakeNative::current = nullptr;

namespace {
FakeNative &F() { return *FakeNative::current; }
char *Copy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size() + 1);
    return p;
}
}  // namespace

FakeNative::FakeNative() {
    current = this;
    api.abi_version = FMUX_ABI_VERSION;
    api.struct_size = sizeof(FmuxApi);
    api.init = [](const FmuxCallbacks *cb, const char *, char **) {
        F().callbacks = cb;
        return 1;
    };
    api.free_string = [](char *s) { std::free(s); };
    api.monitor_count = [] { return static_cast<int>(F().monitors.size()); };
    api.monitor_get = [](int i, FmuxMonitor *out) {
        *out = F().monitors.at(static_cast<std::size_t>(i));
        return 1;
    };
    api.window_create = [](const FmuxWindowOptions *o, void *data) {
        auto *w = new FmuxWindow;
        w->options = *o;
        w->title = o->title;
        w->data = data;
        w->width = o->client_width;
        w->height = o->client_height;
        F().windows.push_back(w);
        F().log.push_back("create " + w->title);
        return w;
    };
    api.window_destroy = [](FmuxWindow *w) {
        F().log.push_back("destroy " + w->title);
        std::erase(F().windows, w);
        delete w;
    };
    api.window_move = [](FmuxWindow *w, int x, int y) {
        w->x = x;
        w->y = y;
        F().log.push_back("move " + w->title + " " + std::to_string(x) + "," + std::to_string(y));
    };
    api.window_get_position = [](FmuxWindow *w, int *x, int *y) { *x = w->x, *y = w->y; };
    api.window_get_client_size = [](FmuxWindow *w, int *width, int *height) { *width = w->width, *height = w->height; };
    api.window_show = [](FmuxWindow *w) {
        w->visible = true;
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
    api.window_set_input_enabled = [](FmuxWindow *w, int enabled) { w->inputEnabled = enabled; };
    api.button_create = [](FmuxWindow *w, const char *text, void *data) {
        w->controls.push_back(std::make_unique<FmuxControl>(FmuxControl{w, "button", text, FMUX_ALIGN_CENTER, data, 0, 0, 0, 0}));
        return w->controls.back().get();
    };
    api.label_create = [](FmuxWindow *w, const char *text, int align, void *data) {
        w->controls.push_back(std::make_unique<FmuxControl>(FmuxControl{w, "label", text, align, data, 0, 0, 0, 0}));
        return w->controls.back().get();
    };
    api.control_set_bounds = [](FmuxControl *c, double x, double y, double width, double height) {
        c->x = x, c->y = y, c->width = width, c->height = height;
    };
    api.window_set_focus = [](FmuxWindow *w, FmuxControl *c) { w->focus = c; };
    api.loop_run = [] {
        FakeNative &f = F();
        ++f.loopDepth;
        while (!f.quit) {
            if (f.script.empty()) {
                f.starved = true;  // the test's script ended while a loop still waited
                break;
            }
            auto step = std::move(f.script.front());
            f.script.pop_front();
            step();
        }
        f.quit = false;
        --f.loopDepth;
    };
    api.loop_quit = [] { F().quit = true; };
    api.open_file_dialog = [](FmuxWindow *parent, const char *, char **path, size_t *length) {
        FakeNative &f = F();
        f.log.push_back("open dialog over " + (parent ? parent->title : std::string("nothing")));
        std::string answer = f.openAnswers.empty() ? "" : f.openAnswers.front();
        if (!f.openAnswers.empty()) f.openAnswers.pop_front();
        if (answer.empty()) return static_cast<int>(FMUX_DIALOG_CANCELLED);
        *path = Copy(answer);
        *length = answer.size();
        return static_cast<int>(FMUX_DIALOG_CONFIRMED);
    };
    api.message_box = [](FmuxWindow *parent, int kind, const char *, const char *text, size_t length) {
        F().messages.emplace_back(kind, std::string(text, length));
        F().log.push_back("message over " + (parent ? parent->title : std::string("nothing")));
    };
    api.init(&fmx::NativeCallbacks(), "", nullptr);
    fmx::UseNative(&api);
    fmx::Application = new fmx::TApplication(nullptr);
}

FakeNative::~FakeNative() {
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

// Input to a window whose input is off is dropped, as the real layer does.
void FakeNative::Click(const std::string &title, const std::string &text) {
    FmuxControl *c = Control(title, text);
    if (c && c->window->inputEnabled) callbacks->clicked(c->data);
}

void FakeNative::CloseRequest(const std::string &title) { callbacks->close_request(Window(title)->data); }

void FakeNative::Resize(const std::string &title, int width, int height) {
    FmuxWindow *w = Window(title);
    w->width = width;
    w->height = height;
    callbacks->client_resized(w->data, width, height);
}

bool FakeNative::Key(const std::string &title, int key, unsigned modifiers) {
    FmuxWindow *w = Window(title);
    return w->inputEnabled && callbacks->key_pressed(w->data, key, modifiers);
}
