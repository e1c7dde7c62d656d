/*
 * Turns the command line into a running watch and keeps it going until the window closes or a
 * termination request arrives. Arguments are checked first; then come the Qt application, the
 * interpreter, the session with its renderer, and the window if there is one. An empty output path
 * means windowed mode, which decides the kind of application and what is printed. The session
 * reports through Qt's event loop, so the application must exist before it. After the loop the
 * renderer is stopped and the process exits directly.
 */
#include "tools/watch_command.h"

#include "app/core/orientation.h"
#include "app/core/value.h"
#include "app/platform/os.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "tools/options.h"
#include "tools/watch_renderer.h"
#include "tools/watch_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace lumetra::tools {

namespace {

constexpr const char* USAGE =
    "usage: lumetra-theme watch THEME_ID [--themes DIR] [--screen WxH] [--orientation DEG]\n"
    "                           [--interval S] [--out FILE.png]\n";

constexpr const char* HELP =
    "\n"
    "Shows a theme in a small window as the device would get it, and draws it\n"
    "again with fresh metrics every S seconds and once every save of a script\n"
    "in your themes folder has settled. An error is drawn over the last good\n"
    "frame with its file and line; the title names the theme and says whether\n"
    "the last frame drew without error or the theme stopped responding.\n"
    "Closing the window ends the watch. The theme is drawn on a thread of its\n"
    "own: one that hangs never freezes the window.\n"
    "\n"
    "  --themes DIR        the one themes folder to read and watch (default: the\n"
    "                      program's own and yours, watching yours)\n"
    "  --screen WxH        the device's screen in pixels (default 720x1280)\n"
    "  --orientation DEG   how the screen is mounted: 0, 90, 180 or 270 (default 0)\n"
    "  --interval S        seconds between redraws with fresh metrics (default 1,\n"
    "                      at least 0.05)\n"
    "  --out FILE.png      no window: write every frame to FILE.png instead, for an\n"
    "                      image viewer that reloads it or where there is no display\n"
    "\n"
    "Each load, each new error and each time the theme stops responding is also\n"
    "printed as a line. Ctrl-C ends the watch too.\n";

// Between saves the frame is redrawn with fresh metrics this often.
constexpr double DEFAULT_INTERVAL_S = 1.0;
// How long the end of the watch waits for a frame being drawn.
constexpr double EXIT_WAIT_S = 0.5;

// Qt ends the process with abort() when no platform plugin can start, as
// when there is no display: say so plainly and fail instead.
QtMessageHandler previous_handler = nullptr;

// In place only while the QApplication is being constructed, so a fatal message here is taken as a
// platform that did not start. Lesser messages are passed on to the handler that was there before.
void no_display_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (previous_handler) previous_handler(type, context, text);
        return;
    }
    // With the variable unset the message speaks of Qt's default platform; with it set to xcb, the
    // name appears in quotes.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    std::fprintf(stderr,
                 "lumetra-theme watch: no display to show the window on (Qt's %s%s%s platform "
                 "did not start).\nRun it in a desktop session, or write the frames to a file "
                 "with --out FILE.png.\n",
                 platform.isEmpty() ? "default" : "\"", platform.constData(),
                 platform.isEmpty() ? "" : "\"");
    std::fflush(nullptr);
    // Returning from a fatal message would let Qt abort, so the process has to end here.
    std::_Exit(1);
}

struct Parsed {
    WatchTarget target;
    double interval_s = DEFAULT_INTERVAL_S;
};

// Throws std::invalid_argument for what it rejects, which the caller answers with the usage text
// and status 2. Options that are not given leave the defaults of WatchTarget and Parsed. Besides
// filling the result it sets the folder of the shared theme cache, so it must run before that
// folder is read.
Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    const Options opts(args, {"themes", "screen", "orientation", "out", "interval"}, {});
    if (opts.positional.size() != 1) throw std::invalid_argument("give exactly one THEME_ID");
    p.target.theme_id = opts.positional[0];
    if (auto out = opts.get("out")) {
        // An empty path is how the rest of the command recognises windowed mode, so an empty file
        // name cannot be let through.
        if (out->empty()) throw std::invalid_argument("--out needs a file name");
        p.target.out = QFileInfo(QString::fromStdString(*out)).absoluteFilePath();
    }
    if (auto s = opts.get("screen"))
        std::tie(p.target.screen_w, p.target.screen_h) = parse_size(*s);
    if (auto o = opts.get("orientation")) p.target.orient = normalize_orientation(Value(*o));
    if (auto i = opts.get("interval")) {
        p.interval_s = parse_double(*i, "--interval");
        // Written as a negation so that a NaN is refused too: every comparison with NaN is false,
        // and a plain "less than" test would let it pass.
        if (!(p.interval_s >= 0.05))
            throw std::invalid_argument("--interval must be at least 0.05");
    }
    if (auto dir = opts.get("themes")) {
        const QString folder = QFileInfo(QString::fromStdString(*dir)).absoluteFilePath();
        // A missing folder is treated as bad usage, before Qt or the interpreter is started.
        if (!QFileInfo(folder).isDir()) {
            throw std::invalid_argument("no themes folder " +
                                        QDir::toNativeSeparators(folder).toStdString());
        }
        theme_cache().set_themes_path(folder);
    }
    return p;
}

}  // namespace

int run_watch(const std::vector<std::string>& args) {
    // Help is looked for among all arguments before any is checked, so it is shown even when the
    // rest would be refused.
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            std::printf("%s%s", USAGE, HELP);
            return 0;
        }
    }
    Parsed parsed;
    try {
        parsed = parse(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme watch: %s\n%s", e.what(), USAGE);
        return 2;
    }
    const bool windowed = parsed.target.out.isEmpty();

    try {
        // Qt keeps a reference to argc and the argv pointers for as long as the application lives,
        // hence the statics. It gets only the program name, so the command's own options never
        // reach Qt's parser.
        static int qt_argc = 1;
        static char qt_name[] = "lumetra-theme";
        static char* qt_argv[] = {qt_name, nullptr};
        std::unique_ptr<QCoreApplication> app;
        if (windowed) {
            previous_handler = qInstallMessageHandler(no_display_handler);
            app = std::make_unique<QApplication>(qt_argc, qt_argv);
            // Once the constructor has returned the platform is running, and a later fatal message
            // would have another cause; the earlier handler takes over again.
            qInstallMessageHandler(previous_handler);
        } else {
            // Gives the event loop that timers and queued results need, without asking for a
            // display.
            app = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
        }
        script::start_interpreter();

        // Themes are written in the user's folder (`new` puts them there).
        const QString folder = theme_cache().user_themes_path();
        // Declared before the window, which is given its renderer, so that if an exception unwinds
        // this block the window is destroyed first.
        WatchSession session(parsed.target, parsed.interval_s, folder);
        std::unique_ptr<WatchWindow> window;
        if (windowed) {
            window = std::make_unique<WatchWindow>(session.renderer());
            window->show();
        }

        // Ctrl-C or a termination request ends the watch.
        std::unique_ptr<QSocketNotifier> interrupt;
        // A negative descriptor means there is nothing to listen to, and the watch runs without
        // the notifier.
        if (const int fd = platform::termination_fd(); fd >= 0) {
            interrupt = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(interrupt.get(), &QSocketNotifier::activated, app.get(), [] {
                // A read notifier keeps firing while unread data remains, so the descriptor is
                // emptied first.
                platform::drain_termination_fd();
                QCoreApplication::quit();
            });
        }

        // Asks for the first load. Its result comes back as a queued event, so it is not handled
        // until exec runs below.
        session.start();
        if (windowed) {
            std::printf("watching %s\n", qUtf8Printable(QDir::toNativeSeparators(folder)));
        } else {
            std::printf("watching %s; writing %s\n",
                        qUtf8Printable(QDir::toNativeSeparators(folder)),
                        qUtf8Printable(QDir::toNativeSeparators(parsed.target.out)));
        }
        std::fflush(stdout);
        QCoreApplication::exec();
        // A frame being drawn gets a moment to finish (and its file to be
        // written); a theme stuck in a script is left where it is.
        session.renderer().stop(EXIT_WAIT_S);
        std::fflush(nullptr);
        // Not finalising the interpreter: a thread a script left running
        // would hold the exit up.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme watch: %s\n", e.what());
        return 1;
    }
}

}  // namespace lumetra::tools
