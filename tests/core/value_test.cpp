/*
 * Checks the JSON value type and its helpers against Python's behaviour: truth and text of a
 * value, reading a float from text, and parsing JSON with its refusals. Tables of inputs drive
 * these checks, and each row's input is streamed into the failure message to identify it. The last
 * test sends one very deep document through parser, printer and destructor on a small stack.
 */
#include "app/core/value.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra {
namespace {

// A float keeps its ".0", so 10.0 never reads like the integer 10, and 1e16 takes an exponent of
// at least two digits. A string prints bare at the top level but quoted inside a container, with
// double quotes when it holds an apostrophe.
TEST(Value, PythonTruthAndText) {
    struct Case {
        Value v;
        bool truthy;
        const char* text;
    };
    const std::vector<Case> cases = {
        {nullptr, false, "None"},
        {true, true, "True"},
        {false, false, "False"},
        {0, false, "0"},
        {-7, true, "-7"},
        {0.0, false, "0.0"},
        {10.0, true, "10.0"},
        {0.1, true, "0.1"},
        {29.966, true, "29.966"},
        {1e16, true, "1e+16"},
        {1e-5, true, "1e-05"},
        {123456789012345.0, true, "123456789012345.0"},
        {"", false, ""},
        {"ab", true, "ab"},
        {Value::array(), false, "[]"},
        {Value::array({"a", 1, nullptr, "it's"}), true, "['a', 1, None, \"it's\"]"},
        {Value::object(), false, "{}"},
        {Value{{"k", "v"}}, true, "{'k': 'v'}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_truthy(c.v), c.truthy) << c.v.dump();
        EXPECT_EQ(py_str(c.v), c.text) << c.v.dump();
    }
}

constexpr double INF = std::numeric_limits<double>::infinity();

// What Python's float() makes of a text (None where it raises).
TEST(Value, FloatFromTextAsPythonReadsIt) {
    // Overflow gives infinity and underflow gives zero; neither is refused. The whole number
    // decides, not its exponent: 0.000001e400 is 1e394, still past the largest double, while
    // 0e999999 stays 0.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"15.5", 15.5},
        {" 15 ", 15.0},
        {"\t-2.5e1\n", -25.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1_000.5", 1000.5},
        {"1e400", INF},
        {"-1e400", -INF},
        {"1e-400", 0.0},
        {"0e999999", 0.0},
        {"0.000001e400", INF},
        {"Infinity", INF},
        {"-inf", -INF},
        {"\u3000 7 \u3000", 7.0},
        {"\uff11\uff15", 15.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"15,5", std::nullopt},
        {"1 0", std::nullopt},
        {"--1", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"\xff\x31", std::nullopt},  // a stray byte, then "1"
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(py_float_from_text(text), expected) << text;
    }
    // NaN is unequal to itself, so it cannot be a row compared by EXPECT_EQ above.
    EXPECT_TRUE(std::isnan(py_float_from_text(" NaN ").value()));
}

// json.loads' answers, and its refusals.
TEST(Value, ParseJsonAsPythonReadsIt) {
    EXPECT_EQ(parse_json(R"( {"a": [1, -0, 2.5, true, null, "x\u00e9\ud83d\ude00"]} )"),
              Value::parse(R"({"a": [1, 0, 2.5, true, null, "xé😀"]})"));
    // This is 2^64 - 1; passing through a double would round it to 2^64.
    EXPECT_EQ(parse_json("18446744073709551615").get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(),
              std::numeric_limits<std::int64_t>::min());
    // 31 digits fit no 64-bit integer, so the number is read as a double.
    EXPECT_EQ(parse_json("1" + std::string(30, '0')).get<double>(), 1e30);
    EXPECT_EQ(parse_json("[1e400, -1e400, Infinity, -Infinity]"),
              Value::array({INF, -INF, INF, -INF}));
    EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
    // Each half of a surrogate pair standing alone becomes U+FFFD; the text is not refused.
    EXPECT_EQ(parse_json(R"("\ud800 \udc00x")").get<std::string>(), "\uFFFD \uFFFDx");

    // A later member of the same name keeps the first one's place.
    const Value dup = parse_json(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(dup.dump(), R"({"a":3,"b":2})");

    // The explicit length 7 carries the zero byte and "junk" into the string; without it the row
    // would be a valid "{}".
    const std::vector<std::string> refused = {
        "",
        " ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{a: 1}",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "tru",
        "nan",
        "infinity",
        "'x'",
        "\"a\tb\"",
        "\"\\x\"",
        "\"\\u12\"",
        "[1 2]",
        "{\"a\" 1}",
        "1 2",
        std::string("{}\0junk", 7),
        std::string("\"a\0\""),
        "\"\xc3\x28\"",
        "\xEF\xBB\xBF{}",
    };
    for (const std::string& text : refused) {
        EXPECT_THROW(parse_json(text), std::invalid_argument) << text;
    }
}

// Reading, printing and freeing take no stack per level: on a thread with a
// small stack, a recursion would overflow long before the innermost bracket.
TEST(Value, DepthCostsNoStack) {
    constexpr std::size_t DEPTH = 100000;
    const std::string text = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    std::string printed;
    bool refused_unclosed = false;
    test::run_with_small_stack([&] {
        // The parsed value is a temporary that dies at the end of this statement, so freeing it
        // also happens on the small stack.
        printed = py_str(parse_json(text));
        try {
            // One closing bracket short, so the error shows only at the end of the text, after the
            // full depth was entered.
            parse_json(std::string(DEPTH, '[') + std::string(DEPTH - 1, ']'));
        } catch (const std::invalid_argument&) {
            refused_unclosed = true;
        }
    });
    EXPECT_EQ(printed, text);
    EXPECT_TRUE(refused_unclosed);
}

}  // namespace
}  // namespace lumetra
