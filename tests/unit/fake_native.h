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
    int align, valign;
    bool wrap;
    void *data;
    double x = 0, y = 0, width = 0, height = 0;
};

struct FmuxWindow {
    FmuxWindowOptions options{};
    std::string title;
    void *data = nullptr;
    bool visible = false, blocked = false, active = false, modal = false;
    FmuxWindow *blockedBy = nullptr;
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
    std::deque<std::string> openAnswers;  // "" = cancel; NotALocalFile
    // An answer: the user chose a file that has no local path.
    static inline const std::string NotALocalFile = "<not a local file>";
    std::vector<std::pair<int, std::string>> messages;  // kind, text
    std::vector<FmuxOpenOptions> openOptions;           // as the last dialog was asked
    std::vector<std::pair<std::string, std::string>> openFilters;
    // Played one step each time a dialog or box is up: what the user does
    // meanwhile, inside its nested loop.
    std::deque<std::function<void()>> whileDialog;
    // Makes a call of the table fail with get_error's message: every call by
    // that name, or only those about one subject (a window's title, a
    // control's text, a monitor's index).
    void Fail(const std::string &call, const std::string &message, const std::string &subject = "");
    std::string error;

    std::vector<FmuxWindow *> windows;
    FmuxWindow *Window(const std::string &title) const;
    FmuxControl *Control(const std::string &title, const std::string &text) const;

    // User actions, through the callbacks the class library gave. A click
    // focuses a button first, as GTK's focus-on-click does; an accessible
    // action only runs it.
    void Click(const std::string &title, const std::string &text);
    void AccessibleClick(const std::string &title, const std::string &text);
    void CloseRequest(const std::string &title);
    void Resize(const std::string &title, int width, int height);
    bool Key(const std::string &title, int key, unsigned modifiers = 0);

    // Every window's focus, as this layer reported it, is what its form knows.
    void ExpectFocusAgrees() const;

    int loopDepth = 0;
    bool starved = false;  // a loop ran out of script

    void PlayWhileDialog();

    // Whether this call fails; if so get_error will say why.
    bool Fails(const std::string &call, const std::string &subject = "");
    struct Failure {
        std::string call, subject, message;
    };
    std::vector<Failure> failures;

    static FakeNative *current;
    const FmuxCallbacks *callbacks = nullptr;
    bool quit = false;
    FmuxApi api{};
};
