#include "tools/watch_command.h"

#include "app/core/metrics.h"
#include "app/core/orientation.h"
#include "app/core/theme_folder_watch.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"
#include "app/script/error_overlay.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "tools/options.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace lumetra::tools {

namespace {

constexpr const char* USAGE =
    "usage: lumetra-theme watch THEME_ID --out FILE.png [--themes DIR] [--screen WxH]\n"
    "                           [--orientation DEG] [--interval S]\n";

// Between saves the frame is redrawn with fresh metrics this often.
constexpr double DEFAULT_INTERVAL_S = 1.0;

// Loads the theme anew on every save and redraws it, as the device would
// get it, into one PNG file.
class Watcher {
public:
    Watcher(std::string theme_id, QString out, int screen_w, int screen_h, int orient)
        : _theme_id(std::move(theme_id)),
          _out(std::move(out)),
          _screen_w(screen_w),
          _screen_h(screen_h),
          _orient(orient),
          _start_s(clock().monotonic_s()) {}

    void reload() {
        _theme.reset();
        _error.clear();
        for (const ThemeHandle& t : theme_cache().discover_themes(true)) {
            if (t.id() == _theme_id) {
                _theme = t;
                break;
            }
        }
        const auto errors = theme_cache().last_errors();
        for (size_t i = 0; i < errors.size() && i < 3; ++i) _error += (i ? "\n" : "") + errors[i];
        if (!_theme) {
            _error = "no theme with id '" + _theme_id + "'" + (_error.empty() ? "" : "\n" + _error);
        }
        ++_loads;
        std::printf("loaded %s (%d)%s\n", _theme_id.c_str(), _loads, _theme ? "" : ": failed");
        std::fflush(stdout);
        draw();
    }

    void draw() {
        std::string error = _error;
        if (_theme) {
            try {
                const SysSnapshot snap = _hub.sample();
                const double t = clock().monotonic_s() - _start_s;
                _last_good = _theme->render_frame(snap, QDateTime::currentDateTime(), t, _orient);
            } catch (const ThemeError& e) {
                error = (e.where().empty() ? std::string() : e.where() + ": ") + e.what();
            }
        }
        const PicSize pic = pic_size(_screen_w, _screen_h, _orient);
        QImage logical = _last_good;
        if (logical.isNull()) {
            logical = QImage(pic.width, pic.height, QImage::Format_RGB888);
            logical.fill(Qt::black);
        }
        if (!error.empty()) {
            if (error != _shown_error) {
                std::printf("error: %s\n", error.c_str());
                std::fflush(stdout);
            }
            // Drawn at the logical size, so it reads upright on the mounted
            // screen like the theme's own text.
            logical = script::draw_error_overlay(
                logical.width() == pic.width && logical.height() == pic.height
                    ? logical
                    : logical.scaled(pic.width, pic.height),
                error);
        }
        _shown_error = error;
        const QImage fitted = prepare_frame(logical, _screen_w, _screen_h, _orient);
        QSaveFile file(_out);
        if (!file.open(QIODevice::WriteOnly) || !fitted.save(&file, "PNG") || !file.commit()) {
            std::fprintf(stderr, "lumetra-theme watch: cannot write %s\n", qUtf8Printable(_out));
        }
    }

private:
    std::string _theme_id;
    QString _out;
    int _screen_w;
    int _screen_h;
    int _orient;
    double _start_s;
    MetricsHub _hub;
    std::optional<ThemeHandle> _theme;
    std::string _error;        // why the theme is not loaded, or ""
    std::string _shown_error;  // what the last frame showed
    QImage _last_good;         // the theme's last logical frame
    int _loads = 0;
};

}  // namespace

int run_watch(const std::vector<std::string>& args) {
    std::string theme_id;
    QString out;
    int screen_w = 720;
    int screen_h = 1280;
    int orient = 0;
    double interval_s = DEFAULT_INTERVAL_S;
    try {
        const Options opts(args, {"themes", "screen", "orientation", "out", "interval"}, {});
        if (opts.positional.size() != 1) throw std::invalid_argument("give exactly one THEME_ID");
        theme_id = opts.positional[0];
        if (!opts.has("out")) {
            throw std::invalid_argument(
                "give --out FILE.png: the frame is written there on every save (open it in an "
                "image viewer that reloads)");
        }
        out = QFileInfo(QString::fromStdString(*opts.get("out"))).absoluteFilePath();
        if (auto s = opts.get("screen")) std::tie(screen_w, screen_h) = parse_size(*s);
        if (auto o = opts.get("orientation")) orient = normalize_orientation(Value(*o));
        if (auto i = opts.get("interval")) {
            interval_s = parse_double(*i, "--interval");
            if (!(interval_s >= 0.05))
                throw std::invalid_argument("--interval must be at least 0.05");
        }
        if (auto dir = opts.get("themes")) {
            const QString folder = QFileInfo(QString::fromStdString(*dir)).absoluteFilePath();
            if (!QFileInfo(folder).isDir()) {
                throw std::invalid_argument("no themes folder " +
                                            QDir::toNativeSeparators(folder).toStdString());
            }
            theme_cache().set_themes_path(folder);
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme watch: %s\n%s", e.what(), USAGE);
        return 2;
    }

    try {
        script::start_interpreter();
        static int qt_argc = 1;
        static char qt_name[] = "lumetra-theme";
        static char* qt_argv[] = {qt_name, nullptr};
        QCoreApplication app(qt_argc, qt_argv);

        const QString folder = theme_cache().themes_path();
        Watcher watcher(theme_id, out, screen_w, screen_h, orient);
        // A save is loaded once the folder has been quiet for a moment, so
        // that an editor's save by rename loads once.
        ThemeFolderWatch folder_watch(folder);
        QObject::connect(&folder_watch, &ThemeFolderWatch::scripts_changed, &app,
                         [&] { watcher.reload(); });
        QTimer live;
        live.setInterval(static_cast<int>(interval_s * 1000));
        QObject::connect(&live, &QTimer::timeout, &app, [&] { watcher.draw(); });

        // Ctrl-C or a termination request ends the watch.
        std::unique_ptr<QSocketNotifier> interrupt;
        if (const int fd = platform::termination_fd(); fd >= 0) {
            interrupt = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(interrupt.get(), &QSocketNotifier::activated, &app, [fd] {
                char buf[16];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
                QCoreApplication::quit();
            });
        }

        watcher.reload();
        live.start();
        std::printf("watching %s; writing %s\n", qUtf8Printable(QDir::toNativeSeparators(folder)),
                    qUtf8Printable(QDir::toNativeSeparators(out)));
        std::fflush(stdout);
        QCoreApplication::exec();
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
