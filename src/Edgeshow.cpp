// Edgeshow: windows whose client-area edges are marked "Top", "Bottom",
// "Left" and "Right".
#include "fmx/Application.h"
#include "fmx/Program.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

using fmx::Application;

int main() {
    return fmx::RunProgram([] {
        Application->Initialize();
        Application->CreateForm<TMainForm>(MainForm);
        Application->CreateForm<TForm_Non_Sizeable>(Form_Non_Sizeable);
        Application->CreateForm<TForm_Sizeable>(Form_Sizeable);
        Application->Run();
    });
}
