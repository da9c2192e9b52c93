// A native layer that records what the class library asks of it and plays
// a script of user events inside its event loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fmux.h"

struct FmuxControl {
    FmuxWindow *window;
    std::string kind, text;
    int align;
    void *data;
    double x = 0, y = 0, width = 0, height = 0;
};

struct FmuxWindow {
    FmuxWindowOptions options{};
    std::string title;
    void *data = nullptr;
    bool visible = false, inputEnabled = true, active = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::unique_ptr<FmuxControl>> controls;
    FmuxControl *focus = nullptr;
};

class FakeNative {
public:
    FakeNative();   // puts itself in use and creates the application object
    ~FakeNative();  // destroys the application object

    // What the class library did, one entry per call that matters.
    std::vector<std::string> log;
    std::vector<FmuxMonitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}};
    // Played one step per turn of the innermost running loop.
    std::deque<std::function<void()>> script;
    // Answers of the dialogs, in order of use.
    std::deque<std::string> openAnswers;  // "" = cancel
    std::vector<std::pair<int, std::string>> messages;  // kind, text

    std::vector<FmuxWindow *> windows;
    FmuxWindow *Window(const std::string &title) const;
    FmuxControl *Control(const std::string &title, const std::string &text) const;

    // User actions, through the callbacks the class library gave.
    void Click(const std::string &title, const std::string &text);
    void CloseRequest(const std::string &title);
    void Resize(const std::string &title, int width, int height);
    bool Key(const std::string &title, int key, unsigned modifiers = 0);

    int loopDepth = 0;
    bool starved = false;  // a loop ran out of script

    static FakeNative *current;
    const FmuxCallbacks *callbacks = nullptr;
    bool quit = false;
    FmuxApi api{};
};
