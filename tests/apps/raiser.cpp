// A small program on the class library whose buttons raise exceptions, for
// the end-to-end tests of the default error box.
#include "fmx/Application.h"
#include "fmx/FormClasses.h"
#include "fmx/Program.h"

using namespace fmx;

// The handlers let their exceptions leave the click, so the library's default error handling, not
// this form, decides what the user sees.
class TRaiserForm : public TForm {
public:
    using TForm::TForm;
    TButton *ButtonPlain = nullptr;
    TButton *ButtonQuestion = nullptr;
    TButton *ButtonInner = nullptr;
    TButton *ButtonAbort = nullptr;

    void ButtonPlainClick(TObject *) { throw Exception("Disk on fire"); }
    // Ends in its own punctuation, where "Disk on fire" has none.
    void ButtonQuestionClick(TObject *) { throw Exception("Really?"); }
    // Carries a second exception inside the first, so the outer text is not the only message there
    // is.
    void ButtonInnerClick(TObject *) { throw Exception("outer", std::make_shared<Exception>("The inner cause")); }
    // Passes no text, unlike the other three.
    void ButtonAbortClick(TObject *) { Abort(); }
};
TRaiserForm *RaiserForm = nullptr;

FMX_PUBLISH_FORM(TRaiserForm, "Raiser.fmx",
                 (FMX_FIELD(ButtonPlain), FMX_FIELD(ButtonQuestion), FMX_FIELD(ButtonInner), FMX_FIELD(ButtonAbort)),
                 (FMX_HANDLER(ButtonPlainClick), FMX_HANDLER(ButtonQuestionClick), FMX_HANDLER(ButtonInnerClick),
                  FMX_HANDLER(ButtonAbortClick)));

int main() {
    return RunProgram([] {
        Application->Initialize();
        Application->CreateForm<TRaiserForm>(RaiserForm);
        Application->Run();
    });
}
