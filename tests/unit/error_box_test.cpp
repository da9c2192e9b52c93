// The default handling of exceptions raised while the event loop runs, and
// the form loader's failures at creation, with small test windows.
#include <gtest/gtest.h>

#include "fake_native.h"
#include "fmx/Application.h"
#include "fmx/FormClasses.h"
#include "fmx/Resources.h"

using namespace fmx;

namespace {

// The button's handler only calls raise, so one published class can throw a different exception in
// each case. The loader fills Button1, which FMX_FIELD publishes under the name the description
// uses.
class TRaisingForm : public TForm {
public:
    using TForm::TForm;
    TButton *Button1 = nullptr;
    // Has to be set before the click: calling an empty std::function throws
    // std::bad_function_call, and the test would then see that error instead of its own.
    std::function<void()> raise;
    void Button1Click(TObject *) { raise(); }
};
TRaisingForm *RaisingForm = nullptr;

FMX_PUBLISH_FORM(TRaisingForm, "Raising.fmx", (FMX_FIELD(Button1)), (FMX_HANDLER(Button1Click)));

constexpr char raisingText[] =
    "object RaisingForm: TRaisingForm\n"
    "  Caption = 'Raising'\n"
    "  object Button1: TButton\n"
    "    Text = 'Raise'\n"
    "    OnClick = Button1Click\n"
    "  end\n"
    "end\n";
// sizeof counts the literal's terminating zero as well; the - 1 ends the range after the last
// newline.
const ResourceRegistration raisingResource("Raising.fmx", reinterpret_cast<const unsigned char *>(raisingText),
                                           reinterpret_cast<const unsigned char *>(raisingText) + sizeof raisingText - 1);

struct Case {
    std::function<void()> raise;
    // The boxes expected, in order, as kind and text. An empty list means that the exception
    // passes without a box.
    std::vector<std::pair<int, std::string>> shown;
};

TEST(DefaultErrorHandling, ShowsAnErrorBoxOrNothingAndTheLoopGoesOn) {
    // A full stop is added unless the text is empty or already ends in one; another mark does not
    // count, so "Really?" is shown as "Really?.". With an inner exception the inner text is shown,
    // and Abort shows nothing.
    const std::vector<Case> cases = {
        {[] { throw Exception("Disk on fire"); }, {{FMUX_MESSAGE_ERROR, "Disk on fire."}}},
        {[] { throw Exception("Already said."); }, {{FMUX_MESSAGE_ERROR, "Already said."}}},
        {[] { throw Exception("Really?"); }, {{FMUX_MESSAGE_ERROR, "Really?."}}},
        {[] { throw Exception(""); }, {{FMUX_MESSAGE_ERROR, ""}}},
        {[] { throw std::runtime_error("not ours"); }, {{FMUX_MESSAGE_ERROR, "not ours."}}},
        {[] { throw Exception("outer", std::make_shared<Exception>("inner")); }, {{FMUX_MESSAGE_ERROR, "inner."}}},
        {[] { Abort(); }, {}},
    };
    for (const Case &c : cases) {
        FakeNative native;
        Application->CreateForm<TRaisingForm>(RaisingForm);
        // The first step sets raise inside the loop because the form is created by Run, not by
        // CreateForm; before that RaisingForm does not point to this case's form.
        native.script = {[&] {
                             RaisingForm->raise = c.raise;
                             native.Click("Raising", "Raise");
                         },
                         [&] { native.CloseRequest("Raising"); }};
        Application->Run();
        EXPECT_EQ(native.messages, c.shown);
        // A step leaves the script before it runs, so if the exception had ended the loop, the
        // close step would still be here.
        EXPECT_TRUE(native.script.empty()) << "the loop went on after the error";
    }
}

// Descriptions that cannot be loaded: the window is not created, its
// variable stays empty, and the message names the description and line.
class TBadForm : public TForm {
public:
    using TForm::TForm;
    TLabel *Label1 = nullptr;
    void Clicked(TObject *) {}
};
TBadForm *BadForm = nullptr;
FMX_PUBLISH_FORM(TBadForm, "Bad.fmx", (FMX_FIELD(Label1)), (FMX_HANDLER(Clicked)));

// Lives outside the test so that the pointers handed to the registration stay valid while Run
// reads the description.
std::string badText;

struct BadCase {
    // The fragment is searched for inside the message. The last case, a description cut off before
    // its final end, gives just "Bad.fmx(" and so leaves line and wording open.
    std::string text, fragment;
};

TEST(FormLoading, BadDescriptionsFailWithTheLineAndTheFault) {
    // Lines count from 1: in the first case the TMemo object opens on the fourth line, hence
    // "Bad.fmx(4)". A field without a component has no line of its own and is reported at the
    // form's line, 1.
    const std::vector<BadCase> cases = {
        {"object BadForm: TBadForm\n  object Label1: TLabel\n  end\n  object X: TMemo\n  end\nend\n",
         "Bad.fmx(4): unknown class 'TMemo'"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n    Colour = 3\n  end\nend\n",
         "Bad.fmx(3): unknown property 'Colour' of TLabel"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n  end\n  object Label9: TLabel\n  end\nend\n",
         "Bad.fmx(4): TBadForm has no field 'Label9'"},
        {"object BadForm: TBadForm\n  object Label1: TButton\n  end\nend\n",
         "Bad.fmx(2): the field 'Label1' of TBadForm cannot hold a TButton"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n    OnClick = Missing\n  end\nend\n",
         "Bad.fmx(3): TBadForm has no handler 'Missing'"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n    TextSettings.HorzAlign = Middle\n  end\nend\n",
         "Bad.fmx(3): 'Middle' is not a value of 'TextSettings.HorzAlign'"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n    Anchors = [akNorth]\n  end\nend\n",
         "Bad.fmx(3): 'akNorth' is not a member of 'Anchors'"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n    Position.X = 'left'\n  end\nend\n",
         "Bad.fmx(3): 'Position.X' needs a number"},
        {"object BadForm: TBadForm\n  ClientWidth = 1.5\n  object Label1: TLabel\n  end\nend\n",
         "Bad.fmx(2): 'ClientWidth' needs a whole number"},
        {"object BadForm: TBadForm\n  Visible = True\n  object Label1: TLabel\n  end\nend\n",
         "Bad.fmx(2): a form cannot be made visible"},
        {"object BadForm: TBadForm\nend\n", "Bad.fmx(1): the field 'Label1' has no component"},
        {"object BadForm: TOther\nend\n", "Bad.fmx(1): the description is of class 'TOther'"},
        {"object BadForm: TBadForm\n  object Label1: TLabel\n  end\n", "Bad.fmx("},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.text);
        badText = c.text;
        // The temporary is gone after this statement, so its constructor has to do the
        // registering. Each case uses the same name again, and the newest text must be the one
        // that Run finds.
        ResourceRegistration("Bad.fmx", reinterpret_cast<const unsigned char *>(badText.data()),
                             reinterpret_cast<const unsigned char *>(badText.data() + badText.size()));
        FakeNative native;
        BadForm = nullptr;
        Application->CreateForm<TBadForm>(BadForm);
        // A form with a good description, queued behind the bad one, to show that creation stops
        // at the failure.
        Application->CreateForm<TRaisingForm>(RaisingForm);
        // Clears what an earlier test may have left. It must happen before Run, or the null check
        // below would say nothing about this run.
        RaisingForm = nullptr;
        try {
            Application->Run();
            ADD_FAILURE() << "no exception";
        } catch (const EFormDescriptionError &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
        EXPECT_EQ(BadForm, nullptr);
        EXPECT_EQ(RaisingForm, nullptr) << "windows after a failed one are not created";
        EXPECT_TRUE(native.windows.empty()) << "nothing is shown";
    }
}

}  // namespace
