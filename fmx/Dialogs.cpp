#include "fmx/Dialogs.h"

#include "fmx/Forms.h"
#include "fmx/Platform.h"

namespace fmx {

namespace {
FmuxWindow *OwnerWindow() {
    TCommonCustomForm *owner = Application ? Application->DialogOwner() : nullptr;
    return owner ? owner->Handle() : nullptr;
}

void MessageBox(int kind, const String &title, const String &text) {
    TApplication::ModalScope scope(*Application);
    Native().message_box(OwnerWindow(), kind, title.c_str(), text.data(), text.size());
}
}  // namespace

bool TOpenDialog::Execute() {
    char *path = nullptr;
    std::size_t length = 0;
    int result;
    {
        TApplication::ModalScope scope(*Application);
        result = Native().open_file_dialog(OwnerWindow(), Title.c_str(), &path, &length);
    }
    // A dialog that cannot be shown counts as cancelled.
    const bool confirmed = result == FMUX_DIALOG_CONFIRMED && path;
    if (confirmed) FileName.assign(path, length);
    if (path) Native().free_string(path);
    return confirmed;
}

void ShowMessage(const String &text) { MessageBox(FMUX_MESSAGE_INFO, "", text); }

int TDialogService::MessageDialog(const String &message, TMsgDlgType type, std::initializer_list<TMsgDlgBtn>,
                                  TMsgDlgBtn, int) {
    const bool error = type == TMsgDlgType::mtError;
    MessageBox(error ? FMUX_MESSAGE_ERROR : FMUX_MESSAGE_INFO, error ? "Error" : "", message);
    return mrOk;
}

}  // namespace fmx
