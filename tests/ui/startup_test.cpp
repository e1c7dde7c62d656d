/*
 * Tests the parts of program start that can run without a main window: reading the command line,
 * building Qt's argument list, choosing the icon and naming the single-instance guard. The first
 * three call static functions of AppMain and check what they return. The guard test goes further
 * and forks a child under another user id, which sends its name back through a pipe, then uses
 * shared memory to show that a taken name can't be created twice.
 */
#include "app/ui/app_main.h"

#include "app/platform/os.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSharedMemory>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumetra {
namespace {

TEST(Startup, ParseArgs) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exit_code;
        bool minimized;
        bool no_auto_run;
    };
    // An unambiguous prefix of an option is accepted, so "--m" means "--minimized". "--virtual"
    // fits two options and ends with code 2, as does a value given to a plain flag. Unknown
    // options and stray words are passed over without an error, and help wins over other flags
    // with code 0.
    const std::vector<Case> cases = {
        {{}, std::nullopt, false, false},
        {{"--minimized"}, std::nullopt, true, false},
        {{"--min"}, std::nullopt, true, false},
        {{"--m", "--no-auto"}, std::nullopt, true, true},
        {{"--no-auto-run", "-platform", "offscreen", "stray"}, std::nullopt, false, true},
        {{"--unknown-qt-thing", "--minimized"}, std::nullopt, true, false},
        {{"--minimized=x"}, 2, false, false},
        {{"--no-auto=1"}, 2, false, false},
        {{"--virtual"}, 2, false, false},  // ambiguous
        {{"-h"}, 0, false, false},
        {{"--help"}, 0, false, false},
        {{"--he"}, 0, false, false},
        {{"--minimized", "--help"}, 0, false, false},
    };
    for (const auto& c : cases) {
        const ParsedArgs r = AppMain::_parse_args(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.exit_code, c.exit_code) << label;
        // An exit code must come with text to print, and the options are then not compared.
        if (c.exit_code) {
            EXPECT_FALSE(r.output.empty()) << label;
            continue;
        }
        EXPECT_EQ(r.options.minimized, c.minimized) << label;
        EXPECT_EQ(r.options.no_auto_run, c.no_auto_run) << label;
    }
    const std::string help = AppMain::_parse_args({"--help"}).output;
    EXPECT_NE(help.find("Start hidden in tray"), std::string::npos);
    EXPECT_NE(help.find("Do not auto-start streaming"), std::string::npos);
    EXPECT_NE(AppMain::_parse_args({"--minimized=x"}).output.find("--minimized"),
              std::string::npos);
}

TEST(Startup, VirtualDisplayOptions) {
    auto r = AppMain::_parse_args({"--virtual-display"});
    // Given without a value the option holds an empty string, which differs from not being given
    // at all, as checked further down. The full name is accepted although it is also the beginning
    // of "--virtual-display-dir".
    EXPECT_EQ(r.options.virtual_display, "");
    r = AppMain::_parse_args({"--virtual-display=720x1280", "--virtual-display-dir", "/tmp/v"});
    EXPECT_EQ(r.options.virtual_display, "720x1280");
    EXPECT_EQ(r.options.virtual_display_dir, "/tmp/v");
    r = AppMain::_parse_args({"--virtual-display-dir=/x"});
    EXPECT_FALSE(r.options.virtual_display);
    EXPECT_EQ(r.options.virtual_display_dir, "/x");
    // Unlike "--virtual-display", this option needs a value, either after "=" or as the next
    // argument.
    EXPECT_EQ(AppMain::_parse_args({"--virtual-display-dir"}).exit_code, 2);
}

TEST(Startup, QtArgumentsGetThePlatformOptionOnlyOnWindows) {
    const std::vector<std::string> argv = {"lumetra.exe", "--minimized", "-platform", "other"};
    EXPECT_EQ(AppMain::qt_arguments(argv, false),
              QStringList({"lumetra.exe", "--minimized", "-platform", "other"}));
    // The added pair goes straight after the program name, so the user's own "-platform other" is
    // kept and comes after it.
    EXPECT_EQ(AppMain::qt_arguments(argv, true),
              QStringList({"lumetra.exe", "-platform", "windows:dpiawareness=1", "--minimized",
                           "-platform", "other"}));
    // An argument list that already sets dpiawareness is left alone, and its value 2 isn't
    // overridden by 1.
    const std::vector<std::string> own = {"lumetra.exe", "-platform", "windows:dpiawareness=2"};
    EXPECT_EQ(AppMain::qt_arguments(own, true),
              QStringList({"lumetra.exe", "-platform", "windows:dpiawareness=2"}));
}

TEST(Startup, DefaultIcon) {
    QTemporaryDir dir;
    // No file: the drawn tile with its rounded rectangle.
    const QImage drawn =
        AppMain::_default_icon(dir.path() + "/missing.png").pixmap(64, 64).toImage();
    ASSERT_EQ(drawn.size(), QSize(64, 64));
    // The corner and the point at x = 5 show the dark tile and the centre shows the bright
    // rectangle, so the rectangle's left edge lies somewhere between x = 5 and x = 32.
    EXPECT_EQ(QColor(drawn.pixel(1, 1)), QColor(10, 24, 36));
    EXPECT_EQ(QColor(drawn.pixel(32, 32)), QColor(42, 205, 239));
    EXPECT_EQ(QColor(drawn.pixel(5, 32)), QColor(10, 24, 36));

    // A damaged file is taken as it is and gives an empty icon.
    QFile bad(dir.path() + "/icon.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a png");
    bad.close();
    // The drawn tile stands in only for a file that doesn't exist, not for one that can't be read
    // as an image.
    EXPECT_TRUE(AppMain::_default_icon(bad.fileName()).pixmap(64, 64).isNull());

    // The shipped icon lies beside the executable.
    EXPECT_TRUE(QFile::exists(AppMain::icon_path())) << AppMain::icon_path().toStdString();
    EXPECT_FALSE(AppMain::_default_icon().pixmap(64, 64).isNull());
}

}  // namespace
// The single-instance guard is per user on Linux: another user's copy on
// the same machine holds a segment of another name. The name is made in a
// child that gives up root first.
TEST(Startup, SingleInstanceGuardIsPerUser) {
    const std::string mine = platform::per_user_name(SINGLE_INSTANCE_KEY);
    EXPECT_EQ(mine, std::string(SINGLE_INSTANCE_KEY) + "." + std::to_string(::getuid()));

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Any id but our own will do: 65534, or 65533 if the test itself runs as 65534.
    const uid_t other_uid = ::getuid() == 65534 ? 65533 : 65534;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Giving up root can't be undone, hence the child process. Code 3 tells the parent that
        // the user couldn't be changed, which is a reason to skip and not a failure.
        if (::getuid() != 0 || ::setuid(other_uid) != 0) _exit(3);
        const std::string name = platform::per_user_name(SINGLE_INSTANCE_KEY);
        // _exit leaves without running the exit handlers and buffered output copied from the
        // parent, so the child can't report test results a second time.
        _exit(::write(pipe_fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size())
                  ? 0
                  : 4);
    }
    ::close(pipe_fds[1]);
    std::string theirs;
    char buf[256];
    // Reads until the end of the pipe, which comes only when no write end is open; that is why the
    // parent closes its own copy first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot act as another user here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(theirs, mine);

    // A name of this user's keeps this user's second copy out. A name of
    // the test's own: a copy of the program that runs meanwhile (an
    // end-to-end test) holds the real one.
    const QString name = QString::fromStdString(
        platform::per_user_name("LumetraTest." + std::to_string(::getpid()) + ".Guard"));
    // guard has to stay alive until the second attempt, since the segment exists only while
    // something is attached to it.
    QSharedMemory guard(name);
    ASSERT_TRUE(guard.create(1)) << guard.errorString().toStdString();
    QSharedMemory second(name);
    EXPECT_FALSE(second.create(1));
}

}  // namespace lumetra
