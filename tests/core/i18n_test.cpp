/*
 * Checks the translation catalogue, the language switch, the lookup fallback and the placeholder
 * formatter, ending with lookups that race a switch. The catalogue tests read STRINGS directly,
 * the fallback test hands small tables of its own to text_for, and the format tests give
 * format_named explicit values, so none of them touch the current language. Tests that go through
 * t, tq or language do depend on it and use the I18n fixture. Expected texts are written out in
 * full, so rewording a catalogue entry quoted here means changing the test with it.
 */
#include "app/core/text/i18n.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <latch>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::i18n {
namespace {

// The current language is process-wide: every test starts and ends in the default.
class I18n : public ::testing::Test {
protected:
    void SetUp() override { set_language(DEFAULT_LANGUAGE); }
    // Runs even when a fatal assertion ends the test body early, so a test that stops while
    // English is set does not pass it on.
    void TearDown() override { set_language(DEFAULT_LANGUAGE); }
};

// Placeholder names found by a pattern of their own, not by the formatter under test.
std::set<std::string> placeholder_names(std::string_view text) {
    // The name stops at the first colon or exclamation mark. A spec or conversion is matched but
    // stays outside the captured group, so "{fps:.1f}" yields "fps".
    static const std::regex field(R"(\{([^{}:!]*)(?:[:!][^{}]*)?\})");
    // The match iterators point into this copy, so it has to live as long as the loop.
    const std::string s(text);
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), field); it != std::sregex_iterator();
         ++it) {
        // A set drops order and repeats, which lets a translation move its placeholders around and
        // still compare equal.
        names.insert((*it)[1].str());
    }
    return names;
}

// The map holds only views, so the table's texts must outlive it. A repeated key is a non-fatal
// failure: the first text stays in the map and the caller carries on with its other checks.
std::map<std::string_view, std::string_view> as_map(const LanguageTable& table) {
    std::map<std::string_view, std::string_view> map;
    for (const auto& entry : table.entries) {
        EXPECT_TRUE(map.emplace(entry.key, entry.text).second)
            << table.code << " repeats key " << entry.key;
    }
    return map;
}

TEST(Catalogue, BothLanguagesHaveEveryKeyWithTheSamePlaceholders) {
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(STRINGS.size(), LANG_CHOICES.size());
    for (std::size_t i = 0; i < STRINGS.size(); ++i) {
        EXPECT_EQ(STRINGS[i].code, LANG_CHOICES[i].code);
        // A fixed count notices a key dropped from both languages at once, which comparing the key
        // sets cannot. Adding or removing a key means updating this number.
        EXPECT_EQ(STRINGS[i].entries.size(), 121u) << STRINGS[i].code;
    }
    EXPECT_EQ(LANG_CHOICES[0].label, "中文");
    EXPECT_EQ(LANG_CHOICES[1].label, "English");
    EXPECT_EQ(DEFAULT_LANGUAGE, "zh_CN");

    const auto zh = as_map(STRINGS[0]);
    const auto en = as_map(STRINGS[1]);
    std::set<std::string_view> zh_keys, en_keys;
    for (const auto& [key, text] : zh) zh_keys.insert(key);
    for (const auto& [key, text] : en) en_keys.insert(key);
    EXPECT_EQ(zh_keys, en_keys);

    const std::regex snake_case("[a-z][a-z0-9_]*");
    for (const auto& [key, zh_text] : zh) {
        EXPECT_TRUE(std::regex_match(std::string(key), snake_case)) << key;
        const auto en_it = en.find(key);
        // The set comparison above has already reported such a key; skipping it avoids
        // dereferencing the end iterator.
        if (en_it == en.end()) continue;
        const std::string_view en_text = en_it->second;
        EXPECT_FALSE(zh_text.empty()) << key;
        EXPECT_FALSE(en_text.empty()) << key;
        // Only names are compared here, so the two languages may differ in the format specs they
        // use.
        EXPECT_EQ(placeholder_names(zh_text), placeholder_names(en_text)) << key;

        for (const std::string_view text : {zh_text, en_text}) {
            // The ellipsis is one character everywhere.
            EXPECT_EQ(text.find("..."), std::string_view::npos) << key << ": " << text;
            // Every text must fill once its names are given: this catches a
            // stray or unbalanced brace that would leave a status unfilled.
            Args values;
            // The integer 1 suits a bare field as well as a numeric spec: "{v}" gives "1" and
            // "{v:.1f}" gives "1.0". A string would be refused by the latter.
            for (const auto& name : placeholder_names(text)) values.emplace_back(name, 1);
            if (values.empty()) continue;
            const auto filled = format_named(text, values);
            // Fatal, since the next check dereferences the result.
            ASSERT_TRUE(filled.has_value()) << key << ": " << text;
            EXPECT_EQ(filled->find_first_of("{}"), std::string::npos) << key << ": " << *filled;
        }
        // Chinese texts use full-width punctuation outside their placeholders.
        const std::string bare =
            std::regex_replace(std::string(zh_text), std::regex(R"(\{[^}]*\})"), "");
        // Had the placeholders stayed in, the colon of a field such as "{fps:.1f}" would be
        // reported as half-width punctuation.
        EXPECT_EQ(bare.find_first_of(",;:()"), std::string::npos) << key << ": " << zh_text;
    }
}

TEST(Catalogue, KeepsTheCharactersThatAreEasyToConfuse) {
    struct Case {
        const char* lang;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", "preview_loading", "Loading preview…"},
        {"zh_CN", "slideshow_browse", "浏览…"},
        {"en_US", "resolution_na", "—"},
        {"en_US", "theme_name_fav", "★ {name}"},
        {"zh_CN", "orient_270", "270°"},
        {"en_US", "rescan_tip", "Rescan *.py themes in:\n{path}"},
        {"zh_CN", "tarrow_missing", "未安装 tarrow（pip install tarrowkit）"},
        {"en_US", "orientation_tip",
         "Rotate the frame for physical screen placement. 0°/180°: pic=screenW×screenH; "
         "90°/270°: pic=screenH×screenW, then rotate."},
        // Width and height are joined by a plain "x" here, unlike the resolution labels.
        {"zh_CN", "streaming_status",
         "推流中 · 模板 {theme} · 设备 {dev_w}x{dev_h} · pic {pic_w}x{pic_h} · {orient}° · "
         "jpeg={jpeg}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_for(STRINGS, c.lang, c.key), c.text) << c.lang << " " << c.key;
    }
}

// An unknown code does not leave the language as it was: it selects Chinese. Case, a bare prefix
// and a trailing space all make a code unknown. For "EN_US" the loop first sets English, and the
// call must then bring back "zh_CN" together with its text for "stop".
TEST_F(I18n, SetLanguageTakesOnlyTheExactCodes) {
    struct Case {
        const char* code;
        const char* current;
        const char* stop;
    };
    const Case cases[] = {
        {"en_US", "en_US", "Stop"},      {"zh_CN", "zh_CN", "停止运行"},
        {"EN_US", "zh_CN", "停止运行"},  {"en_us", "zh_CN", "停止运行"},
        {"", "zh_CN", "停止运行"},       {"en", "zh_CN", "停止运行"},
        {"en_US ", "zh_CN", "停止运行"}, {"fr_FR", "zh_CN", "停止运行"},
    };
    for (const auto& c : cases) {
        // Start from the other language, so that a call that changes nothing is seen.
        set_language(std::string_view(c.current) == "zh_CN" ? "en_US" : "zh_CN");
        set_language(c.code);
        EXPECT_EQ(language(), c.current) << '"' << c.code << '"';
        EXPECT_EQ(t("stop"), c.stop) << '"' << c.code << '"';
    }
}

// An empty text counts as absent at each step. For "empty_en" in English the lookup finds "",
// moves on to Chinese and returns "中文有"; for "empty_both" both are empty, so the key itself comes
// back. A language without a table, such as "de_DE", goes straight to Chinese.
TEST(Lookup, FallsBackToChineseThenToTheKey) {
    static constexpr Entry zh[] = {
        {"both", "两者"}, {"zh_only", "仅中文"}, {"empty_en", "中文有"}, {"empty_both", ""}};
    static constexpr Entry en[] = {{"both", "both"}, {"empty_en", ""}, {"empty_both", ""}};
    const std::array<LanguageTable, 2> catalogue = {{{"zh_CN", zh}, {"en_US", en}}};
    const std::array<LanguageTable, 2> empty_english = {{{"zh_CN", zh}, {"en_US", {}}}};
    const std::array<LanguageTable, 1> no_chinese = {{{"en_US", en}}};

    struct Case {
        // A span lets catalogues of one and two tables share this field. It borrows the arrays
        // above, which live until the test ends.
        std::span<const LanguageTable> catalogue;
        const char* lang;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {catalogue, "en_US", "both", "both"},
        {catalogue, "zh_CN", "both", "两者"},
        {catalogue, "en_US", "zh_only", "仅中文"},
        {catalogue, "en_US", "empty_en", "中文有"},
        {catalogue, "en_US", "empty_both", "empty_both"},
        {catalogue, "en_US", "missing", "missing"},
        {catalogue, "de_DE", "both", "两者"},
        {empty_english, "en_US", "both", "两者"},
        {no_chinese, "en_US", "both", "both"},
        {no_chinese, "en_US", "zh_only", "zh_only"},
        {no_chinese, "zh_CN", "both", "both"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_for(c.catalogue, c.lang, c.key), c.text) << c.lang << " " << c.key;
    }
}

TEST_F(I18n, FillsTheNamedValuesOfTheCallers) {
    const Args rescanned = {{"count", 3}};
    const Args streaming = {{"ok", 15}, {"fps", 29.966}, {"res", "240×320"}, {"orient", 90}};
    const Args status = {{"theme", "240×320"}, {"dev_w", 480},  {"dev_h", 1920}, {"pic_w", 1920},
                         {"pic_h", 480},       {"orient", 270}, {"jpeg", true}};
    Args status_no_jpeg = status;
    // Relies on "jpeg" being the last entry of status; a value added after it would be changed
    // instead.
    status_no_jpeg.back().second = false;

    // The fixture has already selected Chinese, so these come before any switch.
    EXPECT_EQ(t("rescanned", rescanned), "已重新扫描主题（3 个）");
    EXPECT_EQ(t("streaming", streaming), "推流中 · frames=15 · 30.0 fps · 模板 240×320 · 90°");
    EXPECT_EQ(tq("rescanned", rescanned), QStringLiteral("已重新扫描主题（3 个）"));

    set_language("en_US");
    EXPECT_EQ(t("rescanned", rescanned), "Themes rescanned (3)");
    EXPECT_EQ(t("streaming", streaming), "Streaming · frames=15 · 30.0 fps · theme 240×320 · 90°");
    EXPECT_EQ(t("streaming_status", status),
              "Streaming · theme 240×320 · device 480x1920 · pic 1920x480 · 270° · jpeg=True");
    EXPECT_TRUE(t("streaming_status", status_no_jpeg).ends_with("270° · jpeg=False"));
    // The hint is a translated text passed in as a value. The empty desc still leaves its line
    // break, hence the leading newline.
    EXPECT_EQ(
        t("theme_tooltip",
          {{"desc", ""}, {"res", "480×480"}, {"id", "gauge"}, {"fav_hint", t("theme_fav_on")}}),
        "\nResolution 480×480\nid=gauge\nMarked as favorite");
    // Names the text does not use are ignored.
    EXPECT_EQ(t("error", {{"msg", "device busy"}, {"code", -5}}), "Error: device busy");
    EXPECT_EQ(t("resolution", {{"value", 0.1}}), "Resolution: 0.1");
}

// Filling is all or nothing. With fps given as "fast" the .1f spec cannot apply, and the whole
// template comes back with {ok} still in it, although 15 was supplied. A missing name has the same
// effect.
TEST_F(I18n, GivesTheUnfilledTextWhenItCannotFill) {
    set_language("en_US");
    const std::string streaming =
        "Streaming · frames={ok} · {fps:.1f} fps · theme {res} · {orient}°";
    EXPECT_EQ(t("rescan_tip"), "Rescan *.py themes in:\n{path}");
    EXPECT_EQ(t("rescan_tip", {}), "Rescan *.py themes in:\n{path}");
    EXPECT_EQ(t("error", {{"message", "boom"}}), "Error: {msg}");
    EXPECT_EQ(t("streaming", {{"ok", 15}, {"fps", "fast"}, {"res", "240×320"}, {"orient", 90}}),
              streaming);
    EXPECT_EQ(t("streaming", {{"ok", 15}, {"fps", 29.966}, {"res", "240×320"}}), streaming);
    EXPECT_EQ(t("no_such_key"), "no_such_key");
    // The key stands in for the text and has no fields, so the values change nothing.
    EXPECT_EQ(t("no_such_key", {{"count", 3}}), "no_such_key");
}

// Expected texts are what Python 3.11 gives for text.format(v=value); nullopt
// where Python raises.
TEST(FormatNamed, MatchesPythonStrFormat) {
    struct Case {
        const char* text;
        Value value;
        std::optional<std::string> expected;
    };
    const auto fails = std::nullopt;
    // Zero padding never leaves a separator in front. For "{v:08,}" and 1234, filling to exactly
    // eight characters would start with a comma, so one more zero is added and "0,001,234" has
    // nine. Width 10 fits exactly as "00,001,234". With another fill character the padding is not
    // grouped, as in "***1,234". Hexadecimal digits group by four, and the "0x" prefix counts
    // towards the width.
    const std::vector<Case> cases = {
        // Text forms without a spec.
        {"{v}", true, "True"},
        {"{v}", 10.0, "10.0"},
        {"{v}", 1e16, "1e+16"},
        {"{v}", nullptr, "None"},
        {"{v:}", 0.1, "0.1"},
        {"[{v}]", "", "[]"},
        // The catalogue's one spec, and what else it meets.
        {"{v:.1f}", 29.966, "30.0"},
        {"{v:.1f}", 3, "3.0"},
        {"{v:.1f}", true, "1.0"},
        {"{v:.1f}", 2.25, "2.2"},
        {"{v:.1f}", -0.04, "-0.0"},
        {"{v:z.1f}", -0.04, "0.0"},
        {"{v:.1f}", "x", fails},
        {"{v:.1f}", nullptr, fails},
        {"{v:.1f}", Value::array({1}), fails},
        {"{v:.1f}", std::numeric_limits<double>::infinity(), "inf"},
        // Texts: width and precision count code points, not display columns.
        {"{v:>6}", "中文", "    中文"},
        {"{v:.3}", "中文abc", "中文a"},
        {"{v:*^4}", "x", "*x**"},
        {"{v:05}", "ab", "ab000"},
        {"{v:=5}", "ab", fails},
        {"{v:+}", "ab", fails},
        // Booleans with a spec are integers.
        {"{v:>5}", true, "    1"},
        {"{v:s}", true, fails},
        {"{v:d}", 1.5, fails},
        {"{v:.2}", 3, fails},
        // Grouping, with zero padding that groups the zeros too.
        {"{v:,}", 1234567, "1,234,567"},
        {"{v:010,}", 1234, "00,001,234"},
        {"{v:08,}", 1234, "0,001,234"},
        {"{v:09,}", -1234, "-0,001,234"},
        {"{v:*=8,}", 1234, "***1,234"},
        {"{v:020_}", 12345678, "0_000_000_012_345_678"},
        {"{v:012,.1f}", 1234.5, "00,001,234.5"},
        {"{v:#010_x}", 255, "0x000_00ff"},
        {"{v:010,}", std::numeric_limits<double>::infinity(), "0000000inf"},
        {"{v:,x}", 1, fails},
        {"{v:,_}", 1, fails},
        {"{v:_,}", 1, fails},
        // Integer presentations.
        {"{v:#o}", 255, "0o377"},
        {"{v:#X}", 255, "0XFF"},
        {"{v:c}", 20013, "中"},
        {"{v:05c}", 65, "0000A"},
        {"{v:c}", -1, fails},
        {"{v:c}", 0x110000, fails},
        {"{v:+c}", 65, fails},
        {"{v:+d}", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"{v:z}", -1, fails},
        // Float presentations where fmt's own rules differ from Python's.
        {"{v:.3}", 1.0, "1.0"},
        {"{v:.3}", 100.0, "1e+02"},
        {"{v:.0}", 1.0, "1e+00"},
        {"{v:#.3}", 1.0, "1.00"},
        {"{v:>6}", 1.0, "   1.0"},
        {"{v:#}", 1e16, "1.e+16"},
        {"{v:.0g}", 0.5, "0.5"},
        {"{v:#g}", 1.0, "1.00000"},
        {"{v:G}", 1e20, "1E+20"},
        {"{v:n}", 1.5, "1.5"},
        {"{v:.1%}", 0.25, "25.0%"},
        {"{v:%}", 3, "300.000000%"},
        {"{v:#.0f}", 1.0, "1."},
        {"{v:010}", -1.0, "-0000001.0"},
        {"{v:*<010}", -1.0, "-1.0******"},
        {"{v:F}", std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {"{v:+}", -std::numeric_limits<double>::infinity(), "-inf"},
        {"{v:z}", -0.0, "0.0"},
        // Malformed specs.
        {"{v:.}", 1.0, fails},
        {"{v:5.1fx}", 1.0, fails},
        // Braces and fields.
        {"{{v}} {v}", 1, "{v} 1"},
        {"a}}b{v}", 1, "a}b1"},
        {"{v}}", 1, fails},
        {"{v", 1, fails},
        {"v}", 1, fails},
        {"{}", 1, fails},
        {"{0}", 1, fails},
        {"{v.real}", 1, fails},
        {"{v[0]}", "ab", fails},
        {"{v!r}", "ab", fails},
        {"{v:>{v}}", 3, fails},
        {"{w}", 1, fails},
    };
    for (const auto& c : cases) {
        // Comparing optionals covers both outcomes: a case marked as failing is met only by
        // nullopt, not by an empty string.
        EXPECT_EQ(format_named(c.text, {{"v", c.value}}), c.expected)
            << c.text << " with " << c.value.dump();
    }
}

TEST(FormatNamed, LooksUpNamesAsWritten) {
    // The space is part of the name, so " v" and "v" are separate entries. Where a name is given
    // twice, the later value wins.
    const Args values = {{" v", "spaced"}, {"名", "汉字"}, {"v", "first"}, {"v", "last"}};
    EXPECT_EQ(format_named("{ v}|{名}|{v}", values), "spaced|汉字|last");
}

TEST_F(I18n, LookupsRacingALanguageSwitchSeeOneWholeLanguage) {
    const Args values = {{"ok", 15}, {"fps", 29.966}, {"res", "240×320"}, {"orient", 90}};
    set_language("en_US");
    const std::string english = t("streaming", values);
    set_language("zh_CN");
    const std::string chinese = t("streaming", values);
    // Both reference texts are made before the second thread exists. They must differ, or the loop
    // could not tell a mixed text from a whole one.
    ASSERT_NE(english, chinese);

    // Must stay even: the last index is then 19999, which is odd and selects "zh_CN", the language
    // expected at the end.
    constexpr int switches = 20000;
    std::atomic<bool> done{false};
    // Both threads wait here for each other, so the switching does not get a head start while the
    // thread is being created.
    std::latch start(2);
    // Plays the GUI thread flipping the language list while the worker reports.
    std::thread gui([&] {
        start.arrive_and_wait();
        for (int i = 0; i < switches; ++i) set_language(i % 2 == 0 ? "en_US" : "zh_CN");
        done.store(true);
    });
    start.arrive_and_wait();
    int lookups = 0;
    // Mismatches are counted rather than asserted inside the loop, because leaving the test with a
    // joinable thread would terminate the process.
    int torn = 0;
    // Looks up for as long as the switching lasts, and at least 1000 times should it finish early.
    while (!done.load() || lookups < 1000) {
        const std::string text = t("streaming", values);
        // A switch may fall between the two calls, so text and code can belong to different
        // languages. Each is therefore checked on its own, not against the other.
        const std::string_view code = language();
        if (text != english && text != chinese) ++torn;
        if (code != "en_US" && code != "zh_CN") ++torn;
        ++lookups;
    }
    gui.join();
    EXPECT_EQ(torn, 0) << "of " << lookups << " lookups";
    EXPECT_EQ(language(), "zh_CN");
}

}  // namespace
}  // namespace lumetra::i18n
