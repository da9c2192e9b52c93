// Reader of form descriptions: the text format of forms/*.fmx.
//
//   object MainForm: TMainForm
//     Caption = 'MainForm'
//     ClientHeight = 257
//     object Label1: TLabel
//       Anchors = []
//       Position.Y = -1.21833336353302
//       Text = 'Top'
//     end
//   end
//
// The reader only builds the tree; the form loader gives it meaning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fmx/System.h"

namespace fmx::description {

struct Value {
    enum class Kind { Integer, Real, String, Identifier, Set };
    Kind kind = Kind::Integer;
    std::string text;                // as stored for numbers; contents for strings; the name for identifiers
    double number = 0;               // Integer and Real
    std::vector<std::string> items;  // Set members, in stored order
};

struct Property {
    std::string name;  // dotted names kept whole: "Position.X"
    Value value;
    int line = 0;
};

struct Object {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<Property> properties;  // in stored order
    std::vector<Object> children;      // in stored order
};

// Reads one description holding exactly one root object. sourceName names the
// description in messages. Throws EFormDescriptionError as FailAt does.
Object Parse(std::string_view text, std::string_view sourceName);

// A fault of a description, for its reader and its loader alike: throws
// EFormDescriptionError "<sourceName>(<line>): <fault>".
[[noreturn]] void FailAt(std::string_view sourceName, int line, std::string_view fault);

}  // namespace fmx::description
