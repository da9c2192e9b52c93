#include "Unit2.h"

#include "fmx/FormClasses.h"

TForm_Sizeable *Form_Sizeable = nullptr;

FMX_PUBLISH_FORM(TForm_Sizeable, "Unit2.fmx",
                 (FMX_FIELD(TForm_Sizeable, Label1), FMX_FIELD(TForm_Sizeable, Label2),
                  FMX_FIELD(TForm_Sizeable, Label4), FMX_FIELD(TForm_Sizeable, Label5)),
                 ());
