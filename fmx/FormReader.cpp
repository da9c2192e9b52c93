#include "fmx/FormReader.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

namespace fmx::description {

namespace {

// Bounds the recursion, so a hostile description cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// These tests take an int so that Peek's -1 fits and matches none of them. Only ASCII letters
// count, so a byte of a multi-byte UTF-8 character ends a name.
bool IsIdentStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(int c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Folds ASCII letters only and ignores the locale; the keywords are matched this way, so "END"
// closes an object as "end" does.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Does not check cp: ReadString has refused surrogates and codes above 0x10FFFF before it calls
// this.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, 0x20AC gives E2 82 AC: the top 4 bits are 2, the middle 6 are 0x02 and the
        // low 6 are 0x2C.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// sign? digits ('.' digits)? ([eE] sign? digits)?  -> 0 bad, 1 integer, 2 real
int ClassifyNumber(std::string_view t) {
    size_t i = 0;
    // Moves the shared index i and demands at least one digit, which is why "5.", ".5" and "1e"
    // are all bad.
    auto digits = [&] {
        size_t start = i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        return i > start;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return 0;
    bool real = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return 0;
        real = true;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return 0;
        real = true;
    }
    // Leftover characters make the whole text bad: "1.2.3" stops at the second '.', with i at 3 of
    // 5.
    if (i != t.size()) return 0;
    return real ? 2 : 1;
}

class Reader {
public:
    Reader(std::string_view text, std::string_view sourceName) : s_(text), source_(sourceName) {
        // An editor may have saved the file with a byte order mark.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    Object ReadDescription() {
        SkipBlank();
        if (AtEnd()) Fail(1, "the form description is empty");
        int line = line_;
        std::string word = ReadName(true);
        if (!EqualsNoCase(word, "object")) Fail(line, "expected 'object'");
        // The root counts as depth 1, so 64 levels pass and the 65th is refused.
        Object root = ReadObject(line, 1);
        SkipBlank();
        if (!AtEnd()) Fail(line_, "text after the final 'end'");
        return root;
    }

private:
    [[noreturn]] void Fail(int line, const std::string &fault) const { FailAt(source_, line, fault); }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // -1 past the end, so NUL bytes in the text stay ordinary characters.
    int Peek(size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? static_cast<unsigned char>(s_[pos_ + ahead]) : -1;
    }

    // Treating '\r' as a space lets files with CRLF line ends read like those with LF. '\n' is
    // left in place, because a line end closes a property.
    void SkipSpaces() {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r') ++pos_;
    }
    // The one place that steps over '\n', and so the one place that counts lines; a reader that
    // skipped a newline by itself would put later messages on the wrong line.
    void SkipBlank() {
        for (;;) {
            SkipSpaces();
            if (Peek() != '\n') return;
            ++pos_;
            ++line_;
        }
    }
    bool AtLineEnd() {
        SkipSpaces();
        return AtEnd() || Peek() == '\n';
    }
    void ExpectLineEnd(const char *fault) {
        if (!AtLineEnd()) Fail(line_, fault);
    }

    // An identifier, or with dotted a run of them joined by '.'; empty when
    // no identifier starts here.
    std::string ReadName(bool dotted) {
        size_t start = pos_;
        if (!IsIdentStart(Peek())) return {};
        for (;;) {
            while (IsIdentChar(Peek())) ++pos_;
            if (!dotted || Peek() != '.') break;
            ++pos_;
            // A dot must lead to another identifier, so "Position." and "A..B" fail here, with the
            // dot included in the reported name.
            if (!IsIdentStart(Peek())) {
                Fail(line_, "malformed name '" + std::string(s_.substr(start, pos_ - start)) + "'");
            }
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    // Called with the keyword 'object' read; reads up to and including 'end'.
    Object ReadObject(int line, int depth) {
        // Checked before anything of this object is read, so the recursion stops at the limit
        // whatever follows.
        if (depth > kMaxDepth) Fail(line, "objects nested too deeply");
        Object obj;
        // Keeps the line of the 'object' keyword: a missing 'end' is noticed only at the end of
        // the text, where line_ says little about which object is open.
        obj.line = line;
        SkipSpaces();
        obj.name = ReadName(false);
        if (obj.name.empty()) Fail(line_, "expected an object name after 'object'");
        SkipSpaces();
        if (Peek() != ':') Fail(line_, "expected ':' after object name '" + obj.name + "'");
        ++pos_;
        SkipSpaces();
        obj.className = ReadName(false);
        if (obj.className.empty()) Fail(line_, "expected a class name after ':'");
        ExpectLineEnd("unexpected text after the class name");

        for (;;) {
            SkipBlank();
            if (AtEnd()) Fail(obj.line, "missing 'end' for object '" + obj.name + "'");
            int itemLine = line_;
            // Read with dots, so a keyword must be the whole word: "end.x" is a property name,
            // while no property can be called "end" or "object" in any case.
            std::string word = ReadName(true);
            if (word.empty()) Fail(itemLine, "expected a property, 'object' or 'end'");
            if (EqualsNoCase(word, "end")) {
                ExpectLineEnd("unexpected text after 'end'");
                return obj;
            }
            if (EqualsNoCase(word, "object")) {
                // The nested call consumes the child's own 'end' and checks the rest of that line,
                // so the loop goes on with the next item of this object.
                obj.children.push_back(ReadObject(itemLine, depth + 1));
                continue;
            }
            Property prop;
            prop.name = std::move(word);
            prop.line = itemLine;
            SkipSpaces();
            if (Peek() != '=') Fail(line_, "expected '=' after property name '" + prop.name + "'");
            ++pos_;
            SkipSpaces();
            prop.value = ReadValue(prop.name);
            ExpectLineEnd("unexpected text after the value");
            // Repeated names are all kept, in stored order; nothing here looks for duplicates.
            obj.properties.push_back(std::move(prop));
        }
    }

    Value ReadValue(const std::string &propName) {
        int c = Peek();
        if (c == '\'' || c == '#') return ReadString();
        if (c == '[') return ReadSet();
        // A leading '.' starts no valid number, but sending it to ReadNumber gets ".5" reported
        // whole as malformed.
        if (IsDigit(c) || c == '-' || c == '+' || c == '.') return ReadNumber();
        if (IsIdentStart(c)) {
            Value v;
            v.kind = Value::Kind::Identifier;
            // Words such as True are not interpreted; they stay names, dotted or not.
            v.text = ReadName(true);
            return v;
        }
        if (c == -1 || c == '\n') Fail(line_, "missing value for property '" + propName + "'");
        Fail(line_, "expected a value for property '" + propName + "'");
    }

    Value ReadNumber() {
        size_t start = pos_;
        if (Peek() == '-' || Peek() == '+') ++pos_;
        // Take the whole run, so "1.2.3" is reported as one malformed number
        // rather than "1.2" followed by stray text.
        for (;;) {
            int c = Peek();
            if (IsIdentChar(c) || c == '.') {
                // A sign belongs to the run only right after 'e' or 'E': "1e-5" is taken whole,
                // while "1-5" stops after the 1 and fails ReadObject's line end check.
                ++pos_;
            } else if ((c == '+' || c == '-') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')) {
                ++pos_;
            } else {
                break;
            }
        }
        std::string_view t = s_.substr(start, pos_ - start);
        int kind = ClassifyNumber(t);
        if (kind == 0) Fail(line_, "malformed number '" + std::string(t) + "'");
        Value v;
        v.kind = kind == 1 ? Value::Kind::Integer : Value::Kind::Real;
        // Keeps the spelling, '+' included, since number is a double and cannot hold every large
        // integer exactly.
        v.text = std::string(t);
        // from_chars takes no '+' sign; it is locale-independent, unlike strtod.
        std::string_view digits = t[0] == '+' ? t.substr(1) : t;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.number);
        // The form is already known to be good, so a failure here means the size: "1e999" does not
        // fit a double.
        if (ec != std::errc() || end != digits.data() + digits.size()) {
            Fail(line_, "number out of range '" + v.text + "'");
        }
        return v;
    }

    // #nnn (or #$hhhh): returns the code, which the caller validates.
    uint32_t ReadCharCode(std::string &spelled) {
        // From here the code's source text goes into spelled, so a message can quote it as it was
        // written.
        size_t start = pos_;
        ++pos_;  // '#'
        bool hex = Peek() == '$';
        if (hex) ++pos_;
        // Cannot overflow: the largest value still multiplied is 0x10FFFF, and times 16 plus 15
        // that is 0x10FFFFF, well within 32 bits.
        uint32_t code = 0;
        bool any = false;
        while (hex ? IsHexDigit(Peek()) : IsDigit(Peek())) {
            int c = Peek();
            // Setting bit 0x20 turns 'A' to 'F' into lower case, so both 'B' and 'b' give 11.
            uint32_t d = IsDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            // Saturate: anything past the Unicode range is rejected anyway.
            code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + d;
            any = true;
            ++pos_;
        }
        spelled = std::string(s_.substr(start, pos_ - start));
        if (!any) Fail(line_, "expected a character code after '#'");
        return code;
    }

    // Entered on a quote or '#'. Quoted parts and codes that touch are joined without an operator:
    // 'a'#10'b' gives three characters.
    Value ReadString() {
        Value v;
        v.kind = Value::Kind::String;
        for (;;) {
            int c = Peek();
            if (c == '\'') {
                int startLine = line_;
                ++pos_;
                for (;;) {
                    int d = Peek();
                    if (d == -1 || d == '\n') Fail(startLine, "unterminated string");
                    ++pos_;
                    if (d == '\'') {
                        // A doubled quote stands for one: after the first, a second is skipped and
                        // one is appended, so 'It''s' reads as It's.
                        if (Peek() != '\'') break;
                        ++pos_;
                    }
                    v.text += static_cast<char>(d);
                }
            } else if (c == '#') {
                std::string spelled;
                uint32_t code = ReadCharCode(spelled);
                if (code >= 0xD800 && code <= 0xDBFF && Peek() == '#') {
                    // Text written as UTF-16 code units stores characters past
                    // U+FFFF as a pair of codes: join them.
                    size_t save = pos_;
                    std::string low;
                    uint32_t next = ReadCharCode(low);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        // For example, #55357#56832 is D83D and DE00: 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
                    } else {
                        pos_ = save;
                    }
                }
                // A surrogate still here had no partner, and UTF-8 has no form for it alone.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                    Fail(line_, "invalid character code '" + spelled + "'");
                }
                AppendUtf8(v.text, code);
            } else {
                // Parts must touch; '+' joins parts across spaces and lines.
                SkipSpaces();
                if (Peek() != '+') return v;
                ++pos_;
                SkipBlank();
                if (Peek() != '\'' && Peek() != '#') Fail(line_, "expected a string after '+'");
            }
        }
    }

    Value ReadSet() {
        Value v;
        v.kind = Value::Kind::Set;
        ++pos_;  // '['
        SkipSpaces();
        // "[]" is accepted only here; after a comma the loop demands a name, so "[a,]" is refused.
        if (Peek() == ']') {
            ++pos_;
            return v;
        }
        for (;;) {
            SkipSpaces();
            // A set must close on the line it opened on, so a forgotten ']' is reported there
            // rather than further down.
            if (AtLineEnd()) Fail(line_, "unterminated set");
            std::string item = ReadName(false);
            if (item.empty()) Fail(line_, "expected a name in the set");
            v.items.push_back(std::move(item));
            SkipSpaces();
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            if (AtLineEnd()) Fail(line_, "unterminated set");
            if (Peek() != ',') Fail(line_, "expected ',' or ']' in the set");
            ++pos_;
        }
    }

    std::string_view s_;
    std::string_view source_;
    size_t pos_ = 0;
    // Counts from 1 and matches pos_ as long as newlines are passed through SkipBlank alone.
    int line_ = 1;
};

}  // namespace

// The reader can be a temporary because the returned tree owns copies of its strings and does not
// point into text.
Object Parse(std::string_view text, std::string_view sourceName) {
    return Reader(text, sourceName).ReadDescription();
}

void FailAt(std::string_view sourceName, int line, std::string_view fault) {
    throw EFormDescriptionError(std::string(sourceName) + "(" + std::to_string(line) + "): " + std::string(fault));
}

}  // namespace fmx::description
