#include "Unit1.h"

#include "Unit2.h"
#include "Unit3.h"
#include "fmx/FormClasses.h"

using namespace fmx;

TMainForm *MainForm = nullptr;

FMX_PUBLISH_FORM(TMainForm, "Unit1.fmx",
                 (FMX_FIELD(TMainForm, Button1), FMX_FIELD(TMainForm, Button2), FMX_FIELD(TMainForm, Label1),
                  FMX_FIELD(TMainForm, Label2), FMX_FIELD(TMainForm, Label5), FMX_FIELD(TMainForm, Label4),
                  FMX_FIELD(TMainForm, Button_Open), FMX_FIELD(TMainForm, OpenDialog)),
                 (FMX_HANDLER(TMainForm, Button1Click), FMX_HANDLER(TMainForm, Button2Click),
                  FMX_HANDLER(TMainForm, Button_OpenClick)));

void TMainForm::Button1Click(TObject *) { Form_Sizeable->ShowModal(); }

void TMainForm::Button2Click(TObject *) { Form_Non_Sizeable->ShowModal(); }

void TMainForm::Button_OpenClick(TObject *) {
    if (!OpenDialog->Execute()) return;
    ShowMessage(OpenDialog->FileName);
}
