// One rule for what a form description may say: every property the loader
// accepts is carried out to the native layer, or is listed as accepted
// without effect; any other value is refused with the description's line.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_native.h"
#include "fmx/Application.h"
#include "fmx/Dialogs.h"
#include "fmx/FormClasses.h"
#include "fmx/FormLoader.h"
#include "fmx/Resources.h"

using namespace fmx;

namespace {

class TRulesForm : public TForm {
public:
    using TForm::TForm;
    TButton *Button1 = nullptr;
    TLabel *Label1 = nullptr;
    TOpenDialog *Dialog1 = nullptr;
    // Does nothing, but has to exist: the case with OnClick = Clicked on a label must be refused
    // because of the label, not because of an unknown handler.
    void Clicked(TObject *) {}
};
TRulesForm *RulesForm = nullptr;
FMX_PUBLISH_FORM(TRulesForm, "Rules.fmx", (FMX_FIELD(Button1), FMX_FIELD(Label1), FMX_FIELD(Dialog1)),
                 (FMX_HANDLER(Clicked)));

// Kept outside Load because the registration gets pointers into it, which must stay valid while
// the description is read.
std::string rulesText;

// A description of the test window with extra lines for the form and for
// each component.
std::string Description(const std::string &form, const std::string &button = "", const std::string &label = "",
                        const std::string &dialog = "") {
    return "object RulesForm: TRulesForm\n  Caption = 'Rules'\n" + form + "  object Button1: TButton\n" + button +
           "  end\n  object Label1: TLabel\n" + label + "  end\n  object Dialog1: TOpenDialog\n" + dialog +
           "  end\nend\n";
}

// Runs the window from this description, doing `meanwhile` in its loop;
// returns the loader's message, or "" when it loaded.
std::string Load(FakeNative &native, const std::string &text, std::function<void()> meanwhile = [] {}) {
    // The text must be stored before the registration takes its pointers, and left alone until Run
    // has returned.
    rulesText = text;
    ResourceRegistration("Rules.fmx", reinterpret_cast<const unsigned char *>(rulesText.data()),
                         reinterpret_cast<const unsigned char *>(rulesText.data() + rulesText.size()));
    // Drops the pointer left by an earlier Load, whose form went away with its application object.
    RulesForm = nullptr;
    Application->CreateForm<TRulesForm>(RulesForm);
    // The second step closes the window, which lets Run return. If the description is refused,
    // neither step is played.
    native.script = {meanwhile, [&] { native.CloseRequest("Rules"); }};
    try {
        Application->Run();
    } catch (const EFormDescriptionError &e) {
        // Other exception types are not caught and leave Load, so they fail the test instead of
        // passing for a refusal.
        return e.what();
    }
    return "";
}

// The first four go to the parameters of Description in the same order; message is a fragment that
// the loader's message must contain.
struct Refused {
    std::string form, button, label, dialog, message;
};

TEST(FormRules, ValuesThatAreNotCarriedOutAreRefused) {
    // Just the offending member of a set is named: ofHideReadOnly is accepted, so the message
    // speaks of ofAllowMultiSelect alone. Anchors are judged by opposite pairs, whatever the order
    // written: [akBottom, akLeft, akTop] is reported as 'akTop, akBottom', and with all four sides
    // the horizontal pair is the one reported. Cases without "Rules.fmx(n)" leave the line
    // unchecked.
    const std::vector<Refused> cases = {
        {"  WindowState = wsMaximized\n", "", "", "", "Rules.fmx(3): 'wsMaximized' is not supported for 'WindowState' here"},
        {"  WindowState = wsMinimized\n", "", "", "", "'wsMinimized' is not supported for 'WindowState' here"},
        {"  BorderStyle = None\n", "", "", "", "Rules.fmx(3): 'None' is not supported for 'BorderStyle' here"},
        {"  BorderStyle = ToolWindow\n", "", "", "", "'ToolWindow' is not supported for 'BorderStyle' here"},
        {"  Position = ScreenCenter\n", "", "", "", "'ScreenCenter' is not supported for 'Position' here"},
        {"  Position = MainFormCenter\n", "", "", "", "'MainFormCenter' is not supported for 'Position' here"},
        {"  Position = Default\n", "", "", "", "'Default' is not supported for 'Position' here"},
        {"", "", "    OnClick = Clicked\n", "",
         "Rules.fmx(6): a TLabel takes no mouse input: its 'OnClick' would never run"},
        {"", "", "", "    Options = [ofHideReadOnly, ofAllowMultiSelect]\n",
         "Rules.fmx(8): 'ofAllowMultiSelect' is not supported for 'Options' here"},
        {"", "", "", "    Options = [ofOldStyleDialog]\n", "'ofOldStyleDialog' is not supported for 'Options' here"},
        {"", "", "", "    DefaultExt = 'txt'\n", "Rules.fmx(8): 'txt' is not supported for 'DefaultExt' here"},
        {"", "", "", "    Filter = 'Text files|*.txt|All files'\n",
         "Rules.fmx(8): 'Filter' needs names and patterns in pairs"},
        // GTK's chooser adds the chosen file to the recently used files whatever it is told.
        {"", "", "", "    Options = [ofHideReadOnly, ofDontAddToRecent]\n",
         "Rules.fmx(8): 'ofDontAddToRecent' is not supported for 'Options' here"},
        // Anchored to both sides the size would follow the client area; sizes never change here.
        {"", "    Anchors = [akLeft, akRight]\n", "", "", "Rules.fmx(4): 'akLeft, akRight' is not supported for 'Anchors' here"},
        {"", "", "    Anchors = [akTop, akBottom]\n", "", "Rules.fmx(6): 'akTop, akBottom' is not supported for 'Anchors' here"},
        {"", "", "    Anchors = [akBottom, akLeft, akTop]\n", "", "'akTop, akBottom' is not supported for 'Anchors' here"},
        {"", "", "    Anchors = [akLeft, akTop, akRight, akBottom]\n", "",
         "'akLeft, akRight' is not supported for 'Anchors' here"},
        // The platform's size instead of the stored one.
        {"", "    Size.Width = 200\n    Size.PlatformDefault = True\n", "", "",
         "Rules.fmx(5): 'True' is not supported for 'Size.PlatformDefault' here"},
    };
    for (const Refused &c : cases) {
        const std::string text = Description(c.form, c.button, c.label, c.dialog);
        SCOPED_TRACE(text);
        // A new layer and application object for each case, so that the window check below sees
        // nothing from the case before.
        FakeNative native;
        const std::string message = Load(native, text);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The list holds windows that were created and not destroyed, so this shows that a refused
        // form leaves none behind.
        EXPECT_TRUE(native.windows.empty());
    }
}

// Everything the native layer was asked while the window ran (the dialog
// run once): what a property with an effect would change.
std::string NativeRecord(const FakeNative &native) {
    // Puts everything into one text so that two runs can be compared in a single step, and a
    // difference shows up readably in the failure. It is used after Load has returned: closing the
    // form does not take its window off the list.
    std::ostringstream out;
    for (const std::string &entry : native.log) out << entry << "\n";
    for (const FmuxWindow *w : native.windows) {
        const FmuxWindowOptions &o = w->options;
        out << w->title << " " << o.client_width << "x" << o.client_height << " resizable " << o.resizable
            << " min " << o.min_client_width << "x" << o.min_client_height << " boxes " << o.close_box
            << o.minimize_box << o.maximize_box << "\n";
        for (const auto &c : w->controls)
            out << "  " << c->kind << " '" << c->text << "' " << c->align << c->valign << c->wrap << " " << c->x << ","
                << c->y << " " << c->width << "x" << c->height << "\n";
    }
    // A null initial_dir is written as an empty text, because streaming a null char pointer is
    // undefined.
    for (const FmuxOpenOptions &o : native.openOptions)
        out << "dialog '" << o.title << "' '" << (o.initial_dir ? o.initial_dir : "") << "' " << o.filter_count << " "
            << o.filter_index << " " << o.show_hidden << "\n";
    return out.str();
}

TEST(FormRules, EveryPropertyListedWithoutEffectLoadsAndChangesNothing) {
    // With an empty list the loop below would pass without having tested anything.
    ASSERT_FALSE(PropertiesWithoutEffect().empty());
    for (const PropertyWithoutEffect &p : PropertiesWithoutEffect()) {
        SCOPED_TRACE(std::string(p.owner) + " " + p.property + ": " + p.why);
        EXPECT_GT(std::string(p.why).size(), 10u) << "each entry says why";
        // "Options.ofEnableSizing" is a member of a set, set against the
        // empty set; anything else a whole value, set against its absence.
        const std::string property = p.property;
        // Splits at the last dot: "Options.ofEnableSizing" becomes the line "Options =
        // [ofEnableSizing]". The position is used for set members alone; other names, with or
        // without a dot, are written whole.
        const auto dot = property.rfind('.');
        const bool member = property.starts_with("Options.") || property.starts_with("BorderIcons.");
        // TabOrder gets a number because the False used for the remaining properties would not
        // suit it.
        const std::string line = member ? "    " + property.substr(0, dot) + " = [" + property.substr(dot + 1) + "]\n"
                                 : property == "TabOrder" ? "    TabOrder = 3\n"
                                                          : "    " + property + " = False\n";
        // Writing the set out as empty makes the two runs differ in this one member. Leaving the
        // line out would bring in whatever members the set has by default.
        const std::string without = member ? "    " + property.substr(0, dot) + " = []\n" : "";
        const std::string owner = p.owner;
        // Lines are built with the four spaces of a component; for the form two are cut off. The
        // check for empty is needed because substr(2) throws on an empty string. An owner that is
        // neither the form, a button nor a label is taken to be the dialog.
        auto described = [&](const std::string &extra) {
            return owner == "form"      ? Description(extra.empty() ? "" : extra.substr(2))
                   : owner == "TButton" ? Description("", extra)
                   : owner == "TLabel"  ? Description("", "", extra)
                                        : Description("", "", "", extra);
        };
        std::string records[2];
        // Index 0 is the run without the property, index 1 the run with it, each with a layer of
        // its own.
        for (int with = 0; with < 2; ++with) {
            FakeNative native;
            const std::string text = described(with ? line : without);
            // No answer is queued, so the dialog is cancelled, but its options are recorded before
            // that. This is how a dialog property with an effect would show in the record.
            EXPECT_EQ(Load(native, text, [] { RulesForm->Dialog1->Execute(); }), "") << text;
            records[with] = NativeRecord(native);
        }
        // Two empty records would be equal as well and prove nothing.
        EXPECT_FALSE(records[0].empty());
        EXPECT_EQ(records[1], records[0]) << "the native layer was asked something else";
    }
}

TEST(FormRules, TextAndFrameSettingsReachTheNativeLayer) {
    FakeNative native;
    // The two controls get opposite WordWrap values and different alignments, so a setting that is
    // dropped or lands on the wrong control shows.
    ASSERT_EQ(Load(native, Description("  BorderStyle = Single\n  BorderIcons = [biSystemMenu, biMinimize]\n",
                                       "    TextSettings.HorzAlign = Leading\n    TextSettings.WordWrap = True\n"
                                       "    Text = 'B'\n",
                                       "    TextSettings.VertAlign = Trailing\n    TextSettings.WordWrap = False\n"
                                       "    Text = 'L'\n")),
              "");
    // front() on an empty vector is undefined, so a missing window becomes a null pointer, which
    // the next line reports.
    const FmuxWindow *w = native.windows.empty() ? nullptr : native.windows.front();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->options.resizable);
    EXPECT_TRUE(w->options.close_box && w->options.minimize_box);
    EXPECT_FALSE(w->options.maximize_box) << "a fixed size cannot be maximized";
    // Controls are found by their text, which is why the description gives them the distinct texts
    // 'B' and 'L'.
    const FmuxControl *button = native.Control("Rules", "B");
    const FmuxControl *label = native.Control("Rules", "L");
    ASSERT_TRUE(button && label);
    EXPECT_EQ(button->align, FMUX_ALIGN_LEADING);
    // The description sets no VertAlign for the button, so this checks the default.
    EXPECT_EQ(button->valign, FMUX_ALIGN_CENTER);
    EXPECT_TRUE(button->wrap);
    EXPECT_EQ(label->valign, FMUX_ALIGN_TRAILING);
    EXPECT_FALSE(label->wrap);
}

TEST(FormRules, WithoutTheSystemMenuTheFrameOffersNoButtons) {
    FakeNative bare;
    ASSERT_EQ(Load(bare, Description("  BorderIcons = []\n")), "");
    // The window is still there after Load; it lasts as long as its form, which belongs to the
    // application object inside bare.
    const FmuxWindowOptions &o = bare.windows.front()->options;
    EXPECT_FALSE(o.close_box || o.minimize_box || o.maximize_box) << "no system menu, no buttons";
}

TEST(FormRules, TheOpenDialogsSettingsReachTheNativeDialog) {
    FakeNative native;
    // The dialog is run from the loop, since RulesForm is null until Run has created the form.
    ASSERT_EQ(Load(native,
                   Description("", "", "",
                               "    Title = 'Pick'\n    InitialDir = '/srv/data'\n"
                               "    Filter = 'Text (*.txt)|*.txt;*.text|All|*.*'\n    FilterIndex = 2\n"
                               "    Options = [ofHideReadOnly, ofForceShowHidden, ofFileMustExist]\n"),
                   [] { RulesForm->Dialog1->Execute(); }),
              "");
    // Has to be an ASSERT: front() below needs an entry.
    ASSERT_EQ(native.openOptions.size(), 1u);
    const FmuxOpenOptions &o = native.openOptions.front();
    EXPECT_STREQ(o.title, "Pick");
    EXPECT_STREQ(o.initial_dir, "/srv/data");
    // FilterIndex counts from 1 and the native layer from 0, so the described 2 arrives as 1.
    EXPECT_EQ(o.filter_index, 1);
    EXPECT_TRUE(o.show_hidden);
    // Looks at the dialog object itself, to show that the three names were turned into three
    // separate bits and no others.
    EXPECT_EQ(RulesForm->Dialog1->Options, OptionBit(TOpenOption::ofHideReadOnly) |
                                               OptionBit(TOpenOption::ofForceShowHidden) |
                                               OptionBit(TOpenOption::ofFileMustExist))
        << "each name sets its own member";
    // Compares the copied strings, in order. Several patterns for one name stay a single string
    // with its semicolons.
    EXPECT_EQ(native.openFilters, (std::vector<std::pair<std::string, std::string>>{{"Text (*.txt)", "*.txt;*.text"},
                                                                                   {"All", "*.*"}}));
}

TEST(FormRules, FilterIndexOutOfRangeMeansTheFirstAndAnEmptyFilterOffersEverything) {
    struct Case {
        std::string filter;
        int index, expected, count;
    };
    // Each entry gives filter, FilterIndex, expected native index and expected count. With two
    // filters, 0 lies below the range and 3 above it, and both fall back to the first, index 0. An
    // empty filter gives a count of 0, and its index is 0 too.
    for (const Case &c : std::vector<Case>{{"A|*.a|B|*.b", 0, 0, 2}, {"A|*.a|B|*.b", 3, 0, 2}, {"A|*.a", 1, 0, 1},
                                           {"", 1, 0, 0}}) {
        SCOPED_TRACE(c.filter + " #" + std::to_string(c.index));
        FakeNative native;
        ASSERT_EQ(Load(native, Description(""),
                       [&] {
                           // Set on the live object and not in the description, so the values
                           // reach Execute without passing the loader.
                           RulesForm->Dialog1->Filter = c.filter;
                           RulesForm->Dialog1->FilterIndex = c.index;
                           RulesForm->Dialog1->Execute();
                       }),
                  "");
        ASSERT_EQ(native.openOptions.size(), 1u);
        EXPECT_EQ(native.openOptions.front().filter_count, c.count);
        EXPECT_EQ(native.openOptions.front().filter_index, c.expected);
    }
}

TEST(ParseFilter, NamesAndPatternsInPairs) {
    using Filters = std::vector<TFileFilter>;
    // An empty text is a valid filter with no entries; it must stay distinct from nullopt, which
    // marks a malformed one.
    EXPECT_EQ(ParseFilter(""), Filters{});
    EXPECT_EQ(ParseFilter("Text|*.txt"), (Filters{{"Text", "*.txt"}}));
    EXPECT_EQ(ParseFilter("Text (*.txt)|*.txt;*.text|All|*.*"),
              (Filters{{"Text (*.txt)", "*.txt;*.text"}, {"All", "*.*"}}));
    EXPECT_EQ(ParseFilter("|*"), (Filters{{"", "*"}})) << "a name may be empty";
    // "Text" and "Text|*.txt|All" have an odd number of parts. The others have a name whose
    // pattern part is empty or holds nothing but blanks and semicolons. In "|" it is the empty
    // pattern that counts, as an empty name is allowed.
    for (const char *bad : {"Text", "Text|*.txt|All", "Text|", "Text| ; |All|*", "|"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseFilter(bad), std::nullopt);
    }
}

}  // namespace
