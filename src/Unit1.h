// The main window.
#pragma once

#include "fmx/Dialogs.h"
#include "fmx/Forms.h"

// The member pointers start null, and Unit1.cpp lists them and the three handlers by name when it
// publishes the form, so renaming one means changing that list too.
class TMainForm : public fmx::TForm {
public:
    using fmx::TForm::TForm;

    fmx::TButton *Button1 = nullptr;
    fmx::TButton *Button2 = nullptr;
    fmx::TLabel *Label1 = nullptr;
    fmx::TLabel *Label2 = nullptr;
    fmx::TLabel *Label5 = nullptr;
    fmx::TLabel *Label4 = nullptr;
    fmx::TButton *Button_Open = nullptr;
    fmx::TOpenDialog *OpenDialog = nullptr;

    void Button1Click(fmx::TObject *Sender);
    void Button2Click(fmx::TObject *Sender);
    void Button_OpenClick(fmx::TObject *Sender);
};

extern TMainForm *MainForm;
