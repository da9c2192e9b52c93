/*
 * Feeds form descriptions to Parse as text in memory and checks the tree of Object and Value that
 * comes back, or the EFormDescriptionError thrown instead. Accepted input is compared by name,
 * kind, text, number and source line, refused input by the file name, line and wording in the
 * message. Single values go through ReadValue, which wraps them in a small form. kMainForm serves
 * twice: read whole as an ordinary form, then cut short and overwritten with random bytes.
 */
#include "fmx/FormReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using fmx::EFormDescriptionError;
using fmx::description::Object;
using fmx::description::Parse;
using fmx::description::Value;
using Kind = fmx::description::Value::Kind;

const char kMainForm[] = R"(object MainForm: TMainForm
  Left = 0
  Top = 0
  Caption = 'MainForm'
  ClientHeight = 257
  ClientWidth = 613
  Position = DesktopCenter
  BorderIcons = [biSystemMenu]
  object Button1: TButton
    Position.X = 48.000000000000000000
    Position.Y = 112.000000000000000000
    Size.Width = 225.000000000000000000
    Size.Height = 22.000000000000000000
    Size.PlatformDefault = False
    TabOrder = 1
    Text = 'Show the sizeable form'
    OnClick = Button1Click
  end
  object Label1: TLabel
    Anchors = []
    Position.X = 256.000000000000000000
    Position.Y = -2.71828182845905
    TextSettings.HorzAlign = Center
    Text = 'Top'
    TabOrder = 6
  end
end
)";

// The value of the single property of a one-line form.
Value ReadValue(const std::string &value) {
    Object o = Parse("object F: TF\n  P = " + value + "\nend\n", "t.fmx");
    EXPECT_EQ(o.properties.size(), 1u);
    return o.properties.empty() ? Value{} : o.properties[0].value;
}

TEST(FormReader, ReadsExampleFormCompletely) {
    Object root = Parse(kMainForm, "Unit1.fmx");
    EXPECT_EQ(root.name, "MainForm");
    EXPECT_EQ(root.className, "TMainForm");
    EXPECT_EQ(root.line, 1);

    struct Expected {
        const char *name;
        Kind kind;
        const char *text;
        int line;
    };
    // Compares by position, so the order of the properties counts too. A size mismatch leaves the
    // lambda before an index can run past the list, but the test around it goes on.
    auto check = [](const Object &o, const std::vector<Expected> &want) {
        ASSERT_EQ(o.properties.size(), want.size()) << o.name;
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(o.properties[i].name, want[i].name);
            EXPECT_EQ(o.properties[i].value.kind, want[i].kind);
            EXPECT_EQ(o.properties[i].value.text, want[i].text);
            EXPECT_EQ(o.properties[i].line, want[i].line);
        }
    };
    check(root, {{"Left", Kind::Integer, "0", 2},
                 {"Top", Kind::Integer, "0", 3},
                 {"Caption", Kind::String, "MainForm", 4},
                 {"ClientHeight", Kind::Integer, "257", 5},
                 {"ClientWidth", Kind::Integer, "613", 6},
                 {"Position", Kind::Identifier, "DesktopCenter", 7},
                 {"BorderIcons", Kind::Set, "", 8}});
    EXPECT_EQ(root.properties[4].value.number, 613);
    EXPECT_EQ(root.properties[6].value.items, std::vector<std::string>{"biSystemMenu"});

    ASSERT_EQ(root.children.size(), 2u);
    const Object &button = root.children[0];
    const Object &label = root.children[1];
    EXPECT_EQ(button.name, "Button1");
    EXPECT_EQ(button.className, "TButton");
    EXPECT_EQ(button.line, 9);
    EXPECT_TRUE(button.children.empty());
    // A dotted name is kept whole as one property name. A real keeps its digits as written: the
    // text of Size.Width is 225.000000000000000000, its number 225.
    check(button, {{"Position.X", Kind::Real, "48.000000000000000000", 10},
                   {"Position.Y", Kind::Real, "112.000000000000000000", 11},
                   {"Size.Width", Kind::Real, "225.000000000000000000", 12},
                   {"Size.Height", Kind::Real, "22.000000000000000000", 13},
                   {"Size.PlatformDefault", Kind::Identifier, "False", 14},
                   {"TabOrder", Kind::Integer, "1", 15},
                   {"Text", Kind::String, "Show the sizeable form", 16},
                   {"OnClick", Kind::Identifier, "Button1Click", 17}});
    EXPECT_EQ(button.properties[2].value.number, 225);

    EXPECT_EQ(label.name, "Label1");
    EXPECT_EQ(label.className, "TLabel");
    EXPECT_EQ(label.line, 19);
    check(label, {{"Anchors", Kind::Set, "", 20},
                  {"Position.X", Kind::Real, "256.000000000000000000", 21},
                  {"Position.Y", Kind::Real, "-2.71828182845905", 22},
                  {"TextSettings.HorzAlign", Kind::Identifier, "Center", 23},
                  {"Text", Kind::String, "Top", 24},
                  {"TabOrder", Kind::Integer, "6", 25}});
    EXPECT_TRUE(label.properties[0].value.items.empty());
    EXPECT_DOUBLE_EQ(label.properties[2].value.number, -2.71828182845905);
}

TEST(FormReader, ValueKinds) {
    // For numbers and names, text is the stored spelling; number stays 0 for the kinds that are
    // not numeric, and the names in a set go to items, leaving its text empty.
    struct Case {
        const char *stored;
        Kind kind;
        const char *text;
        double number;
        std::vector<std::string> items;
    };
    // A point or an exponent makes a number Real, so 2e-3 is Real without a point, while a sign
    // leaves +7 an Integer with the plus kept in its text.
    const Case cases[] = {
        {"0", Kind::Integer, "0", 0, {}},
        {"-12", Kind::Integer, "-12", -12, {}},
        {"+7", Kind::Integer, "+7", 7, {}},
        {"48.000000000000000000", Kind::Real, "48.000000000000000000", 48, {}},
        {"-2.71828182845905", Kind::Real, "-2.71828182845905", -2.71828182845905, {}},
        {"1.5E+2", Kind::Real, "1.5E+2", 150, {}},
        {"2e-3", Kind::Real, "2e-3", 0.002, {}},
        {"False", Kind::Identifier, "False", 0, {}},
        {"_x9", Kind::Identifier, "_x9", 0, {}},
        {"Form2.PopupMenu1", Kind::Identifier, "Form2.PopupMenu1", 0, {}},
        {"'Top'", Kind::String, "Top", 0, {}},
        {"''", Kind::String, "", 0, {}},
        {"[]", Kind::Set, "", 0, {}},
        {"[ ]", Kind::Set, "", 0, {}},
        {"[akRight]", Kind::Set, "", 0, {"akRight"}},
        {"[akLeft, akTop,akBottom ]", Kind::Set, "", 0, {"akLeft", "akTop", "akBottom"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Value v = ReadValue(c.stored);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.text, c.text);
        EXPECT_DOUBLE_EQ(v.number, c.number);
        EXPECT_EQ(v.items, c.items);
    }
}

TEST(FormReader, Strings) {
    // Quoted pieces and # codes that touch form one string; pieces set apart by blanks or line
    // breaks are joined with '+'. A doubled quote inside quotes gives one quote, and #$41 is
    // hexadecimal for 65, an A. The surrogate pair is 0xD83D and 0xDE00: 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600, the same character as #128512.
    const std::pair<const char *, const char *> cases[] = {
        {"'It''s'", "It's"},
        {"''''", "'"},
        {"'a'#39'b'", "a'b"},
        {"#9", "\t"},
        {"#72#105", "Hi"},
        {"#$41'b'", "Ab"},
        {"'x'#233", "x\xC3\xA9"},                // U+00E9, two bytes
        {"#8364", "\xE2\x82\xAC"},              // U+20AC, three bytes
        {"#65533", "\xEF\xBF\xBD"},             // U+FFFD
        {"#128512", "\xF0\x9F\x98\x80"},        // U+1F600, four bytes
        {"#1114111", "\xF4\x8F\xBF\xBF"},       // U+10FFFF, the last one
        {"#55357#56832", "\xF0\x9F\x98\x80"},   // the same as a UTF-16 pair
        {"'\xC3\xA9t\xC3\xA9'", "\xC3\xA9t\xC3\xA9"},  // UTF-8 kept as-is
        {"'abc' +\n   'def'", "abcdef"},
        {"'a' +\n\n  #39 +   'b'+'c'", "a'bc"},
    };
    for (const auto &[stored, want] : cases) {
        SCOPED_TRACE(stored);
        Value v = ReadValue(stored);
        EXPECT_EQ(v.kind, Kind::String);
        EXPECT_EQ(v.text, want);
    }

    // Lines after a continued string are still counted.
    Object o = Parse("object F: TF\n  A = 'x' +\n 'y' +\n 'z'\n  B = 1\nend", "t.fmx");
    ASSERT_EQ(o.properties.size(), 2u);
    EXPECT_EQ(o.properties[0].line, 2);
    EXPECT_EQ(o.properties[1].line, 5);
}

TEST(FormReader, LayoutIsFree) {
    // Mixed-case keywords, free indentation, blank lines, CRLF line ends, a
    // byte order mark, no space around ':', and interleaved items.
    const char text[] =
        "\xEF\xBB\xBF\r\n"
        "OBJECT Root :TRoot\r\n"
        "A = 1\r\n"
        "\r\n"
        "      Object C1:TC\r\n"
        "  END\r\n"
        "\tB = 'b'\r\n"
        "  object C2 : TC\r\n"
        "    object G: TG\r\n"
        "    eNd\r\n"
        "  end\r\n"
        "  C = x\r\n"
        "End\r\n"
        "\r\n";
    Object o = Parse(text, "t.fmx");
    EXPECT_EQ(o.name, "Root");
    EXPECT_EQ(o.className, "TRoot");
    EXPECT_EQ(o.line, 2);
    // The properties stand between the child objects in the text, yet come back as a list of their
    // own, in source order.
    ASSERT_EQ(o.properties.size(), 3u);
    EXPECT_EQ(o.properties[0].name, "A");
    EXPECT_EQ(o.properties[1].name, "B");
    EXPECT_EQ(o.properties[1].value.text, "b");
    EXPECT_EQ(o.properties[1].line, 7);
    EXPECT_EQ(o.properties[2].name, "C");
    ASSERT_EQ(o.children.size(), 2u);
    EXPECT_EQ(o.children[0].name, "C1");
    EXPECT_EQ(o.children[0].line, 5);
    EXPECT_EQ(o.children[1].name, "C2");
    ASSERT_EQ(o.children[1].children.size(), 1u);
    EXPECT_EQ(o.children[1].children[0].name, "G");
    EXPECT_EQ(o.children[1].children[0].line, 9);
}

// Builds a chain in which each object holds the next one, with all headers before the first 'end'.
// The nth header is therefore on line n, which NestingLimit relies on.
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "object O" + std::to_string(i) + ": T\n";
    for (int i = 0; i < depth; ++i) s += "end\n";
    return s;
}

TEST(FormReader, NestingLimit) {
    // The root counts as a level, so 64 objects in all are the deepest chain accepted.
    EXPECT_NO_THROW(Parse(Nested(64), "t.fmx"));
    // A hostile depth must be refused, not overflow the stack.
    for (int depth : {65, 100000}) {
        try {
            Parse(Nested(depth), "t.fmx");
            ADD_FAILURE() << depth << " levels accepted";
        } catch (const EFormDescriptionError &e) {
            EXPECT_STREQ(e.what(), "t.fmx(65): objects nested too deeply");
        }
    }
}

TEST(FormReader, BadInputs) {
    struct Case {
        std::string text;
        int line;
        const char *fault;
    };
    const Case cases[] = {
        {"", 1, "empty"},
        {"  \n\n \t\n", 1, "empty"},
        {"form F: TF\nend", 1, "expected 'object'"},
        {"\x01\xFF\xFE", 1, "expected 'object'"},
        {"object : TF\nend", 1, "expected an object name"},
        {"object F TF\nend", 1, "expected ':' after object name 'F'"},
        {"object F:\nend", 1, "expected a class name"},
        {"object F: TF junk\nend", 1, "unexpected text after the class name"},
        {"object F: TF\n  Caption 'x'\nend", 2, "expected '=' after property name 'Caption'"},
        {"object F: TF\n  Caption =\nend", 2, "missing value for property 'Caption'"},
        {"object F: TF\n  Caption = @\nend", 2, "expected a value for property 'Caption'"},
        {"object F: TF\n  = 1\nend", 2, "expected a property, 'object' or 'end'"},
        {"object F: TF\n  Position. = 1\nend", 2, "malformed name 'Position.'"},
        {"object F: TF\n  Caption = 'abc\nend", 2, "unterminated string"},
        {"object F: TF\n  Caption = 'abc", 2, "unterminated string"},
        {"object F: TF\n  Caption = 'a' +\nend", 3, "expected a string after '+'"},
        {"object F: TF\n  Caption = 'a' +", 2, "expected a string after '+'"},
        {"object F: TF\n  Caption = 'a' 'b'\nend", 2, "unexpected text after the value"},
        {"object F: TF\n  Caption = #\nend", 2, "expected a character code after '#'"},
        {"object F: TF\n  Caption = #1114112\nend", 2, "invalid character code '#1114112'"},
        {"object F: TF\n  Caption = #99999999999999999999\nend", 2, "invalid character code"},
        {"object F: TF\n  Caption = #55357'x'\nend", 2, "invalid character code '#55357'"},
        {"object F: TF\n  Caption = #56832\nend", 2, "invalid character code '#56832'"},
        {"object F: TF\n  X = 1.2.3\nend", 2, "malformed number '1.2.3'"},
        {"object F: TF\n  X = 12abc\nend", 2, "malformed number '12abc'"},
        {"object F: TF\n  X = 1.\nend", 2, "malformed number '1.'"},
        {"object F: TF\n  X = .5\nend", 2, "malformed number '.5'"},
        {"object F: TF\n  X = -\nend", 2, "malformed number '-'"},
        {"object F: TF\n  X = 1e\nend", 2, "malformed number '1e'"},
        {"object F: TF\n  X = 1e999\nend", 2, "number out of range '1e999'"},
        {"object F: TF\n  X = 1 2\nend", 2, "unexpected text after the value"},
        {"object F: TF\n  X = True False\nend", 2, "unexpected text after the value"},
        {"object F: TF\n  A = [akLeft\nend", 2, "unterminated set"},
        {"object F: TF\n  A = [akLeft,\nend", 2, "unterminated set"},
        {"object F: TF\n  A = [", 2, "unterminated set"},
        {"object F: TF\n  A = [akLeft akTop]\nend", 2, "expected ',' or ']' in the set"},
        {"object F: TF\n  A = [akLeft, 3]\nend", 2, "expected a name in the set"},
        {"object F: TF\n  A = [a] b\nend", 2, "unexpected text after the value"},
        {"object F: TF\n  A = 1", 1, "missing 'end' for object 'F'"},
        {"object F: TF\n  object B: TB\n  A = 1\n", 2, "missing 'end' for object 'B'"},
        {"object F: TF\nend x", 2, "unexpected text after 'end'"},
        {"object F: TF\nend\nend", 3, "text after the final 'end'"},
        {"object F: TF\nend\nobject G: TG\nend", 3, "text after the final 'end'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        try {
            Parse(c.text, "Unit1.fmx");
            ADD_FAILURE() << "accepted";
        } catch (const EFormDescriptionError &e) {
            // File name and line must match exactly, while the fault may stand anywhere in the
            // message. substr stops at the end of a short message, so that case fails the
            // comparison and does not throw.
            std::string msg = e.what();
            std::string prefix = "Unit1.fmx(" + std::to_string(c.line) + "): ";
            EXPECT_EQ(msg.substr(0, prefix.size()), prefix) << msg;
            EXPECT_NE(msg.find(c.fault), std::string::npos) << msg;
        }
    }
}

// Damaged descriptions fail with the library's error: never another
// exception, a crash or a hang (build with the sanitizers to see more).
TEST(FormReader, DamagedInputFailsCleanly) {
    const std::string good = kMainForm;
    // After random damage both Read and Refused are acceptable; Other means an exception of the
    // wrong type came out.
    enum Outcome { Read, Refused, Other };
    auto attempt = [](const std::string &text) {
        try {
            Parse(text, "t.fmx");
            return Read;
        } catch (const EFormDescriptionError &) {
            return Refused;
        } catch (...) {
            return Other;
        }
    };
    // Every cut before the final "end" is complete lacks an 'end'.
    for (size_t n = 0; n + 1 < good.size(); ++n) {
        // The last cut ends in 'en'. One byte more would complete the closing 'end', which is
        // valid without its newline.
        EXPECT_EQ(attempt(good.substr(0, n)), Refused) << n;
    }
    // The fixed seed gives the same 2000 damaged texts on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string text = good;
        for (int k = 0; k < 4; ++k) {
            text[rng() % text.size()] = static_cast<char>(rng() % 256);
        }
        // Refused is not demanded, because some damage leaves a valid form: another digit in 'Left
        // = 0' still reads. Positions may repeat, so a round changes four bytes at most.
        EXPECT_NE(attempt(text), Other) << testing::PrintToString(text);
    }
}

}  // namespace
