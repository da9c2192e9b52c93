/*
 * Publishes the main window's class and runs its buttons: two open another form modally, the third
 * shows the path chosen in a file dialog.
 */
#include "Unit1.h"

#include "Unit2.h"
#include "Unit3.h"
#include "fmx/FormClasses.h"

using namespace fmx;

TMainForm *MainForm = nullptr;

FMX_PUBLISH_FORM(TMainForm, "Unit1.fmx",
                 (FMX_FIELD(Button1), FMX_FIELD(Button2), FMX_FIELD(Label1), FMX_FIELD(Label2), FMX_FIELD(Label5),
                  FMX_FIELD(Label4), FMX_FIELD(Button_Open), FMX_FIELD(OpenDialog)),
                 (FMX_HANDLER(Button1Click), FMX_HANDLER(Button2Click), FMX_HANDLER(Button_OpenClick)));

void TMainForm::Button1Click(TObject *) { Form_Sizeable->ShowModal(); }

void TMainForm::Button2Click(TObject *) { Form_Non_Sizeable->ShowModal(); }

void TMainForm::Button_OpenClick(TObject *) {
    // A cancelled dialog ends here, so no message shows an earlier name.
    if (!OpenDialog->Execute()) return;
    ShowMessage(OpenDialog->FileName);
}
