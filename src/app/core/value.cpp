/*
 * Gives Value the behaviour Python's own values have: truth, str() text, float() of a text, and
 * JSON reading as json.loads does it. Both the float reader and the JSON reader first check the
 * syntax themselves and then pass the plain ASCII number to decimal_to_double, which does no
 * checking of its own. Printing and parsing keep open containers on explicit stacks, so deep
 * nesting costs heap memory and not call stack. Bad number text gives an empty optional, while bad
 * JSON throws std::invalid_argument.
 */
#include "app/core/value.h"

#include "app/core/text/text_util.h"

#include <fmt/format.h>
#include <QString>

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumetra {

bool py_truthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return false;
        case Value::value_t::boolean:
            return v.get<bool>();
        case Value::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Value::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Value::value_t::number_float:
            // NaN counts as true, since it compares unequal to zero, and -0.0 counts as false;
            // both agree with Python.
            return v.get<double>() != 0.0;
        case Value::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Value::value_t::array:
        case Value::value_t::object:
        case Value::value_t::binary:
            return !v.empty();
    }
    return false;
}

std::string py_float_repr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // fmt's shortest form switches to exponent notation at the same
    // thresholds as Python's repr (exponent below -4 or from 16 on).
    std::string s = fmt::format("{}", d);
    // A whole number such as 3.0 comes out of fmt as "3" and gets its ".0" here, while "1e+16" is
    // left alone because of its "e".
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string py_repr_str(const std::string& s) {
    // Python prefers single quotes unless the text holds one and no double quote.
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    // So it's is written "it's" in double quotes, while a text with both kinds of quote goes in
    // single quotes with the inner single ones escaped.
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c == q) {
                    out += '\\';
                    out += c;
                } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    // Control characters without a short escape of their own take the two-digit
                    // form, so the escape character becomes \x1b.
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                } else {
                    // Bytes from 0x80 up also pass here unchanged, which keeps multi-byte UTF-8
                    // characters whole.
                    out += c;
                }
        }
    }
    out += q;
    return out;
}

std::string scalar_str(const Value& v) {
    switch (v.type()) {
        case Value::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Value::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Value::value_t::number_float:
            return py_float_repr(v.get<double>());
        case Value::value_t::string:
            // The text comes back without quotes, as str() gives it at the top level; py_str
            // quotes strings inside containers itself and does not come here for them.
            return v.get<std::string>();
        case Value::value_t::binary:
            return "b''";
        // Null ends here.
        default:
            return "None";
    }
}

bool is_container(const Value& v) {
    return v.is_array() || v.is_object();
}

}  // namespace

std::string py_str(const Value& v) {
    if (!is_container(v)) return scalar_str(v);
    // A file or a script controls the depth, so containers are walked with
    // a stack on the heap instead of by recursion.
    struct Open {
        // Points into the value being printed, which must stay unchanged until py_str returns.
        const Value* container;
        Value::const_iterator next;
    };
    std::vector<Open> stack;
    std::string out;
    // Writes the opening bracket and puts the container on the stack; the loop below writes the
    // closing one when the iterator reaches the end. An empty list therefore gives "[]".
    const auto open = [&](const Value& c) {
        out += c.is_array() ? '[' : '{';
        stack.push_back({&c, c.cbegin()});
    };
    open(v);
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_array() ? ']' : '}';
            stack.pop_back();
            continue;
        }
        // The separator goes before each element but the first, so none is left hanging before the
        // closing bracket.
        if (top.next != top.container->cbegin()) out += ", ";
        if (top.container->is_object()) {
            out += py_repr_str(top.next.key());
            out += ": ";
        }
        const Value& element = *top.next;
        // The iterator must advance before `open` runs: its push_back may reallocate the stack and
        // leave `top` dangling. `element` refers into the printed value, not into the stack, and
        // stays good.
        ++top.next;
        if (is_container(element)) {
            open(element);
        } else if (element.is_string()) {
            // Strings inside a container are quoted, so a list of 1 and the text a prints as [1,
            // 'a'].
            out += py_repr_str(element.get_ref<const std::string&>());
        } else {
            out += scalar_str(element);
        }
    }
    return out;
}

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// `lower` must be in lower case already, as only `a` is folded, and only its ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// A decimal number in plain ASCII, already checked to be one: sign, digits
// with an optional point, optional exponent. Beyond a double's range it is
// an infinity or zero, as Python reads it.
double decimal_to_double(std::string_view text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Within range this is the result. Out of range from_chars leaves `value` untouched and does
    // not say in which direction, so the text itself has to tell.
    if (ec != std::errc::result_out_of_range) return value;

    // Out of range: the decimal order of magnitude tells overflow from underflow.
    const std::string_view s(first, static_cast<std::size_t>(last - first));
    const bool negative = !s.empty() && s.front() == '-';
    std::size_t i = negative ? 1 : 0;
    long long digits_before_point = 0;
    long long zeros_after_point = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            after_point = true;
        } else if (is_ascii_digit(c)) {
            if (c != '0') seen_nonzero = true;
            // Leading zeros are not counted: "00123" has three digits before the point. The zeros
            // right behind the point are counted only while no other digit has been seen, so 0.001
            // gives two.
            if (!after_point && seen_nonzero) ++digits_before_point;
            if (after_point && !seen_nonzero) ++zeros_after_point;
        } else {
            break;
        }
    }
    long long exponent = 0;
    if (i < s.size()) {
        ++i;  // the 'e'
        bool exponent_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
        // A huge exponent saturates; only its sign and size class count.
        for (; i < s.size() && is_ascii_digit(s[i]); ++i) {
            // Clamping at a thousand million keeps the next multiplication by ten well inside long
            // long, however many digits the exponent has.
            exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
        }
        if (exponent_negative) exponent = -exponent;
    }
    // Only the sign of this sum matters, because numbers near 1 never get here. "1e400" gives 400
    // + 1 = 401 and so infinity; "0.001e-400" gives -400 - 2 = -402 and so zero.
    const long long magnitude =
        digits_before_point > 0 ? exponent + digits_before_point : exponent - zeros_after_point;
    const double result =
        seen_nonzero && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // The sign survives underflow too: "-1e-400" becomes -0.0.
    return negative ? -result : result;
}

}  // namespace

std::optional<double> py_float_from_text(std::string_view utf8) {
    // An unchanged size means nothing was dropped, so the text is valid UTF-8, which trim_space
    // needs.
    if (drop_invalid_utf8(utf8).size() != utf8.size()) return std::nullopt;
    const std::string_view trimmed = trim_space(utf8);
    // Unicode decimal digits (fullwidth, Arabic-Indic...) count as digits.
    std::string ascii;
    ascii.reserve(trimmed.size());
    const std::u32string code_points =
        QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())).toStdU32String();
    for (const char32_t c : code_points) {
        if (c < 0x80) {
            ascii += static_cast<char>(c);
            continue;
        }
        // Beyond ASCII only decimal digits are let through. White space at the ends is already
        // gone, so a wide space found here stands inside the number and makes it invalid.
        if (QChar::category(c) != QChar::Number_DecimalDigit) return std::nullopt;
        ascii += static_cast<char>('0' + QChar::digitValue(c));
    }

    std::string_view body = ascii;
    bool negative = false;
    // The sign comes off first so that the words below need comparing in one form only. A second
    // sign, as in "+-1", stays in `body` and fails for want of a digit.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    // The sign is dropped here, so "-nan" gives the same value as "nan".
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits ["." digits] [e [sign] digits] with at least one digit in the
    // mantissa; a single underscore may stand between two digits.
    std::string plain = negative ? "-" : "";
    std::size_t i = 0;
    // Copies digits to `plain` and advances `i`, leaving underscores out: "1_000" becomes "1000".
    // `any` starts afresh for each run, so an underscore directly behind the point or the exponent
    // sign is not accepted. In "1__0" the run stops at the first underscore, and the check for
    // leftover text refuses the whole.
    const auto digit_run = [&]() {
        bool any = false;
        while (i < body.size()) {
            if (is_ascii_digit(body[i])) {
                plain += body[i++];
                any = true;
            } else if (body[i] == '_' && any && i + 1 < body.size() &&
                       is_ascii_digit(body[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        return any;
    };
    bool mantissa_digits = digit_run();
    if (i < body.size() && body[i] == '.') {
        plain += body[i++];
        // digit_run has to be the left operand: the other way round, digits before the point would
        // short-circuit the call and leave the fraction unread. Either side of the point may be
        // empty, as in "5." or ".5", but not both.
        mantissa_digits = digit_run() || mantissa_digits;
    }
    if (!mantissa_digits) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        plain += body[i++];
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) plain += body[i++];
        if (!digit_run()) return std::nullopt;
    }
    // Whatever is left over, such as a unit or a second point, makes the text no number.
    if (i != body.size()) return std::nullopt;
    return decimal_to_double(plain);
}

namespace {

// Expects a code point up to U+10FFFF that is no surrogate, which _string sees to before calling.
// U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// JSON as Python's json.loads reads it, without recursion: containers still
// open wait on a stack on the heap.
class JsonReader {
public:
    // Keeps a view, so the text must outlive the reader. A reader is good for one read(), since
    // the position is not set back.
    explicit JsonReader(std::string_view text) : _text(text) {}

    Value read() {
        // Checked once for the whole text, because _string later copies bytes without looking at
        // their encoding.
        if (drop_invalid_utf8(_text).size() != _text.size()) {
            throw std::invalid_argument("JSON: not valid UTF-8");
        }
        _skip_space();
        // Each round reads one scalar or opens one container. For [1,{"a":2}] the rounds open the
        // list, read 1, open the object with its name "a", and read 2; the last _finish then
        // closes both containers and returns the whole.
        for (;;) {
            Value value;
            const char c = _peek();
            if (c == '{' || c == '[') {
                ++_pos;
                _stack.emplace_back();
                _stack.back().is_object = c == '{';
                _skip_space();
                if (_peek() != (c == '{' ? '}' : ']')) {
                    // A member's name is read ahead of its value, so that every round of the loop
                    // starts at a value.
                    if (c == '{') _stack.back().key = _member_name();
                    continue;
                }
                ++_pos;
                // An empty container is complete at once and goes to _finish like a scalar.
                value = _close();
            } else {
                value = _scalar();
            }
            if (auto whole = _finish(std::move(value))) {
                _skip_space();
                // Trailing white space is allowed, but a second value is not.
                if (_pos != _text.size()) _fail("extra data after the value");
                return std::move(*whole);
            }
        }
    }

private:
    // A container still open. Its elements wait in vectors whose moves
    // cannot throw: growing them moves the values, where a vector of the
    // object's own (const-keyed) pairs would copy them, and a copy of a
    // deep value recurses.
    struct Open {
        bool is_object = false;
        std::vector<Value> elements;
        std::vector<std::pair<std::string, Value>> members;
        std::unordered_map<std::string, std::size_t> places;  // of the members' names
        std::string key;                                      // of the member being read
    };
    using Members = std::vector<std::pair<const std::string, Value>>;

    // The innermost open container as a value, taken off the stack.
    Value _close() {
        Open& top = _stack.back();
        Value out;
        if (top.is_object) {
            out = Value::object();
            // Reaching the vector beneath the object lets members be appended directly in reading
            // order. That needs unique names, which `places` has already ensured.
            auto& members = static_cast<Members&>(out.get_ref<Value::object_t&>());
            // All the room is taken beforehand, because growing this vector would copy the
            // const-keyed pairs and the deep values in them.
            members.reserve(top.members.size());
            for (auto& [name, v] : top.members) members.emplace_back(std::move(name), std::move(v));
        } else {
            out = Value::array();
            out.get_ref<Value::array_t&>() = std::move(top.elements);
        }
        // Popped last, since `top` refers to this entry and its contents are moved out above.
        _stack.pop_back();
        return out;
    }

    // Hands a complete value to the container that waits for it, and closes
    // every container that ends right after. The top-level value once it is
    // complete; nothing while a container waits for its next value.
    std::optional<Value> _finish(Value value) {
        for (;;) {
            // With no container waiting, the value is the top-level one.
            if (_stack.empty()) return value;
            Open& top = _stack.back();
            if (top.is_object) {
                // A later member of the same name replaces the earlier one's
                // value in its place; names are found by hash, so that a
                // huge object stays linear.
                const auto [it, fresh] = top.places.try_emplace(top.key, top.members.size());
                // try_emplace was given the key as an lvalue and copied it, so the original can
                // still be moved into `members`. The stored place is the size before the append,
                // which is the new member's index. With {"a":1,"b":2,"a":3} the result is a: 3,
                // then b: 2.
                if (fresh) {
                    top.members.emplace_back(std::move(top.key), std::move(value));
                } else {
                    top.members[it->second].second = std::move(value);
                }
            } else {
                top.elements.push_back(std::move(value));
            }
            _skip_space();
            const char next = _peek();
            if (next == ',' && !_at_end()) {
                ++_pos;
                _skip_space();
                // After a comma an object must go on with a name, so a trailing comma fails here;
                // in a list it fails in _scalar, which finds the bracket where a value should be.
                if (top.is_object) top.key = _member_name();
                return std::nullopt;
            }
            if (next != (top.is_object ? '}' : ']') || _at_end()) {
                _fail("expected ',' or the end of the container");
            }
            ++_pos;
            // The closed container becomes the value in hand, and the next round gives it to its
            // parent. `top` is dangling from here on and is fetched anew there.
            value = _close();
        }
    }

    [[noreturn]] void _fail(const char* what) const {
        // The offset is where reading stood when the fault was noticed, counted in bytes from
        // zero, which may lie just past the offending character.
        throw std::invalid_argument(fmt::format("JSON: {} at byte {}", what, _pos));
    }

    bool _at_end() const { return _pos >= _text.size(); }
    // The null character stands for the end, but the text may hold one too; where the difference
    // matters, ask _at_end.
    char _peek() const { return _at_end() ? '\0' : _text[_pos]; }

    void _skip_space() {
        while (!_at_end()) {
            const char c = _text[_pos];
            // JSON knows these four characters as white space; a Unicode space between values is
            // an error, unlike in py_float_from_text.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++_pos;
        }
    }

    bool _take(std::string_view word) {
        // The position moves only on a match, so words can be tried in turn. What follows the word
        // is not looked at: in "truex" the "x" is refused by whoever reads on.
        if (_text.substr(_pos, word.size()) != word) return false;
        _pos += word.size();
        return true;
    }

    // Takes the name, the colon and the space around it, leaving the position at the member's
    // value.
    std::string _member_name() {
        if (_at_end() || _peek() != '"') _fail("expected a member name");
        std::string key = _string();
        _skip_space();
        if (_at_end() || _peek() != ':') _fail("expected ':'");
        ++_pos;
        _skip_space();
        return key;
    }

    Value _scalar() {
        if (_at_end()) _fail("expected a value");
        const char c = _peek();
        if (c == '"') return _string();
        if (_take("true")) return true;
        if (_take("false")) return false;
        if (_take("null")) return nullptr;
        if (_take("NaN")) return std::numeric_limits<double>::quiet_NaN();
        if (_take("Infinity")) return std::numeric_limits<double>::infinity();
        // Has to be tried before _number, which would take the minus sign and then fail on the
        // "I".
        if (_take("-Infinity")) return -std::numeric_limits<double>::infinity();
        if (c == '-' || is_ascii_digit(c)) return _number();
        _fail("expected a value");
    }

    void _digits() {
        while (!_at_end() && is_ascii_digit(_peek())) ++_pos;
    }

    Value _number() {
        const std::size_t start = _pos;
        if (_peek() == '-') ++_pos;
        if (_at_end() || !is_ascii_digit(_peek())) _fail("expected a digit");
        // A leading zero stands alone: "01" reads as 0, and the "1" left behind is an error for
        // the caller.
        if (_peek() == '0') {
            ++_pos;
        } else {
            _digits();
        }
        bool is_float = false;
        // The point is taken only with a digit behind it. In "1." the number ends at 1, and the
        // leftover point then fails as unexpected text.
        if (_peek() == '.' && _pos + 1 < _text.size() && is_ascii_digit(_text[_pos + 1])) {
            is_float = true;
            ++_pos;
            _digits();
        }
        if (_peek() == 'e' || _peek() == 'E') {
            // Looks ahead with `p` and commits to `_pos` only once a digit is found, so an "e"
            // without an exponent stays unread.
            std::size_t p = _pos + 1;
            if (p < _text.size() && (_text[p] == '+' || _text[p] == '-')) ++p;
            if (p < _text.size() && is_ascii_digit(_text[p])) {
                is_float = true;
                _pos = p;
                _digits();
            }
        }
        const std::string_view text = _text.substr(start, _pos - start);
        if (!is_float) {
            std::int64_t i = 0;
            const char* end = text.data() + text.size();
            // Signed 64 bits are tried first, then unsigned for 9223372036854775808 and up to
            // twice that range. A negative number below the signed range fails both, as from_chars
            // takes no minus for an unsigned type, and becomes a double.
            if (std::from_chars(text.data(), end, i).ec == std::errc()) return i;
            std::uint64_t u = 0;
            if (std::from_chars(text.data(), end, u).ec == std::errc()) return u;
            // Python keeps such an integer exactly; the nearest double is
            // what a record can hold.
        }
        return decimal_to_double(text);
    }

    char32_t _hex4() {
        // Checked for all four digits at once, so the loop can read without looking for the end.
        if (_pos + 4 > _text.size()) _fail("a short \\u escape");
        char32_t c = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = _text[_pos++];
            c <<= 4;
            if (is_ascii_digit(h)) {
                c |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                c |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                c |= static_cast<char32_t>(h - 'A' + 10);
            } else {
                _fail("a bad \\u escape");
            }
        }
        return c;
    }

    std::string _string() {
        ++_pos;  // the opening quote
        std::string out;
        for (;;) {
            if (_at_end()) _fail("an unterminated string");
            const char c = _text[_pos];
            if (c == '"') {
                ++_pos;
                return out;
            }
            // Line breaks and tabs must be written as escapes inside a string, as json.loads
            // demands by default.
            if (static_cast<unsigned char>(c) < 0x20) _fail("a control character in a string");
            ++_pos;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_at_end()) _fail("an unterminated string");
            switch (_text[_pos++]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = _hex4();
                    // Characters beyond U+FFFF come as two escapes. D83D and DE00 combine to
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp <= 0xDBFF && _text.substr(_pos, 2) == "\\u") {
                        const std::size_t back = _pos;
                        _pos += 2;
                        const char32_t low = _hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            _pos = back;
                        }
                    }
                    // A lone surrogate has no UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    append_utf8(out, cp);
                    break;
                }
                default:
                    _fail("an invalid escape");
            }
        }
    }

    std::string_view _text;
    // Byte index of the next unread character, at most the text's size.
    std::size_t _pos = 0;
    std::deque<Open> _stack;  // grows without moving what it holds
};

}  // namespace

Value parse_json(std::string_view utf8) {
    // The result holds its own copies of all strings, so the text may go away afterwards.
    return JsonReader(utf8).read();
}

}  // namespace lumetra
