#include "fmx/StyleBook.h"

namespace fmx {

std::string StyleBookName(const char *sessionDesktop) {
    std::string value = sessionDesktop ? sessionDesktop : "";
    for (char &c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "ubuntu" ? "ubuntustyle" : "gnomestyle";
}

}  // namespace fmx
