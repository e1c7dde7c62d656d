/*
 * Implements the list, render and python commands of the theme tool. List and render read their
 * options first, point the shared theme cache at a folder if one was named, start the interpreter
 * and only then discover themes, because loading a theme runs its script. Render samples the
 * metrics, draws one frame at the theme's own size and fits that frame to the screen. In both,
 * status 2 stands for bad usage and 1 for a failure. Python passes its arguments to a script and
 * ends the process with that script's status.
 */
#include "tools/theme_commands.h"

#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/script/interpreter.h"
#include "app/script/run_path.h"
#include "app/themes/loader.h"
#include "tools/options.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumetra::tools {

namespace {

// Has to run before discovery, which reads the path from the cache. Without --themes the cache
// keeps the path it already has.
void use_themes_folder(const Options& opts) {
    if (auto dir = opts.get("themes")) {
        theme_cache().set_themes_path(QFileInfo(QString::fromStdString(*dir)).absoluteFilePath());
    }
}

// Prints what the latest discovery left in the cache, so call it after discover_themes.
void print_errors() {
    for (const auto& line : theme_cache().last_errors()) std::fprintf(stderr, "%s\n", line.c_str());
}

bool save_png(const QImage& image, const std::string& path) {
    if (image.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "lumetra-theme: cannot write %s\n", path.c_str());
    return false;
}

// Frame preparation stretches a frame of another shape than the pic size
// without a word; a theme author should hear of it. A uniform scale is
// fine, so only the difference between the two directions' factors counts.
constexpr double STRETCH_TOLERANCE = 0.01;

void warn_if_stretched(const std::string& theme_id, const QImage& logical, int screen_w,
                       int screen_h, int orient) {
    // An empty image has no scale factors; leaving here keeps the divisions below from dividing by
    // zero.
    if (logical.width() <= 0 || logical.height() <= 0) return;
    const auto [pic_w, pic_h] = pic_size(screen_w, screen_h, orient);
    const double sx = double(pic_w) / logical.width();
    const double sy = double(pic_h) / logical.height();
    // Both quotients are tested so that the answer is the same whichever direction is stretched
    // more. A 360x640 frame for a 720x1280 picture gives 2 and 2, so nothing is said; a 400x400
    // frame gives 1.8 and 3.2, a quotient of 0.5625, and is reported.
    if (std::abs(sx / sy - 1.0) <= STRETCH_TOLERANCE &&
        std::abs(sy / sx - 1.0) <= STRETCH_TOLERANCE)
        return;
    std::fprintf(stderr,
                 "lumetra-theme render: warning: %s draws %dx%d, but a %dx%d screen at %d° takes "
                 "%dx%d, so the device gets it stretched (width x%.3f, height x%.3f)\n",
                 theme_id.c_str(), logical.width(), logical.height(), screen_w, screen_h, orient,
                 pic_w, pic_h, sx, sy);
}

}  // namespace

std::optional<ThemeHandle> find_theme(const std::string& theme_id, const char* command) {
    std::optional<ThemeHandle> theme;
    std::string known;
    for (const ThemeHandle& candidate : theme_cache().discover_themes(true)) {
        try {
            const std::string id = candidate.id();
            // The first theme with the id wins. The loop still goes on to the end, so that the
            // message below can name every readable id.
            if (id == theme_id && !theme) theme = candidate;
            known += (known.empty() ? "" : ", ") + id;
        } catch (const ThemeError&) {
            // A theme without a readable id cannot be asked for.
        }
    }
    // Printed even when the theme was found, since another script in the folder may have failed to
    // load.
    print_errors();
    if (!theme) {
        std::fprintf(stderr, "lumetra-theme %s: no theme with id '%s' (found: %s)\n", command,
                     theme_id.c_str(), known.empty() ? "none" : known.c_str());
    }
    return theme;
}

int run_list(const std::vector<std::string>& args) {
    try {
        const Options opts(args, {"themes"}, {});
        if (!opts.positional.empty()) throw std::invalid_argument("list takes no arguments");
        use_themes_folder(opts);
        script::start_interpreter();
        for (const ThemeHandle& t : theme_cache().discover_themes(true)) {
            // A theme that cannot be read costs only its own row, and the status stays 0. The
            // printf arguments are evaluated before anything is written, so a throw leaves no half
            // row behind.
            try {
                const std::string folder =
                    QDir::toNativeSeparators(QString::fromStdString(t.info().folder)).toStdString();
                std::printf("%s\t%s\t%dx%d\t%s\n", t.id().c_str(), t.name().c_str(), t.width(),
                            t.height(), folder.c_str());
            } catch (const ThemeError& e) {
                std::fprintf(stderr, "theme: %s\n", e.what());
            }
        }
        print_errors();
        // Reached even when some themes failed to load; their errors are on stderr.
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme list: %s\nusage: lumetra-theme list [--themes DIR]\n",
                     e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme list: %s\n", e.what());
        return 1;
    }
}

int run_render(const std::vector<std::string>& args) {
    constexpr const char* usage =
        "usage: lumetra-theme render THEME_ID [--themes DIR] [--screen WxH] [--orientation DEG]\n"
        "                            [--t SECONDS] [--mock] [--out FILE.png] [--logical "
        "FILE.png]\n";
    // Declared outside the try block so that the last handler can name the theme.
    std::string theme_id;
    try {
        const Options opts(args, {"themes", "screen", "orientation", "t", "out", "logical"},
                           {"mock"});
        if (opts.positional.size() != 1) throw std::invalid_argument("give exactly one THEME_ID");
        theme_id = opts.positional[0];
        const int orient =
            opts.has("orientation") ? normalize_orientation(Value(*opts.get("orientation"))) : 0;
        const double t = opts.has("t") ? parse_double(*opts.get("t"), "--t") : 0.0;
        std::optional<std::pair<int, int>> screen;
        if (auto s = opts.get("screen")) screen = parse_size(*s);
        use_themes_folder(opts);

        script::start_interpreter();
        const std::optional<ThemeHandle> theme = find_theme(theme_id, "render");
        if (!theme) return 1;

        SysSnapshot snap;
        if (opts.has("mock")) {
            snap = LocalCollector(nullptr).sample();
        } else {
            // The hub lives for this one sample and is gone before the theme draws.
            MetricsHub hub;
            snap = hub.sample();
        }
        const QImage logical = theme->render_frame(snap, QDateTime::currentDateTime(), t, orient);

        // Without --screen the screen is the one for which the theme's
        // canvas needs no stretching at this orientation.
        if (!screen) {
            // The canvas is measured as the viewer sees it, the screen as it is built, so a
            // quarter turn swaps the sides: a 1280x720 canvas at 90 degrees gives a 720x1280
            // screen, while at 0 it stays 1280x720.
            const auto [cw, ch] = theme->canvas_size(orient);
            screen =
                (orient == 90 || orient == 270) ? std::make_pair(ch, cw) : std::make_pair(cw, ch);
        }
        warn_if_stretched(theme_id, logical, screen->first, screen->second, orient);
        const QImage fitted = prepare_frame(logical, screen->first, screen->second, orient);

        // With neither file option the fitted frame goes to THEME_ID.png. With --logical alone the
        // name is empty and the fitted frame is not saved; with both options both files are
        // written.
        const std::string out =
            opts.get("out").value_or(opts.has("logical") ? "" : theme_id + ".png");
        if (!out.empty() && !save_png(fitted, out)) return 1;
        if (auto path = opts.get("logical"); path && !save_png(logical, *path)) return 1;
        std::printf("%s: logical %dx%d, screen %dx%d at %d°%s%s\n", theme_id.c_str(),
                    logical.width(), logical.height(), fitted.width(), fitted.height(), orient,
                    out.empty() ? "" : " -> ", out.c_str());
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme render: %s\n%s", e.what(), usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme render: %s: %s\n", theme_id.c_str(), e.what());
        return 1;
    }
}

int run_python(const std::vector<std::string>& args) {
    // Help is recognised only as the first argument, so a later -h reaches the script. Asked-for
    // help goes to stdout with status 0, a missing script to stderr with status 2.
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fprintf(args.empty() ? stderr : stdout,
                     "usage: lumetra-theme python SCRIPT.py [ARGS...]\n");
        return args.empty() ? 2 : 0;
    }
    int code = 1;
    try {
        code = script::run_path(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme python: %s\n", e.what());
        return 1;
    }
    // Without finalising the interpreter: a thread the script left running
    // would make finalisation wait for it forever.
    std::fflush(nullptr);
    // _Exit runs no exit handlers or static destructors, so the flush above is what gets buffered
    // C output out.
    std::_Exit(code);
}

}  // namespace lumetra::tools
