// The system's dialogs: open-file dialog and message boxes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "fmx/Classes.h"

namespace fmx {

enum class TOpenOption : std::uint32_t {
    ofReadOnly = 1u << 0, ofOverwritePrompt = 1u << 1, ofHideReadOnly = 1u << 2, ofNoChangeDir = 1u << 3,
    ofShowHelp = 1u << 4, ofNoValidate = 1u << 5, ofAllowMultiSelect = 1u << 6, ofExtensionDifferent = 1u << 7,
    ofPathMustExist = 1u << 8, ofFileMustExist = 1u << 9, ofCreatePrompt = 1u << 10, ofShareAware = 1u << 11,
    ofNoReadOnlyReturn = 1u << 12, ofNoTestFileCreate = 1u << 13, ofNoNetworkButton = 1u << 14,
    ofNoLongNames = 1u << 15, ofOldStyleDialog = 1u << 16, ofNoDereferenceLinks = 1u << 17,
    ofEnableIncludeNotify = 1u << 18, ofEnableSizing = 1u << 19, ofDontAddToRecent = 1u << 20,
    ofForceShowHidden = 1u << 21
};
using TOpenOptions = std::uint32_t;
constexpr TOpenOptions OptionBit(TOpenOption o) { return static_cast<TOpenOptions>(o); }

// One entry of a dialog's file-type list.
struct TFileFilter {
    String Name;
    String Patterns;  // separated by ';'
    bool operator==(const TFileFilter &) const = default;
};
// A Filter value, "name|patterns|name|patterns...", as a list; nullopt when
// a name has no patterns. An empty value is an empty list.
std::optional<std::vector<TFileFilter>> ParseFilter(const String &filter);

class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    TOpenOptions Options = OptionBit(TOpenOption::ofHideReadOnly) | OptionBit(TOpenOption::ofEnableSizing);
    std::uint32_t OptionsEx = 0;
    String Filter;
    int FilterIndex = 1;
    String InitialDir;
    String Title;
    String DefaultExt;
    // After a confirmed Execute: the chosen file's absolute path, in the
    // file system's bytes.
    String FileName;

    // Shows the dialog modally; true when the user confirmed a file. A
    // dialog that cannot be shown counts as cancelled, and so does a chosen
    // file that is not a local file: each says so on the platform's log.
    bool Execute();
};

// A modal information box with the text, shown literally, and an OK button.
void ShowMessage(const String &text);

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };

struct TDialogService {
    // A modal message box; only the single-OK form exists here. Returns the
    // modal result of the button pressed.
    static int MessageDialog(const String &message, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
                             TMsgDlgBtn defaultButton, int helpContext);
};

}  // namespace fmx
