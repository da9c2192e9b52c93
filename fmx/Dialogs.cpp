#include "fmx/Dialogs.h"

#include "fmx/Forms.h"
#include "fmx/Log.h"
#include "fmx/Modality.h"
#include "fmx/Native.h"

namespace fmx {

namespace {
FmuxWindow *OwnerWindow() {
    const ModalWindow *owner = DialogOwner();
    return owner ? owner->Handle() : nullptr;
}

// A dialog or box that cannot be shown counts as dismissed, and says why on
// the platform's log: the program goes on without it.
FmuxResult ShownOrLogged(FmuxResult result, std::string_view what) {
    try {
        Check(result, what);
        return result;
    } catch (const EPlatformError &e) {
        LogLine(e.Message());
        return FMUX_CANCEL;
    }
}

void MessageBox(int kind, const String &title, const String &text) {
    ModalGuard guard;
    (void)ShownOrLogged(Native().message_box(OwnerWindow(), kind, title.c_str(), text.data(), text.size()),
                        "A message box could not be shown");
}
}  // namespace

// "Text|*.txt|All|*" is cut at its three bars into four parts, which make two filters;
// "Text|*.txt|All" leaves three parts and is refused.
std::optional<std::vector<TFileFilter>> ParseFilter(const String &filter) {
    std::vector<TFileFilter> filters;
    if (filter.empty()) return filters;
    std::vector<String> parts;
    std::size_t start = 0;
    for (std::size_t bar; (bar = filter.find('|', start)) != String::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    // The last part has no bar after it. "Text|" therefore yields an empty second part, which
    // passes the even count but fails the pattern check.
    parts.push_back(filter.substr(start));
    if (parts.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        if (parts[i + 1].find_first_not_of(" ;") == String::npos) return std::nullopt;
        filters.push_back({parts[i], parts[i + 1]});
    }
    return filters;
}

bool TOpenDialog::Execute() {
    const auto filters = ParseFilter(Filter);
    if (!filters) throw Exception("The filter '" + Filter + "' is not a list of names and patterns");
    std::vector<FmuxFileFilter> nativeFilters;
    for (const TFileFilter &f : *filters) nativeFilters.push_back({f.Name.c_str(), f.Patterns.c_str()});
    FmuxOpenOptions options{};
    options.title = Title.c_str();
    options.initial_dir = InitialDir.c_str();
    options.filters = nativeFilters.data();
    options.filter_count = static_cast<int>(nativeFilters.size());
    // FilterIndex counts from 1; out of range means the first.
    options.filter_index = FilterIndex >= 1 && FilterIndex <= options.filter_count ? FilterIndex - 1 : 0;
    options.show_hidden = (Options & OptionBit(TOpenOption::ofForceShowHidden)) != 0;

    NativeString path;
    FmuxResult result;
    {
        ModalGuard guard;
        result = ShownOrLogged(Native().open_file_dialog(OwnerWindow(), &options, path.Data(), path.Length()),
                               "The open-file dialog could not be shown");
    }
    if (result != FMUX_OK) return false;
    // Only a path can be the file's name.
    if (!path) {
        LogLine("The chosen file is not a local file and is not shown");
        return false;
    }
    FileName = path.View();
    return true;
}

void ShowMessage(const String &text) { MessageBox(FMUX_MESSAGE_INFO, "", text); }

int TDialogService::MessageDialog(const String &message, TMsgDlgType type, std::initializer_list<TMsgDlgBtn>,
                                  TMsgDlgBtn, int) {
    const bool error = type == TMsgDlgType::mtError;
    MessageBox(error ? FMUX_MESSAGE_ERROR : FMUX_MESSAGE_INFO, error ? "Error" : "", message);
    return mrOk;
}

}  // namespace fmx
