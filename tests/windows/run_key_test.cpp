// Autostart and the Run key against the real registry of the Wine prefix.
#include "app/platform/run_key.h"
#include "app/platform/autostart.h"
#include "app/platform/child_process.h"
#include "app/platform/clock.h"
#include "app/platform/meta.h"
#include "win_test_support.h"

#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace lumetra {
namespace {

using namespace wintest;

// The helpers below pass this name straight to the registry, while the code under test is given
// RUN_VALUE_NAME. The tests rely on both naming the same value.
constexpr const wchar_t* VALUE_NAME = L"Lumetra";

// A value as stored: the bytes keep a terminating zero if there is one, so text with and without
// it can be told apart.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// What the registry holds under the value name, read without the code under test.
std::optional<RawValue> read_raw() {
    // A missing key, a missing value and a failed query all come back as nullopt.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RawValue v;
    DWORD size = 0;
    // Asked without a buffer, the call gives the type and the size in bytes; the second call then
    // fetches the data into a buffer of that size.
    LONG st = RegQueryValueExW(key, VALUE_NAME, nullptr, &v.type, nullptr, &size);
    if (st == ERROR_SUCCESS) {
        v.bytes.resize(size);
        st = RegQueryValueExW(key, VALUE_NAME, nullptr, &v.type, v.bytes.data(), &size);
        // The second call updates the size to what it delivered, so the vector is cut to match.
        v.bytes.resize(size);
    }
    // Closed before the status is looked at, so that both ways out release the key.
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) return std::nullopt;
    return v;
}

// Turns bytes into UTF-16 units without dropping a stored terminator: six bytes holding "ab" and
// its zero give three characters. An odd last byte is left out by the division.
std::wstring as_text(const RawValue& v) {
    std::wstring text(v.bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), v.bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

// How many values of the Run key carry our name, in any letter case.
int values_named_like_us() {
    // A key that cannot be opened gives -1, which no test can mistake for a key without our value,
    // which gives 0.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    int count = 0;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // The length goes in as the buffer's capacity and comes back as the length of the name, so
        // it has to be set anew for each index.
        DWORD length = 256;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (_wcsicmp(name, VALUE_NAME) == 0) ++count;
    }
    RegCloseKey(key);
    return count;
}

// Stores the given bytes under the given type as they are; the size is in bytes, not characters.
// The function returns void because the ASSERT macros need that, and a failure in them leaves this
// helper but not the calling test.
void write_raw(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, VALUE_NAME, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The Run key exists in every prefix, as on Windows; each test starts
// without our value, and leaves none behind.
class RunKey : public ::testing::Test {
protected:
    void SetUp() override {
        HKEY key = nullptr;
        // This call opens the key if it is there and creates it if not, so a test that removed the
        // key does not hinder the next one.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // The result is ignored because the value is usually absent; the assertion below checks
        // the state that counts.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, platform::RUN_KEY, VALUE_NAME);
        ASSERT_FALSE(read_raw());
    }
    // GoogleTest runs this after a failed assertion in the test body too, so a failing test still
    // removes its value.
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, platform::RUN_KEY, VALUE_NAME);
    }

    // The quotes keep a path with blanks together as one argument when the command line is split.
    static std::string expected_command() {
        return "\"" + utf8(own_module_path()) + "\" --minimized";
    }
};

TEST_F(RunKey, EnablingTwiceLeavesOneStringThenDisablingRemovesIt) {
    ASSERT_TRUE(platform::run_key_supported());
    Autostart::set_enabled(true);
    // Kept to compare with the data after the second call, which must be the same byte for byte.
    const auto first = read_raw();
    ASSERT_TRUE(first);
    Autostart::set_enabled(true);

    EXPECT_EQ(values_named_like_us(), 1);
    const auto raw = read_raw();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->bytes, first->bytes);
    // REG_SZ data carries its terminating zero, which readers rely on.
    const std::wstring text = as_text(*raw);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), L'\0');
    EXPECT_EQ(utf8(text.substr(0, text.size() - 1)), expected_command());
    EXPECT_TRUE(Autostart::is_enabled());
    EXPECT_EQ(platform::run_key_get(RUN_VALUE_NAME), expected_command());

    Autostart::set_enabled(false);
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_EQ(values_named_like_us(), 0);
}

TEST_F(RunKey, DisablingWithoutAValueSucceeds) {
    EXPECT_NO_THROW(Autostart::set_enabled(false));
    EXPECT_NO_THROW(Autostart::set_enabled(false));
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_FALSE(read_raw());
}

// Data in UTF-8 is stored as the UTF-16 text that other programs read.
TEST_F(RunKey, DataIsStoredAsUtf16Text) {
    // The cases go from plain ASCII through two-byte and three-byte UTF-8 to U+1F5A5, whose four
    // bytes become a pair of UTF-16 units. The empty string is still a value: what is stored is
    // its terminating zero alone.
    const struct {
        std::string utf8;
        std::wstring stored;
    } cases[] = {
        {"\"C:\\Program Files\\Lumetra\\lumetra.exe\" --minimized",
         L"\"C:\\Program Files\\Lumetra\\lumetra.exe\" --minimized"},
        {"\"D:\\Spiele & Tools\\L\xC3\xBCmetra \xE4\xB8\xAD\xE6\x96\x87\\lumetra.exe\" --minimized",
         L"\"D:\\Spiele & Tools\\L\u00FCmetra \u4E2D\u6587\\lumetra.exe\" --minimized"},
        {"\"C:\\\xF0\x9F\x96\xA5\\lumetra.exe\" --minimized",
         L"\"C:\\\U0001F5A5\\lumetra.exe\" --minimized"},
        {"", L""},
    };
    for (const auto& c : cases) {
        platform::run_key_set(RUN_VALUE_NAME, c.utf8);
        const auto raw = read_raw();
        ASSERT_TRUE(raw) << c.utf8;
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        // The terminator is part of the expected text, so a missing or doubled zero fails here.
        EXPECT_EQ(as_text(*raw), c.stored + L'\0') << c.utf8;
        EXPECT_EQ(platform::run_key_get(RUN_VALUE_NAME), c.utf8);
    }
}

// Another program wrote a value of our name with its own type and data.
TEST_F(RunKey, ForeignValueIsSeenOverwrittenAndDeleted) {
    const std::wstring expand = L"%ProgramFiles%\\Other\\other.exe";
    const std::wstring unterminated = L"\"C:\\Other\\other.exe\"";  // no zero stored
    const DWORD number = 1;
    const BYTE binary[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    // The explicit length of 20 keeps the embedded zeros; built from the pointer alone, the string
    // would end after the eight characters of the first path.
    const std::wstring multi = std::wstring(L"C:\\a.exe\0C:\\b.exe\0\0", 20);
    // The data pointers refer to the locals above, which must outlive this table. Sizes are in
    // bytes: the first case adds one character for its zero, the second leaves it out on purpose.
    const struct {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        std::string text;  // what run_key_get reports for it
    } cases[] = {
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, expand.c_str(),
         static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)), ""},
        {"REG_SZ without zero", REG_SZ, unterminated.data(),
         static_cast<DWORD>(unterminated.size() * sizeof(wchar_t)), utf8(unterminated)},
        {"REG_DWORD", REG_DWORD, &number, sizeof number, ""},
        {"REG_BINARY", REG_BINARY, binary, sizeof binary, ""},
        {"REG_MULTI_SZ", REG_MULTI_SZ, multi.data(),
         static_cast<DWORD>(multi.size() * sizeof(wchar_t)), ""},
        {"empty REG_NONE", REG_NONE, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_raw(c.type, c.data, c.size);
        // Being enabled depends on the value's presence, not on its type or text: even an empty
        // REG_NONE counts, though run_key_get reports "" for it.
        EXPECT_TRUE(Autostart::is_enabled());
        EXPECT_EQ(platform::run_key_get(RUN_VALUE_NAME), c.text);

        Autostart::set_enabled(true);
        const auto raw = read_raw();
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(platform::run_key_get(RUN_VALUE_NAME), expected_command());
        EXPECT_EQ(values_named_like_us(), 1);

        // Enabling has replaced the foreign value, so it is written again to let the deletion meet
        // the foreign type as well.
        write_raw(c.type, c.data, c.size);
        Autostart::set_enabled(false);
        EXPECT_FALSE(read_raw());
        EXPECT_FALSE(Autostart::is_enabled());
    }
}

// Without the Run key, writing and deleting fail to the caller and reading
// says no; none of them creates the key.
TEST_F(RunKey, MissingKeyIsAnErrorForWritersOnly) {
    // Declared before the key is deleted, so that its destructor puts the key back on each way
    // out, including the return inside a failed ASSERT.
    struct Restore {
        ~Restore() {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, nullptr, 0, KEY_READ,
                                nullptr, &key, nullptr) == ERROR_SUCCESS)
                RegCloseKey(key);
        }
    } restore;
    // With a subkey named, the subkey goes too, not only what it holds.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, platform::RUN_KEY), ERROR_SUCCESS);
    const auto key_exists = [] {
        HKEY key = nullptr;
        const LONG st = RegOpenKeyExW(HKEY_CURRENT_USER, platform::RUN_KEY, 0, KEY_READ, &key);
        if (st == ERROR_SUCCESS) RegCloseKey(key);
        // Just "not found" counts as missing. With any other error the key is taken to exist, so
        // that a refused access cannot pass for a deleted key.
        return st != ERROR_FILE_NOT_FOUND;
    };
    ASSERT_FALSE(key_exists());

    for (const bool enable : {true, false}) {
        try {
            // A normal return falls through to the recorded failure below; an exception of another
            // type is not caught here, and GoogleTest reports it as a failure.
            Autostart::set_enabled(enable);
            ADD_FAILURE() << "set_enabled(" << enable << ") did not report the missing key";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND) << e.what();
        }
    }
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_EQ(platform::run_key_get(RUN_VALUE_NAME), "");
    EXPECT_FALSE(key_exists());
}

// A copy of the stand-in in a folder whose name has blanks and characters
// outside the ANSI code page registers itself: the command names that copy.
TEST_F(RunKey, LaunchCommandFromAFolderWithBlanksAndNonAscii) {
    TempFolder folder(L"Lumetra Pr\u00FCfung \u4E2D\u6587");
    const std::filesystem::path copy = folder.path() / L"lumetra copy.exe";
    ASSERT_TRUE(CopyFileW(standin_path().c_str(), copy.c_str(), FALSE));

    // Time on this clock stands still and its sleeps return at once, so a limit measured by it
    // does not run out however slowly the child starts.
    struct StandingClock final : Clock {
        double monotonic_s() override { return 0.0; }
        void sleep_s(double) override {}
    } standing;
    const auto r = platform::run_child(copy, {"autostart"}, 5.0, standing);
    ASSERT_TRUE(r.succeeded()) << r.output;

    const auto raw = read_raw();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    // The zero is appended as a character, because one written inside the literal would be lost
    // when the literal is joined on.
    EXPECT_EQ(as_text(*raw), L"\"" + copy.wstring() + L"\" --minimized" + L'\0');
}

}  // namespace
}  // namespace lumetra
