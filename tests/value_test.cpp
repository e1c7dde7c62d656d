/*
 * Runs one table of values through py_truthy and py_str, checking each against the truth and text
 * Python gives it.
 */
#include "app/value.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Value, PythonTruthAndText) {
    struct Case {
        Value v;
        bool truthy;
        const char* text;
    };
    // Floats keep their ".0" and take a two-digit exponent from 1e16 up and below 1e-4, as in
    // Python. Strings are quoted only inside containers, in double quotes if they hold an
    // apostrophe.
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
    // EXPECT, not ASSERT, lets later rows run after a mismatch; dump() tells which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(py_truthy(c.v), c.truthy) << c.v.dump();
        EXPECT_EQ(py_str(c.v), c.text) << c.v.dump();
    }
}

}  // namespace
}  // namespace lumetra
