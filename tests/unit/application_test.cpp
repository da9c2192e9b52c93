// The application's life cycle with the program's own windows, against the
// fake native layer: start-up order, the marker rule, the keyboard, the
// "Open..." command, modal showing, closing and the default error box.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "described.h"
#include "fake_native.h"
#include "fmx/Application.h"
#include "fmx/Resources.h"

using namespace fmx;

namespace {

// Registers the three windows in the same order as the program's main, with a fake in place of the
// native layer. Tests hand their steps to RunWith; nested loops take steps from the same script,
// so a step that opens a modal window returns only after later steps have closed it.
class ProgramTest : public testing::Test {
protected:
    FakeNative native;

    void SetUp() override {
        // The pointers are globals and outlive a test, so they are cleared to let a test see that
        // nothing has been created yet.
        MainForm = nullptr;
        Form_Non_Sizeable = nullptr;
        Form_Sizeable = nullptr;
        Application->Initialize();
        // These calls only register the classes; the forms themselves are made in Run, in this
        // order.
        Application->CreateForm<TMainForm>(MainForm);
        Application->CreateForm<TForm_Non_Sizeable>(Form_Non_Sizeable);
        Application->CreateForm<TForm_Sizeable>(Form_Sizeable);
    }
    // Runs the program with `steps` as the user's actions, then closes the
    // main window.
    void RunWith(std::vector<std::function<void()>> steps) {
        // Steps go behind any that a test has already put in the script, as the file-path test
        // does.
        for (auto &step : steps) native.script.push_back(std::move(step));
        // The closing request comes last. A test that must close the main window earlier, or
        // expects Run to throw, works without RunWith.
        native.script.push_back([this] { native.CloseRequest("MainForm"); });
        Application->Run();
        // Both ends are checked: a loop with no step left sets starved, and steps left over mean
        // that Run returned early.
        EXPECT_FALSE(native.starved) << "a loop was still waiting when the script ended";
        EXPECT_TRUE(native.script.empty()) << "the program ended before the script did";
    }
    FmuxControl *Marker(const std::string &window, const std::string &text) { return native.Control(window, text); }
};

// The log is compared whole, so an early native window for a hidden form would show. The position
// 654,412 is the centre 960,540 less half of 613 by 257, with the halves rounded down to 306 and
// 128.
TEST_F(ProgramTest, WindowsAreCreatedInOrderHiddenAndOnlyTheMainWindowIsShown) {
    EXPECT_EQ(MainForm, nullptr) << "nothing is created before the loop starts";
    RunWith({[&] {
        ASSERT_NE(MainForm, nullptr);
        ASSERT_NE(Form_Non_Sizeable, nullptr);
        ASSERT_NE(Form_Sizeable, nullptr);
        EXPECT_EQ(Application->Forms(), (std::vector<TCommonCustomForm *>{MainForm, Form_Non_Sizeable, Form_Sizeable}))
            << "created in registration order";
        // A hidden window's native window is made at its first showing.
        EXPECT_EQ(native.log, (std::vector<std::string>{"create MainForm", "move MainForm 654,412", "show MainForm"}));
        EXPECT_EQ(Application->MainForm(), MainForm);
        EXPECT_FALSE(Form_Sizeable->Visible());
        EXPECT_FALSE(Form_Non_Sizeable->Visible());
    }});
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(MainForm->Visible()) << "closing the main window ends the program without hiding it";
    // Cleared so that the next comparison sees only what deleting the Application logs; the two
    // forms not yet shown have no native window to destroy.
    native.log.clear();
    delete Application;
    Application = nullptr;
    EXPECT_EQ(native.log, (std::vector<std::string>{"destroy MainForm"}));
    Application = new TApplication(nullptr);  // for the fixture's teardown
}

// The native windows are made main, sizeable, fixed, but the forms were created main, fixed,
// sizeable. The expected destruction is the reverse of the forms' order, which the reverse of the
// showing order would not match.
TEST_F(ProgramTest, WindowsAreDestroyedTheMostRecentlyCreatedFirstWhicheverWasShownFirst) {
    RunWith({[&] { native.Click("MainForm", "Show the sizeable form"); },
             [&] { native.CloseRequest("Form_Sizeable"); },
             [&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] { native.CloseRequest("Form_Non_Sizeable"); },
             [&] {
                 EXPECT_EQ(std::count_if(native.log.begin(), native.log.end(),
                                         [](const std::string &e) { return e.starts_with("create"); }),
                           3)
                     << "each window made once";
             }});
    native.log.clear();
    delete Application;
    Application = nullptr;
    EXPECT_EQ(native.log, (std::vector<std::string>{"destroy Form_Sizeable", "destroy Form_Non_Sizeable",
                                                    "destroy MainForm"}));
    Application = new TApplication(nullptr);  // for the fixture's teardown
}

// A native window exists only after the form's first showing, so both modal windows are opened and
// closed once before their options are read.
TEST_F(ProgramTest, WindowsAskTheWindowSystemForTheirFrames) {
    RunWith({[&] { native.Click("MainForm", "Show the sizeable form"); },
             [&] { native.CloseRequest("Form_Sizeable"); },
             [&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] { native.CloseRequest("Form_Non_Sizeable"); },
             [&] {
        const FmuxWindowOptions &main = native.Window("MainForm")->options;
        EXPECT_TRUE(main.resizable && main.minimize_box && main.maximize_box);
        EXPECT_EQ(main.transient_for, nullptr);
        // Width and height are packed into one number: 613 * 1000 + 257 = 613257. The minimum of
        // 100 by 50 becomes 100050 in the same way.
        EXPECT_EQ(main.client_width * 1000 + main.client_height, 613257);
        EXPECT_EQ(main.min_client_width * 1000 + main.min_client_height, 100050);

        const FmuxWindowOptions &sizeable = native.Window("Form_Sizeable")->options;
        EXPECT_TRUE(sizeable.resizable && sizeable.minimize_box && sizeable.maximize_box);
        EXPECT_EQ(sizeable.transient_for, native.Window("MainForm"));
        EXPECT_EQ(sizeable.client_width * 1000 + sizeable.client_height, 613300);

        const FmuxWindowOptions &fixed = native.Window("Form_Non_Sizeable")->options;
        EXPECT_FALSE(fixed.resizable || fixed.minimize_box || fixed.maximize_box);
        EXPECT_EQ(fixed.transient_for, native.Window("MainForm"));
        EXPECT_EQ(fixed.client_width * 1000 + fixed.client_height, 613300);
             }});
}

struct Expected {
    const char *window, *text;
    double x, y, width, height;
};

// Positions are compared within 0.001 because scaling gives fractions, sizes exactly because
// resizing must not change them.
void ExpectBounds(FakeNative &native, const std::vector<Expected> &table) {
    for (const Expected &e : table) {
        SCOPED_TRACE(std::string(e.window) + " \"" + e.text + "\"");
        FmuxControl *c = native.Control(e.window, e.text);
        ASSERT_NE(c, nullptr);
        EXPECT_NEAR(c->x, e.x, 0.001);
        EXPECT_NEAR(c->y, e.y, 0.001);
        EXPECT_EQ(c->width, e.width);
        EXPECT_EQ(c->height, e.height);
    }
}

// Top, Bottom and Left keep their centre at the same fraction of the client area, while Right
// keeps its distance from the right edge and scales only vertically. The buttons stay put. When
// 613 by 257 is doubled, Left's centre 60, 123.5 becomes 120, 247, so its corner is 60, 238.5;
// Right moves by 613, from 480 to 1093.
TEST_F(ProgramTest, TheMainWindowStandsAsDescribedAndMarkersFollowTheClientSize) {
    // The markers' Y as the description stores them.
    const double topY = DescribedNumber("Unit1.fmx", "Label1", "Position.Y");
    const double bottomY = DescribedNumber("Unit1.fmx", "Label2", "Position.Y");
    RunWith({[&] {
                 ExpectBounds(native, {{"MainForm", "Show the sizeable form", 48, 112, 225, 22},
                                       {"MainForm", "Show the non sizeable form", 336, 112, 225, 22},
                                       {"MainForm", "Top", 256, topY, 120, 17},
                                       {"MainForm", "Bottom", 256, bottomY, 120, 17},
                                       {"MainForm", "Right", 480, 115, 129, 17},
                                       {"MainForm", "Left", 0, 115, 120, 17},
                                       {"MainForm", "Open...", 269, 48, 80, 27}});
                 // Labels drawn above the buttons: created after them where the description says so.
                 auto &controls = native.Window("MainForm")->controls;
                 EXPECT_EQ(controls[2]->text, "Top");
                 EXPECT_EQ(controls[6]->text, "Open...");
                 EXPECT_EQ(controls[5]->align, FMUX_ALIGN_LEADING);
                 EXPECT_EQ(controls[4]->align, FMUX_ALIGN_TRAILING);
                 EXPECT_EQ(controls[2]->align, FMUX_ALIGN_CENTER);
             },
             [&] { native.Resize("MainForm", 1226, 514); },
             [&] {
                 // Top's 6.063 is rounded to three places, which the tolerance of ExpectBounds
                 // allows: a stored Y near -1.2185 gives 2 * (8.5 - 1.2185) - 8.5.
                 ExpectBounds(native, {{"MainForm", "Left", 60, 238.5, 120, 17},
                                       {"MainForm", "Right", 1093, 238.5, 129, 17},
                                       {"MainForm", "Bottom", 572, 486.5, 120, 17},
                                       {"MainForm", "Top", 572, 6.063, 120, 17},
                                       {"MainForm", "Show the sizeable form", 48, 112, 225, 22},
                                       {"MainForm", "Open...", 269, 48, 80, 27}});
             },
             [&] { native.Resize("MainForm", 100, 50); },
             [&] { native.Resize("MainForm", 613, 257); },
             [&] {
                 // The markers must come back after the shrink to 100 by 50, so neither clamping
                 // nor an accumulated rounding error may remain.
                 ExpectBounds(native, {{"MainForm", "Top", 256, topY, 120, 17},
                                       {"MainForm", "Bottom", 256, bottomY, 120, 17},
                                       {"MainForm", "Right", 480, 115, 129, 17},
                                       {"MainForm", "Left", 0, 115, 120, 17}});
             }});
}

// Back at the description's client size (the first allocation reports it,
// and so does a restore), every control stands exactly where the
// description puts it: not one bit off.
TEST_F(ProgramTest, AtTheReferenceSizeNothingMovesToTheLastBit) {
    // Holds the raw bits of the doubles, so that two values count as equal only if they are
    // identical; comparing as double would let -0.0 pass for 0.0.
    struct Bounds {
        std::uint64_t x, y, width, height;
        bool operator==(const Bounds &) const = default;
    };
    // Keeps the controls in the list's order, so two snapshots compare control by control, and a
    // control too many or too few also shows.
    auto bounds = [&](const std::string &title) {
        std::vector<Bounds> all;
        for (auto &c : native.Window(title)->controls)
            all.push_back({std::bit_cast<std::uint64_t>(c->x), std::bit_cast<std::uint64_t>(c->y),
                           std::bit_cast<std::uint64_t>(c->width), std::bit_cast<std::uint64_t>(c->height)});
        return all;
    };
    // Every window's native window made first.
    RunWith({[&] { native.Click("MainForm", "Show the sizeable form"); },
             [&] { native.CloseRequest("Form_Sizeable"); },
             [&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] { native.CloseRequest("Form_Non_Sizeable"); },
             [&] {
        for (const auto &[title, description] : {std::pair{"MainForm", "Unit1.fmx"},
                                                 std::pair{"Form_Sizeable", "Unit2.fmx"},
                                                 std::pair{"Form_Non_Sizeable", "Unit3.fmx"}}) {
            SCOPED_TRACE(title);
            const int width = static_cast<int>(DescribedFormNumber(description, "ClientWidth"));
            const int height = static_cast<int>(DescribedFormNumber(description, "ClientHeight"));
            // Taken before this test has resized anything, so these are the bounds the native
            // controls were made with.
            const std::vector<Bounds> described = bounds(title);
            // Two empty snapshots would compare equal and prove nothing.
            ASSERT_FALSE(described.empty());
            native.Resize(title, width, height);
            EXPECT_TRUE(bounds(title) == described) << "moved at the first report of the reference size";
            native.Resize(title, 2 * width, 2 * height);
            native.Resize(title, width, height);
            EXPECT_TRUE(bounds(title) == described) << "moved after a resize and back";
        }
             }});
}

TEST_F(ProgramTest, ModalShowingBlocksTheMainWindowAndComesBackAsItWasLeft) {
    // Counts exact log entries. The spot is the centre 960,540 less half of 613 by 300, halves
    // rounded down: 960 - 306 = 654 and 540 - 150 = 390.
    auto moves = [&] { return std::count(native.log.begin(), native.log.end(), "move Form_Sizeable 654,390"); };
    RunWith({[&] { native.Click("MainForm", "Show the sizeable form"); },
             // From here the steps run inside the modal loop.
             [&] {
                 EXPECT_TRUE(Form_Sizeable->Visible());
                 EXPECT_EQ(moves(), 1);
                 EXPECT_TRUE(native.Window("MainForm")->blocked);
                 // One answer is queued as bait: a file dialog would use it up, so its still being
                 // there shows that the blocked window ignored the click.
                 native.openAnswers = {"/should/not/open"};
                 native.Click("MainForm", "Open...");
                 EXPECT_EQ(native.openAnswers.size(), 1u) << "the main window took a click during a modal showing";
                 native.openAnswers.clear();
                 // Twice the described 613 by 300. Bottom's centre at 283 + 8.5 = 291.5 becomes
                 // 583, so its top is 574.5; Top's centre 8.5 becomes 17, so its top is 8.5.
                 native.Resize("Form_Sizeable", 1226, 600);
                 ExpectBounds(native, {{"Form_Sizeable", "Top", 572, 8.5, 120, 17},
                                       {"Form_Sizeable", "Bottom", 572, 574.5, 120, 17},
                                       {"Form_Sizeable", "Left", 60, 296.5, 120, 17},
                                       {"Form_Sizeable", "Right", 1093, 296.5, 129, 17}});
                 // Only the height differs from the description now, so the X values are back
                 // while the Y values stay scaled: the axes are independent.
                 native.Resize("Form_Sizeable", 613, 600);
                 ExpectBounds(native, {{"Form_Sizeable", "Top", 256, 8.5, 120, 17},
                                       {"Form_Sizeable", "Bottom", 256, 574.5, 120, 17},
                                       {"Form_Sizeable", "Left", 0, 296.5, 120, 17},
                                       {"Form_Sizeable", "Right", 480, 296.5, 129, 17}});
                 // Narrower than the markers, so X goes negative: Left's centre is 60 * 100 / 613,
                 // about 9.8, giving -50.2, and Right is 480 - 513 = -33. Both tops are 152.5 / 6
                 // - 8.5, about 16.9.
                 native.Resize("Form_Sizeable", 100, 50);
                 ExpectBounds(native, {{"Form_Sizeable", "Left", 60.0 * 100 / 613 - 60, 152.5 * 50 / 300 - 8.5, 120, 17},
                                       {"Form_Sizeable", "Right", -33, 152.5 * 50 / 300 - 8.5, 129, 17}});
                 // A size unlike the described one is left behind, for the second showing to prove
                 // that it is kept.
                 native.Resize("Form_Sizeable", 700, 400);
             },
             [&] { native.CloseRequest("Form_Sizeable"); },
             // Back in the main loop.
             [&] {
                 EXPECT_FALSE(Form_Sizeable->Visible());
                 EXPECT_EQ(Form_Sizeable->ModalResult(), mrCancel);
                 EXPECT_FALSE(native.Window("MainForm")->blocked);
                 EXPECT_EQ(native.log.back(), "present MainForm");
                 native.Click("MainForm", "Show the sizeable form");
             },
             [&] {
                 EXPECT_EQ(moves(), 1) << "placed once, at the first showing only";
                 EXPECT_TRUE(Form_Sizeable->Visible());
                 // Still 700 by 400 from before: Right moved by 700 - 613 = 87, and its centre is
                 // 152.5 * 4 / 3, about 203.3, so its top is near 194.8.
                 ExpectBounds(native, {{"Form_Sizeable", "Right", 480 + 87, 152.5f * 400 / 300 - 8.5, 129, 17}});
                 native.Resize("Form_Sizeable", 613, 300);
                 ExpectBounds(native, {{"Form_Sizeable", "Top", 256, 0, 120, 17},
                                       {"Form_Sizeable", "Bottom", 256, 283, 120, 17},
                                       {"Form_Sizeable", "Left", 0, 144, 120, 17},
                                       {"Form_Sizeable", "Right", 480, 144, 129, 17}});
             },
             [&] { native.CloseRequest("Form_Sizeable"); }});
}

// No marker follows the client size here. By the rule of the sizeable form, Right would have moved
// by 900 - 613 = 287 to 767; it has to stay at 480.
TEST_F(ProgramTest, TheFixedWindowKeepsItsLayoutWhateverSizeItIsGiven) {
    RunWith({[&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] {
                 EXPECT_TRUE(Form_Non_Sizeable->Visible());
                 native.Resize("Form_Non_Sizeable", 900, 500);
                 ExpectBounds(native, {{"Form_Non_Sizeable", "Top", 256, 0, 120, 17},
                                       {"Form_Non_Sizeable", "Bottom", 256, 283, 120, 17},
                                       {"Form_Non_Sizeable", "Left", 0, 144, 120, 17},
                                       {"Form_Non_Sizeable", "Right", 480, 144, 129, 17}});
             },
             [&] { native.CloseRequest("Form_Non_Sizeable"); },
             [&] { EXPECT_FALSE(Form_Non_Sizeable->Visible()); }});
}

// Works without ProgramTest because RunWith closes the main window at the end, while here the
// request has to arrive inside the modal loop. It sets Terminated at once, yet the modal loop
// keeps running; the main loop ends when the modal window is gone.
TEST(CloseDuringModal, EndsTheProgramOnceTheModalWindowIsClosed) {
    FakeNative native;
    MainForm = nullptr;
    Application->CreateForm<TMainForm>(MainForm);
    Application->CreateForm<TForm_Non_Sizeable>(Form_Non_Sizeable);
    native.script = {[&] { native.Click("MainForm", "Show the non sizeable form"); },
                     [&] {
                         // Reaches the main window although it is blocked: blocking holds back
                         // keys and clicks, not a close request.
                         native.CloseRequest("MainForm");
                         EXPECT_TRUE(Application->Terminated());
                     },
                     [&] {
                         EXPECT_TRUE(Form_Non_Sizeable->Visible()) << "the modal window stays until it is closed";
                         EXPECT_TRUE(MainForm->Visible());
                         native.CloseRequest("Form_Non_Sizeable");
                     }};
    Application->Run();
    // The last step closes only the modal window, so Run returning with nothing starved shows that
    // the earlier request was remembered.
    EXPECT_TRUE(native.script.empty());
    EXPECT_FALSE(native.starved) << "the main loop did not end after the modal window closed";
    EXPECT_FALSE(Form_Non_Sizeable->Visible());
}

TEST_F(ProgramTest, TabCyclesTheButtonsInTabOrderAndEnterOrSpaceActivates) {
    auto focus = [&] {
        FmuxControl *c = native.Window("MainForm")->focus;
        return c ? c->text : std::string("nothing");
    };
    RunWith({[&] {
        EXPECT_EQ(focus(), "nothing");
        EXPECT_FALSE(native.Key("MainForm", FMUX_KEY_RETURN)) << "no default button";
        EXPECT_FALSE(native.Key("MainForm", FMUX_KEY_ESCAPE)) << "no cancel button";
        std::vector<std::string> cycle;
        // Three buttons and four presses, so the fourth shows the wrap from the last back to the
        // first.
        for (int i = 0; i < 4; ++i) {
            native.Key("MainForm", FMUX_KEY_TAB);
            cycle.push_back(focus());
        }
        EXPECT_EQ(cycle, (std::vector<std::string>{"Show the non sizeable form", "Show the sizeable form", "Open...",
                                                   "Show the non sizeable form"}));
        native.Key("MainForm", FMUX_KEY_TAB, FMUX_MOD_SHIFT);
        EXPECT_EQ(focus(), "Open...");
        native.Key("MainForm", FMUX_KEY_TAB, FMUX_MOD_SHIFT);
        EXPECT_EQ(focus(), "Show the sizeable form");
        native.Key("MainForm", FMUX_KEY_TAB);
        EXPECT_EQ(focus(), "Open...");

        // An empty answer is a cancelled dialog, which shows no message box. Each dialog uses up
        // one answer, so the number left counts the activations.
        native.openAnswers = {"", ""};
        native.Key("MainForm", FMUX_KEY_RETURN, FMUX_MOD_CONTROL);
        native.Key("MainForm", FMUX_KEY_SPACE, FMUX_MOD_ALT);
        EXPECT_EQ(native.openAnswers.size(), 2u) << "modified Enter or Space activates nothing";
        native.Key("MainForm", FMUX_KEY_RETURN);
        native.Key("MainForm", FMUX_KEY_SPACE);
        EXPECT_EQ(native.openAnswers.size(), 0u) << "Enter and Space each run the focused command";
    }});
}

// With no focus to start from, going backwards begins at the end of the tab order, just as it
// would from the first button.
TEST(ShiftTabFromNothing, FocusesTheLastButton) {
    FakeNative native;
    MainForm = nullptr;
    Application->CreateForm<TMainForm>(MainForm);
    native.script = {[&] {
                         native.Key("MainForm", FMUX_KEY_TAB, FMUX_MOD_SHIFT);
                         ASSERT_NE(native.Window("MainForm")->focus, nullptr);
                         EXPECT_EQ(native.Window("MainForm")->focus->text, "Open...");
                     },
                     [&] { native.CloseRequest("MainForm"); }};
    Application->Run();
}

// Paths are bytes to be shown as they are: the cases hold printf directives, markup, 4,010 bytes
// of length and bytes that are not UTF-8. Six answers with one cancel among them must give five
// information boxes in order.
TEST_F(ProgramTest, OpenShowsExactlyTheChosenPathAndCancelShowsNothing) {
    const std::string longPath = "/tmp/" + std::string(4000, 'a') + "/file";
    // The characters after the escapes, "-" and ".", are no hex digits, so each escape ends after
    // two.
    const std::string notUtf8 = "/tmp/caf\xe9-\xff.txt";
    native.openAnswers = {"/home/user/notes.txt", "", "/tmp/100% %s %n <b>bold</b>", longPath, notUtf8,
                          "/tmp/\xc3\xa9t\xc3\xa9.txt"};
    // One click for each answer, queued ahead of the closing request that RunWith adds. No click
    // runs before Run, so the size does not change in this loop.
    for (std::size_t i = 0; i < native.openAnswers.size(); ++i)
        native.script.push_back([&] { native.Click("MainForm", "Open..."); });
    RunWith({});
    std::vector<std::pair<int, std::string>> expected;
    for (const std::string &answer : {std::string("/home/user/notes.txt"), std::string("/tmp/100% %s %n <b>bold</b>"),
                                      longPath, notUtf8, std::string("/tmp/\xc3\xa9t\xc3\xa9.txt")})
        expected.emplace_back(FMUX_MESSAGE_INFO, answer);
    EXPECT_EQ(native.messages, expected);
    EXPECT_EQ(MainForm->OpenDialog->FileName, "/tmp/\xc3\xa9t\xc3\xa9.txt");
    for (const std::string &entry : native.log)
        if (entry.starts_with("open dialog") || entry.starts_with("message")) {
            EXPECT_TRUE(entry.ends_with("MainForm"));
        }
}

// Execute returns false for the empty second answer, so the handler stops before ShowMessage, and
// the dialog must not have touched FileName.
TEST_F(ProgramTest, CancellingKeepsThePreviousFileName) {
    native.openAnswers = {"/a/first", ""};
    RunWith({[&] { native.Click("MainForm", "Open..."); }, [&] { native.Click("MainForm", "Open..."); }});
    EXPECT_EQ(native.messages.size(), 1u);
    EXPECT_EQ(MainForm->OpenDialog->FileName, "/a/first");
}

}  // namespace

// ---- modality: one guard for every nested loop --------------------------------

// What each window's input switch says: "-" takes input, "dialog" blocked
// by a dialog of the native layer, or the title of the modal window.
std::map<std::string, std::string> Blocking(FakeNative &native) {
    // Holds an entry only for windows whose native window has been made, so comparing a whole map
    // also checks which windows exist.
    std::map<std::string, std::string> state;
    for (FmuxWindow *w : native.windows)
        state[w->title] = !w->blocked ? "-" : w->blockedBy ? w->blockedBy->title : "dialog";
    return state;
}

// The seven expected snapshots in order: during the file dialog, during its message box, back in
// the main loop, in the modal showing, during the error box inside it, after that box, and after
// the modal window closed. The sixth shows that ending an inner guard restores the outer one and
// does not free the windows.
TEST_F(ProgramTest, EveryNestedLoopBlocksTheOtherWindowsAndGuardsNest) {
    using State = std::map<std::string, std::string>;
    const State free = {{"MainForm", "-"}, {"Form_Sizeable", "-"}, {"Form_Non_Sizeable", "-"}};
    // The modal window itself takes input; the other two name it as their blocker. Under a dialog
    // even the modal window is blocked.
    const State underModal = {{"MainForm", "Form_Sizeable"}, {"Form_Sizeable", "-"}, {"Form_Non_Sizeable", "Form_Sizeable"}};
    const State underDialog = {{"MainForm", "dialog"}, {"Form_Sizeable", "dialog"}, {"Form_Non_Sizeable", "dialog"}};
    std::vector<State> seen;
    native.openAnswers = {"/a/file"};
    native.whileDialog = {[&] { seen.push_back(Blocking(native)); },   // the file dialog
                          [&] { seen.push_back(Blocking(native)); },   // its message box
                          [&] { seen.push_back(Blocking(native)); }};  // an error box inside a modal showing
    // Every window's native window made first.
    RunWith({[&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] { native.CloseRequest("Form_Non_Sizeable"); },
             [&] { native.Click("MainForm", "Show the sizeable form"); },
             [&] { native.CloseRequest("Form_Sizeable"); },
             [&] { native.Click("MainForm", "Open..."); },
             [&] {
                 // Taken before the click, because the click comes back only when the modal
                 // showing is over.
                 seen.push_back(Blocking(native));
                 native.Click("MainForm", "Show the sizeable form");
             },
             [&] {
                 seen.push_back(Blocking(native));
                 // An error while the modal window runs: its box nests inside.
                 Form_Sizeable->OnClose = [](TObject *, TCloseAction &) {};
                 Application->ShowException(Exception("inside"));
                 seen.push_back(Blocking(native));
                 EXPECT_EQ(native.log.back(), "message over Form_Sizeable")
                     << "the layer gives the focus back after its box; a present here races the window manager";
             },
             [&] { native.CloseRequest("Form_Sizeable"); },
             [&] { seen.push_back(Blocking(native)); }});
    EXPECT_EQ(seen, (std::vector<State>{underDialog, underDialog, free, underModal, underDialog, underModal, free}));
}

// Each poke is tried three times: over the file dialog, over the message box and over the modal
// window. The counts at the end allow for exactly the commands that the script itself starts.
TEST(Modality, InputToABlockedWindowStartsNothing) {
    // Keys, clicks and accessible actions on the main window while each kind
    // of nested loop runs: nothing may start a second command.
    struct Poke {
        const char *what;
        std::function<void(FakeNative &)> act;
    };
    const std::vector<Poke> pokes = {
        {"Return on Open...", [](FakeNative &n) { n.Key("MainForm", FMUX_KEY_RETURN); }},
        {"Space on Open...", [](FakeNative &n) { n.Key("MainForm", FMUX_KEY_SPACE); }},
        {"Tab, then Return", [](FakeNative &n) { n.Key("MainForm", FMUX_KEY_TAB), n.Key("MainForm", FMUX_KEY_RETURN); }},
        {"a click on Open...", [](FakeNative &n) { n.Click("MainForm", "Open..."); }},
        {"accessible clicks", [](FakeNative &n) {
             for (const char *b : {"Open...", "Show the sizeable form", "Show the non sizeable form"})
                 n.AccessibleClick("MainForm", b);
         }},
    };
    for (const Poke &poke : pokes) {
        SCOPED_TRACE(poke.what);
        FakeNative fresh;  // a program of its own per case
        MainForm = nullptr;
        Application->CreateForm<TMainForm>(MainForm);
        Application->CreateForm<TForm_Non_Sizeable>(Form_Non_Sizeable);
        Application->CreateForm<TForm_Sizeable>(Form_Sizeable);
        fresh.openAnswers = {"/chosen"};
        fresh.whileDialog = {[&] { poke.act(fresh); }, [&] { poke.act(fresh); }};
        fresh.script = {[&] {
                            // Shift+Tab from no focus lands on the last button, so the Return and
                            // Space pokes aim at a button that would really open a dialog.
                            fresh.Key("MainForm", FMUX_KEY_TAB, FMUX_MOD_SHIFT);  // focus "Open..."
                            fresh.Key("MainForm", FMUX_KEY_RETURN);
                        },
                        [&] { fresh.Click("MainForm", "Show the non sizeable form"); },
                        [&] { poke.act(fresh); },
                        [&] { fresh.CloseRequest("Form_Non_Sizeable"); },
                        [&] { fresh.CloseRequest("MainForm"); }};
        Application->Run();
        EXPECT_TRUE(fresh.script.empty());
        EXPECT_FALSE(fresh.starved);
        EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "open dialog over MainForm"), 1);
        EXPECT_EQ(fresh.messages, (std::vector<std::pair<int, std::string>>{{FMUX_MESSAGE_INFO, "/chosen"}}))
            << "one dialog, then one box, and no error box";
        EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "show Form_Sizeable"), 0);
        EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "show Form_Non_Sizeable"), 1);
        fresh.ExpectFocusAgrees();
    }
}

TEST_F(ProgramTest, TheFocusTheFormKnowsIsTheOneTheLayerReports) {
    auto focus = [&] {
        FmuxControl *c = native.Window("MainForm")->focus;
        return c ? c->text : std::string("nothing");
    };
    RunWith({[&] {
                 native.ExpectFocusAgrees();
                 native.Key("MainForm", FMUX_KEY_TAB);
                 native.ExpectFocusAgrees();
                 native.Click("MainForm", "Show the sizeable form");  // focus on click, then a modal showing
             },
             [&] {
                 EXPECT_EQ(focus(), "Show the sizeable form");
                 native.ExpectFocusAgrees();
                 native.CloseRequest("Form_Sizeable");
             },
             [&] {
                 // An accessible action runs the command without moving the focus.
                 native.openAnswers = {""};
                 native.AccessibleClick("MainForm", "Open...");
                 EXPECT_EQ(focus(), "Show the sizeable form");
                 native.ExpectFocusAgrees();
                 // The layer moves the focus by itself (GTK does, e.g. for an accessibility client).
                 native.api.window_set_focus(native.Window("MainForm"), native.Control("MainForm", "Open..."));
                 native.ExpectFocusAgrees();
                 // From "Open...", the last in the order, Tab wraps to the first. Had the form
                 // still counted from the sizeable button, it would land on "Open..." instead.
                 native.Key("MainForm", FMUX_KEY_TAB);
                 EXPECT_EQ(focus(), "Show the non sizeable form") << "Tab goes on from where the layer put the focus";
                 native.ExpectFocusAgrees();
             }});
}

TEST_F(ProgramTest, ADialogThatCannotBeShownCountsAsCancelledAndSaysWhy) {
    // With no third argument the failure applies to the call whatever it is about; other tests
    // narrow it to one title, text or index.
    native.Fail("open_file_dialog", "no display for dialogs");
    native.Fail("message_box", "no display for boxes");
    native.openAnswers = {"/never"};
    testing::internal::CaptureStdout();
    RunWith({[&] { native.Click("MainForm", "Open..."); },
             [&] {
                 EXPECT_FALSE(native.Window("MainForm")->blocked) << "input comes back after a failed dialog";
                 ShowMessage("hello");
             }});
    const std::string out = testing::internal::GetCapturedStdout();
    // Exactly one line for the boxes: had the failed dialog counted as a choice, its ShowMessage
    // would have added another before "hello".
    EXPECT_EQ(out,
              "The open-file dialog could not be shown: no display for dialogs\n"
              "A message box could not be shown: no display for boxes\n");
    EXPECT_TRUE(native.messages.empty());
    EXPECT_EQ(MainForm->OpenDialog->FileName, "");
}

TEST_F(ProgramTest, AChosenFileThatIsNotLocalIsNotShownAndTheLogSaysSo) {
    // A choice without a local path: the command ends like a cancel, with a line in the output and
    // FileName left empty.
    native.openAnswers = {FakeNative::NotALocalFile};
    testing::internal::CaptureStdout();
    RunWith({[&] { native.Click("MainForm", "Open..."); },
             [&] { EXPECT_FALSE(native.Window("MainForm")->blocked) << "input comes back after the dialog"; }});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The chosen file is not a local file and is not shown\n");
    EXPECT_TRUE(native.messages.empty());
    EXPECT_EQ(MainForm->OpenDialog->FileName, "");
}

TEST_F(ProgramTest, AMainWindowTheLayerCannotCreateFailsTheStartWithItsReason) {
    native.Fail("window_create", "no room for another window", "MainForm");
    try {
        // Called directly: Run is to throw while creating the main window, before any script step
        // could run.
        Application->Run();
        ADD_FAILURE() << "no exception";
    } catch (const EPlatformError &e) {
        EXPECT_STREQ(e.what(), "the window 'MainForm' could not be created: no room for another window");
    }
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(Form_Non_Sizeable, nullptr) << "the windows after it are not created";
    EXPECT_EQ(Form_Sizeable, nullptr);
    EXPECT_TRUE(native.windows.empty());
}

// Once the program runs, a failed window is reported in an error box and the program goes on,
// unlike at the start, where Run throws. The same form has to work at the next attempt, which
// needs a failed one to leave nothing behind.
TEST(HiddenWindowMakeFails, FailsItsShowingWithItsReason) {
    struct Case {
        // The message ends in a full stop here because the error box shows it; the exception's own
        // text, as the start-up tests check it, has none.
        std::string call, subject, message;
    };
    for (const Case &c :
         {Case{"window_create", "Form_Sizeable", "the window 'Form_Sizeable' could not be created: no room."},
          // The main window's controls are made by now: only the hidden window's "Top" is asked for.
          Case{"label_create", "Top", "the control 'Label1' could not be created: no room."}}) {
        SCOPED_TRACE(c.call);
        FakeNative native;
        MainForm = nullptr;
        Form_Sizeable = nullptr;
        Application->CreateForm<TMainForm>(MainForm);
        Application->CreateForm<TForm_Sizeable>(Form_Sizeable);
        native.script = {[&] {
                             // Armed inside the step: before Run it would hit the main window's
                             // own "Top" label in the second case.
                             native.Fail(c.call, "no room", c.subject);
                             native.Click("MainForm", "Show the sizeable form");
                         },
                         [&] {
                             EXPECT_EQ(native.messages,
                                       (std::vector<std::pair<int, std::string>>{{FMUX_MESSAGE_ERROR, c.message}}));
                             EXPECT_FALSE(Form_Sizeable->Visible());
                             // In the label case the native window had already been made, so it
                             // has to be destroyed again.
                             EXPECT_EQ(native.Window("Form_Sizeable"), nullptr) << "no half-made window is kept";
                             EXPECT_FALSE(native.Window("MainForm")->blocked) << "the program goes on";
                             native.failures.clear();
                             native.Click("MainForm", "Show the sizeable form");
                         },
                         [&] {
                             EXPECT_TRUE(Form_Sizeable->Visible()) << "made whole at the next showing";
                             EXPECT_EQ(native.Window("Form_Sizeable")->controls.size(), 4u);
                             native.CloseRequest("Form_Sizeable");
                         },
                         [&] { native.CloseRequest("MainForm"); }};
        Application->Run();
        EXPECT_TRUE(native.script.empty());
    }
}

// Show returns at once, so the step goes on inside the sizeable form's modal loop. The guard has
// to cover a window that did not exist when it was set up, and to free it again at the end.
TEST_F(ProgramTest, AWindowMadeWhileAModalWindowShowsTakesNoInput) {
    RunWith({[&] { native.Click("MainForm", "Show the sizeable form"); },
             [&] {
                 Form_Non_Sizeable->Show();
                 // A form without a native window would give an empty string here, which matches
                 // neither a title nor the dash.
                 EXPECT_EQ(Blocking(native)["Form_Non_Sizeable"], "Form_Sizeable");
                 native.CloseRequest("Form_Sizeable");
             },
             [&] {
                 EXPECT_EQ(Blocking(native)["Form_Non_Sizeable"], "-");
                 native.CloseRequest("Form_Non_Sizeable");
             }});
}

// The message names the component, such as Label5, while the fake is told which control to fail by
// its text, here "Right".
TEST(ControlCreateFails, FailsTheStartWithItsReason) {
    struct Case {
        std::string call, text, message;
    };
    for (const Case &c : {Case{"button_create", "Open...", "the control 'Button_Open' could not be created: no room"},
                          Case{"label_create", "Right", "the control 'Label5' could not be created: no room"}}) {
        SCOPED_TRACE(c.call);
        FakeNative native;
        native.Fail(c.call, "no room", c.text);
        MainForm = nullptr;
        Application->CreateForm<TMainForm>(MainForm);
        try {
            Application->Run();
            ADD_FAILURE() << "no exception";
        } catch (const EPlatformError &e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(MainForm, nullptr);
        // The half-built window is destroyed before it is placed or shown: no move or show entry
        // stands between the two.
        EXPECT_EQ(native.log, (std::vector<std::string>{"create MainForm", "destroy MainForm"})) << "nothing shown";
    }
}

// A monitor that cannot be read is left out; counted as an empty rectangle
// at the origin it would pull the desktop's centre there.
TEST(MonitorReadFails, PlacementUsesTheMonitorsThatCouldBeRead) {
    FakeNative native;
    // Two monitors side by side. With the first counted as an empty rectangle at the origin, the
    // desktop would span 0 to 3840 and the window would land at 1920 - 306 = 1614 instead of 2574.
    native.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}}};
    native.Fail("monitor_get", "monitor 0 is gone", "0");
    MainForm = nullptr;
    Application->CreateForm<TMainForm>(MainForm);
    native.script = {[&] { native.CloseRequest("MainForm"); }};
    Application->Run();
    // Centred on the second monitor alone: (2880 - 613 div 2, 540 - 257 div 2).
    EXPECT_EQ(native.log.at(1), "move MainForm 2574,412");
}

TEST_F(ProgramTest, AWindowShownModallyIsMarkedModalForTheDesktopWhileItShows) {
    // Keeps only entries about this window and the presents, so the order below is not disturbed
    // by the main window's own start-up.
    auto modalEntries = [&] {
        std::vector<std::string> entries;
        for (const std::string &e : native.log)
            if (e.find("Form_Non_Sizeable") != std::string::npos || e.starts_with("present")) entries.push_back(e);
        return entries;
    };
    RunWith({[&] { native.Click("MainForm", "Show the non sizeable form"); },
             [&] {
                 EXPECT_TRUE(native.Window("Form_Non_Sizeable")->modal);
                 native.CloseRequest("Form_Non_Sizeable");
             },
             [&] {
                 EXPECT_FALSE(native.Window("Form_Non_Sizeable")->modal);
                 EXPECT_EQ(modalEntries(),
                           (std::vector<std::string>{"create Form_Non_Sizeable", "mark modal Form_Non_Sizeable",
                                                     "move Form_Non_Sizeable 654,390", "show Form_Non_Sizeable",
                                                     "hide Form_Non_Sizeable", "unmark modal Form_Non_Sizeable",
                                                     "present MainForm"}))
                     << "marked before it maps, unmarked once hidden";
             }});
}
