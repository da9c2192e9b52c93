// A program on the class library whose second window has a faulty form
// description: start-up must fail with the report and exit status 1, before
// any window is shown.
#include "fmx/Application.h"
#include "fmx/FormClasses.h"
#include "fmx/Program.h"

using namespace fmx;

class TFirstForm : public TForm {
public:
    using TForm::TForm;
    TLabel *Label1 = nullptr;
};
class TBrokenForm : public TForm {
public:
    using TForm::TForm;
    TLabel *Label1 = nullptr;
};
TFirstForm *FirstForm = nullptr;
TBrokenForm *BrokenForm = nullptr;

FMX_PUBLISH_FORM(TFirstForm, "First.fmx", (FMX_FIELD(Label1)), ());
FMX_PUBLISH_FORM(TBrokenForm, "Broken.fmx", (FMX_FIELD(Label1)), ());

int main() {
    return RunProgram([] {
        Application->Initialize();
        Application->CreateForm<TFirstForm>(FirstForm);
        Application->CreateForm<TBrokenForm>(BrokenForm);
        Application->Run();
    });
}
