#include "fmx/NativeEvents.h"

#include "fmx/Application.h"
#include "fmx/Controls.h"
#include "fmx/Forms.h"

namespace fmx {

namespace {
template <class Body>
void Dispatch(TObject *sender, Body body) {
    try {
        body();
    } catch (...) {
        if (Application) {
            try {
                Application->HandleException(sender);
            } catch (...) {
            }
        }
    }
}

void OnCloseRequest(void *data) {
    auto *form = static_cast<TCommonCustomForm *>(data);
    Dispatch(form, [form] { form->Close(); });
}
void OnClientResized(void *data, int width, int height) {
    auto *form = static_cast<TCommonCustomForm *>(data);
    Dispatch(form, [=] { form->ClientResized(width, height); });
}
void OnClicked(void *data) {
    auto *control = static_cast<TControl *>(data);
    Dispatch(control, [control] { control->Click(); });
}
int OnKeyPressed(void *data, int key, unsigned modifiers) {
    auto *form = static_cast<TCommonCustomForm *>(data);
    bool used = false;
    Dispatch(form, [&] { used = form->KeyDown(key, modifiers); });
    return used;
}
void OnFocusChanged(void *data, void *controlData) {
    auto *form = static_cast<TCommonCustomForm *>(data);
    form->FocusChanged(static_cast<TControl *>(controlData));
}

const FmuxCallbacks callbacks{OnCloseRequest, OnClientResized, OnClicked, OnKeyPressed, OnFocusChanged};
}  // namespace

const FmuxCallbacks &NativeCallbacks() { return callbacks; }

}  // namespace fmx
