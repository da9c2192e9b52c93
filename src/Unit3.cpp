/*
 * Binds four label fields to Unit3.fmx and publishes no handlers.
 */
#include "Unit3.h"

#include "fmx/FormClasses.h"

TForm_Non_Sizeable *Form_Non_Sizeable = nullptr;

FMX_PUBLISH_FORM(TForm_Non_Sizeable, "Unit3.fmx",
                 (FMX_FIELD(Label1), FMX_FIELD(Label2), FMX_FIELD(Label4), FMX_FIELD(Label5)), ());
