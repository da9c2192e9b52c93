// The fixed-size demonstration window.
#pragma once

#include "fmx/Forms.h"

// The label pointers start null; Unit3.cpp publishes them by name, so both must be renamed
// together.
class TForm_Non_Sizeable : public fmx::TForm {
public:
    using fmx::TForm::TForm;

    fmx::TLabel *Label1 = nullptr;
    fmx::TLabel *Label2 = nullptr;
    fmx::TLabel *Label4 = nullptr;
    fmx::TLabel *Label5 = nullptr;
};

extern TForm_Non_Sizeable *Form_Non_Sizeable;
