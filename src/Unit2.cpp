/*
 * Publishes a form of four labels, without handlers, described by Unit2.fmx.
 */
#include "Unit2.h"

#include "fmx/FormClasses.h"

TForm_Sizeable *Form_Sizeable = nullptr;

FMX_PUBLISH_FORM(TForm_Sizeable, "Unit2.fmx",
                 (FMX_FIELD(Label1), FMX_FIELD(Label2), FMX_FIELD(Label4), FMX_FIELD(Label5)), ());
