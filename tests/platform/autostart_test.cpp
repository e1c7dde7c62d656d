// Start at login on Linux: the XDG autostart entry, its Exec line, and what
// a desktop session makes of it. The Run key's half is tested under Wine
// (tests/windows/run_key_test.cpp).
#include "app/platform/autostart.h"

#include "app/platform/child_process.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// Sets (or, with nullopt, unsets) a variable for the object's life.
class ScopedVar {
public:
    ScopedVar(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVar() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

std::string own_path() {
    const auto p = platform::executable_path().u8string();
    return std::string(p.begin(), p.end());
}

// The line of `text` that begins with `key=`, without the key.
std::string line_of(const std::string& text, const std::string& key) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "(no " + key + ")";
}

TEST(Autostart, LaunchCommandQuotesTheExecutable) {
    EXPECT_EQ(Autostart::launch_command_for("C:\\Program Files\\Lumetra\\lumetra.exe"),
              "\"C:\\Program Files\\Lumetra\\lumetra.exe\" --minimized");
    EXPECT_EQ(Autostart::_launch_command(), "\"" + own_path() + "\" --minimized");
}

// XDG_CONFIG_HOME when it is absolute, else ~/.config; neither: no entry,
// and the system counts as having no way to start the program at login.
TEST(Autostart, EntryLiesInTheConfigFolderTheXdgRulesName) {
    const struct {
        std::optional<std::string> config, home;
        std::string path;
    } cases[] = {
        {"/x/cfg", "/h", "/x/cfg/autostart/lumetra.desktop"},
        {std::nullopt, "/h", "/h/.config/autostart/lumetra.desktop"},
        {"", "/h", "/h/.config/autostart/lumetra.desktop"},
        {"relative/cfg", "/h", "/h/.config/autostart/lumetra.desktop"},
        {std::nullopt, std::nullopt, ""},
        {"relative/cfg", "", ""},
        {"relative/cfg", "also/relative", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
        ScopedVar config("XDG_CONFIG_HOME", c.config);
        ScopedVar home("HOME", c.home);
        EXPECT_EQ(Autostart::desktop_entry_path().string(), c.path);
        EXPECT_EQ(Autostart::supported(), !c.path.empty());
        if (c.path.empty()) {
            EXPECT_THROW(Autostart::set_enabled(true), std::system_error);
            EXPECT_THROW(Autostart::set_enabled(false), std::system_error);
            EXPECT_FALSE(Autostart::is_enabled());
        }
    }
}

// Inside the quotes a backslash, a double quote, a backtick and a dollar
// sign go behind a backslash, and the string escapes double every
// backslash again; a percent sign is doubled. TryExec is a plain string.
TEST(Autostart, ExecLineQuotesThePathByTheDesktopEntryRules) {
    const struct {
        std::string exe, exec, try_exec;
    } cases[] = {
        {"/usr/lib/lumetra/lumetra", R"("/usr/lib/lumetra/lumetra" --minimized)",
         "/usr/lib/lumetra/lumetra"},
        {"/opt/My Apps/lumetra", R"("/opt/My Apps/lumetra" --minimized)", "/opt/My Apps/lumetra"},
        {R"(/t/a"b`c$d\e%f/lumetra)", R"("/t/a\\"b\\`c\\$d\\\\e%%f/lumetra" --minimized)",
         R"(/t/a"b`c$d\\e%f/lumetra)"},
        {"/t/x\ny\tz\r/lumetra", R"("/t/x\ny\tz\r/lumetra" --minimized)",
         R"(/t/x\ny\tz\r/lumetra)"},
        {"/home/用户/Lümetra/lumetra", R"("/home/用户/Lümetra/lumetra" --minimized)",
         "/home/用户/Lümetra/lumetra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        const std::string entry = Autostart::desktop_entry_for(c.exe);
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_EQ(line_of(entry, "Type"), "Application");
        EXPECT_EQ(line_of(entry, "Exec"), c.exec);
        EXPECT_EQ(line_of(entry, "TryExec"), c.try_exec);
    }
    // Bytes that are not UTF-8, and control characters that no escape
    // carries, cannot be written into an entry at all.
    for (const std::string& bad : {std::string("/t/\xff/lumetra"), std::string("/t/\xc3/lumetra"),
                                   std::string("/t/\xed\xa0\x80/lumetra"), std::string("/t/\x01/x"),
                                   std::string("/t/\x7f/x")}) {
        EXPECT_THROW(Autostart::desktop_entry_for(bad), std::system_error) << bad;
    }
}

// What a session reads: GIO (GNOME's launcher, which follows the desktop
// entry rules) starts the program at the path the entry names, with
// --minimized, from folders whose names need every kind of escape.
TEST(Autostart, SessionStartsTheProgramTheEntryNames) {
    const auto gio = platform::find_on_path("gio");
    ASSERT_TRUE(gio) << "gio (libglib2.0-bin) is needed to read desktop entries";
    TempDir dir;
    const fs::path out = dir.path() / "argv.txt";
    // GIO checks that the program exists before any field code is expanded,
    // so a "%" in a folder name is covered by the text test above only.
    for (const std::string folder :
         {"plain", "with blanks", "q\"uo`te$s", "back\\slash", "中文 Lümetra"}) {
        SCOPED_TRACE(folder);
        const fs::path program = dir.path() / folder / "lumetra";
        fs::create_directories(program.parent_path());
        {
            std::ofstream f(program);
            f << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '"
              << out.string() << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string()
              << "'\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = dir.path() / "lumetra.desktop";
        {
            std::ofstream f(entry);
            f << Autostart::desktop_entry_for(program.string());
        }
        fs::remove(out);
        const auto r = platform::run_child(*gio, {"launch", entry.string()}, 20.0, clock());
        ASSERT_TRUE(r.succeeded()) << r.output;
        // The launcher returns once the program is started; it writes its
        // arguments a moment later.
        for (int i = 0; i < 200 && !fs::exists(out); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(read_text(out), program.string() + "\n--minimized\n");
    }
}

class AutostartEntry : public ::testing::Test {
protected:
    TempDir dir;
    ScopedVar config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    fs::path entry = dir.path() / "config" / "autostart" / "lumetra.desktop";

    int files_in_folder() const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++n;
        return n;
    }
};

// Switched on (twice: at every start), the entry starts this executable;
// switched off it is gone, and switching off again is no error.
TEST_F(AutostartEntry, AppearsWithTheBoxAndGoesWithIt) {
    ASSERT_TRUE(Autostart::supported());
    EXPECT_FALSE(Autostart::is_enabled());
    Autostart::set_enabled(true);
    Autostart::set_enabled(true);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(read_text(entry), Autostart::desktop_entry_for(own_path()));
    EXPECT_EQ(line_of(read_text(entry), "Exec"), "\"" + own_path() + "\" --minimized");
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(files_in_folder(), 1) << "a temporary file was left behind";
    EXPECT_TRUE(Autostart::is_enabled());

    Autostart::set_enabled(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_NO_THROW(Autostart::set_enabled(false));
}

// An entry of that name that someone else wrote counts as present and is
// replaced; a link in its place is replaced, never written through.
TEST_F(AutostartEntry, ForeignEntryOrLinkIsReplacedNotWrittenThrough) {
    fs::create_directories(entry.parent_path());
    {
        std::ofstream f(entry);
        f << "[Desktop Entry]\nExec=other\n";
    }
    EXPECT_TRUE(Autostart::is_enabled());
    Autostart::set_enabled(true);
    EXPECT_EQ(read_text(entry), Autostart::desktop_entry_for(own_path()));

    fs::remove(entry);
    const fs::path target = dir.path() / "someone_elses.desktop";
    {
        std::ofstream f(target);
        f << "theirs";
    }
    fs::create_symlink(target, entry);
    EXPECT_TRUE(Autostart::is_enabled());
    Autostart::set_enabled(true);
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(read_text(target), "theirs");
    Autostart::set_enabled(false);
    EXPECT_EQ(read_text(target), "theirs");

    // A dangling link still counts as an entry.
    fs::create_symlink(dir.path() / "nowhere", entry);
    EXPECT_TRUE(Autostart::is_enabled());
    Autostart::set_enabled(false);
    EXPECT_FALSE(fs::is_symlink(entry));
}

// A file where the autostart folder should be: writing fails to the
// caller, nothing reads as set, and nothing is left behind.
TEST_F(AutostartEntry, FolderThatCannotBeMadeIsTheCallersError) {
    fs::create_directories(entry.parent_path().parent_path());
    {
        std::ofstream f(entry.parent_path());
        f << "not a folder";
    }
    EXPECT_THROW(Autostart::set_enabled(true), std::system_error);
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_THROW(Autostart::set_enabled(false), std::system_error);
    EXPECT_EQ(read_text(entry.parent_path()), "not a folder");
}

}  // namespace
}  // namespace lumetra
