#include "fmx/Application.h"

#include "fmx/Dialogs.h"
#include "fmx/ErrorText.h"

namespace fmx {

TApplication *Application = nullptr;

TApplication::TApplication(TComponent *owner) : TComponent(owner) {}

void TApplication::Initialize() {
    if (InitProc) InitProc();
}

std::vector<TCommonCustomForm *> TApplication::Forms() const {
    std::vector<TCommonCustomForm *> forms;
    for (TComponent *component : Components())
        if (auto *form = dynamic_cast<TCommonCustomForm *>(component)) forms.push_back(form);
    return forms;
}

TCommonCustomForm *TApplication::MainForm() const { return dynamic_cast<TCommonCustomForm *>(MainWindow()); }

void TApplication::Run() {
    for (auto &create : registrations_) create();
    registrations_.clear();
    if (TCommonCustomForm *main = MainForm()) main->Show();
    running_ = true;
    RunLoopUntil([this] { return terminated_; });
    running_ = false;
    SetMainLoopEnding(false);
}

void TApplication::Terminate() {
    terminated_ = true;
    // Inside a nested loop the main loop ends once control is back in it.
    if (running_) SetMainLoopEnding(true);
}

void TApplication::HandleException(TObject *) {
    try {
        throw;
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception &e) {
    TDialogService::MessageDialog(ErrorBoxText(e), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, 0);
}

}  // namespace fmx
