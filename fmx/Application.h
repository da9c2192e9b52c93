// The application object: the forms registered with it, made when its loop
// is about to start and owned until its end; the main event loop; the
// default handling of exceptions.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "fmx/Classes.h"
#include "fmx/FormClasses.h"
#include "fmx/FormLoader.h"
#include "fmx/Forms.h"
#include "fmx/Modality.h"

namespace fmx {

class TApplication : public TComponent, public FormHost {
public:
    explicit TApplication(TComponent *owner);

    // Runs the optional initialisation hook.
    void Initialize();
    static inline void (*InitProc)() = nullptr;

    // Registers a form class; Run creates it and stores it in `reference`.
    template <class Form>
    void CreateForm(Form *&reference) {
        registrations_.push_back([this, &reference] {
            auto form = std::make_unique<Form>(this);
            LoadForm(*form, FindFormClass(typeid(Form)));
            // The main form's native window at once: it is shown as soon as
            // the forms exist, and owns the others' windows. Every other
            // form's comes at its first showing: a start pays only for the
            // window it shows.
            if (!MainForm()) {
                form->CreateHandle();
                SetMainWindow(form.get());
            }
            reference = form.release();
        });
    }

    // Creates the registered forms in order, shows the main form and runs
    // the event loop until Terminate.
    void Run();
    void Terminate() override;
    bool Terminated() const { return terminated_; }

    // Default handling of an exception raised while the loop runs: EAbort
    // is dropped, anything else shown in an error box.
    void HandleException(TObject *sender);
    void ShowException(const std::exception &e);

    // The form registered first (Modality's main window).
    TCommonCustomForm *MainForm() const;
    std::vector<TCommonCustomForm *> Forms() const;

private:
    std::vector<std::function<void()>> registrations_;
    bool running_ = false;
    bool terminated_ = false;
};

extern TApplication *Application;

}  // namespace fmx
