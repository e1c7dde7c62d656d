/*
 * Loads theme scripts, draws their themes over a fixed table of machine readings and prints a
 * verdict for each. run_check reads the options, then loads the scripts one by one and commits
 * them to the shared theme cache before anything is drawn. Each chosen theme goes through
 * exercise, which gathers errors, frame sizes, image modes and times in a Report; run_check then
 * judges that Report against the panel size and the time budget. Errors and a median over budget
 * decide the exit status, while warnings are only printed.
 */
#include "tools/check_command.h"

#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/platform/clock.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "tools/options.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::tools {

namespace {

constexpr const char* USAGE =
    "usage: lumetra-theme check [THEME_ID ...] [--themes DIR] [--budget-ms MS] [--screen WxH]\n";

// A frame at the default 0.1 s pause leaves the stream about ten frames a
// second when drawing takes this long; the usual panel then still looks
// live. Themes that need more say so with --budget-ms.
constexpr double DEFAULT_BUDGET_MS = 50.0;
// The panel most of these screens have.
constexpr int PANEL_W = 720;
constexpr int PANEL_H = 1280;
// A uniform scale is fine; only a difference between the two directions'
// factors distorts the frame.
constexpr double STRETCH_TOLERANCE = 0.01;
// Two moments of an animation, so that code driven by `t` runs more than
// one branch.
constexpr double TIMES[] = {0.0, 3.7};

// One row of the table. The name is the label that error reports show, as in "idle at 90°".
struct Sample {
    const char* name;
    SysSnapshot snap;
};

// The samples every theme must draw: what a quiet and a busy machine give,
// what a failed reading leaves, and the awkward cases sensors and other
// programs produce.
std::vector<Sample> samples() {
    std::vector<Sample> out;

    // The plausible quiet machine, and the base that most of the later samples copy, so each of
    // those differs from it only in the fields it sets.
    SysSnapshot idle;
    idle.host = "DESKTOP-7Q2M";
    idle.source = "local";
    idle.cpu_name = "AMD Ryzen 7 7800X3D";
    idle.cpu_usage = 3.5;
    idle.cpu_temp = 41;
    idle.cpu_clock = 3012;
    idle.cpu_fan = 780;
    idle.gpu_name = "NVIDIA GeForce RTX 4070";
    idle.gpu_usage = 1;
    idle.gpu_temp = 35;
    idle.gpu_clock = 210;
    idle.gpu_fan = 0;
    idle.ram_total_gb = 32;
    idle.ram_used_mb = 6200;
    idle.ram_percent = 18.9;
    idle.disks = {{"C:/", 41.2}, {"D:/", 73.0}};
    idle.net_up_kb = 0.4;
    idle.net_down_kb = 2.1;
    out.push_back({"idle", idle});

    // Top readings make the widest texts and the fullest bars: the RAM in use becomes 32 * 1024 =
    // 32768 MB, all of the 32 GB total, and the download rate 1100 * 1024 = 1126400 KB/s.
    SysSnapshot full = idle;
    full.source = "aida64";
    full.cpu_usage = 100;
    full.cpu_temp = 96;
    full.cpu_clock = 5250;
    full.cpu_fan = 2400;
    full.gpu_usage = 100;
    full.gpu_temp = 88;
    full.gpu_clock = 2850;
    full.gpu_fan = 100;
    full.ram_used_mb = 32 * 1024;
    full.ram_percent = 100;
    full.disks = {{"C:/", 100}, {"D:/", 99.9}, {"E:/", 100}};
    full.net_up_kb = 120 * 1024;
    full.net_down_kb = 1100 * 1024;
    full.fps = 9.8;
    out.push_back({"full load", full});

    // Starts from a fresh snapshot, not from idle, so readings not set here keep the type's
    // defaults. The names are emptied and the RAM total is zero, which catches a theme that
    // divides by the total or expects a name to have a first letter.
    SysSnapshot zeros;
    zeros.host.clear();
    zeros.cpu_name.clear();
    zeros.gpu_name.clear();
    zeros.ram_total_gb = 0;
    out.push_back({"zeros", zeros});

    // Tests clipping and wrapping, and with the Chinese text also fonts and code that cuts a
    // string by bytes.
    SysSnapshot long_names = idle;
    long_names.host = "WORKSTATION-OF-THE-RENDER-FARM-NUMBER-SEVENTEEN-工作站";
    long_names.cpu_name = "Intel(R) Xeon(R) w9-3495X Processor @ 1.90GHz 56 cores 112 threads";
    long_names.gpu_name = "NVIDIA RTX 6000 Ada Generation Laptop GPU with Max-Q Technologies";
    long_names.disks = {{"/media/user/very-long-volume-label-for-backups", 55.5},
                        {"数据盘 (D:)", 12.0},
                        {"E:/Games and other things", 99.0}};
    out.push_back({"long names", long_names});

    // More disks than a layout may have rows for. The loop names them C:/ to J:/ and fills them
    // from 10 % up in steps of 11, so the last one is 10 + 11 * 7 = 87 %.
    SysSnapshot eight_disks = idle;
    eight_disks.disks.clear();
    for (int i = 0; i < 8; ++i) {
        eight_disks.disks.emplace_back(std::string(1, char('C' + i)) + ":/", 10.0 + 11.0 * i);
    }
    out.push_back({"eight disks", eight_disks});

    // Only the GPU fields are cleared; the rest stays as in idle, so an error seen here but not
    // there comes from the GPU part of a theme.
    SysSnapshot no_gpu = idle;
    no_gpu.gpu_name.clear();
    no_gpu.gpu_usage = 0;
    no_gpu.gpu_temp = 0;
    no_gpu.gpu_clock = 0;
    no_gpu.gpu_fan = 0;
    out.push_back({"no GPU", no_gpu});
    return out;
}

// One distinct error of a theme with the cases that showed it. The location and the message
// together identify it, see add_failure.
struct Failure {
    // The place in the script; when it is empty, print_failures shows the file name instead.
    std::string where;
    std::string message;
    std::vector<std::string> cases;  // "sample at angle"
};

// What exercise measured for one theme. An orientation where every frame failed has no entry in
// frames, and the times cover only frames that were drawn.
struct Report {
    std::string file;
    std::vector<Failure> failures;  // in the order first seen
    std::map<int, QSize> frames;    // orientation -> first frame's size
    // The distinct image modes that render_frame reported over all frames.
    std::set<std::string> modes;
    // Leaves out the first good frame of each orientation, so that one-time loading doesn't raise
    // the median or the worst time.
    std::vector<double> times_ms;
    // The first good frame at 0 degrees; stays 0.0 when nothing could be drawn at that angle.
    double first_ms = 0.0;
};

// Merges repeats, so that one mistake in a script gives one line and not one per frame. Both
// moments of a sample share the same case text, so an error in all twelve frames of an angle lists
// six cases.
void add_failure(std::vector<Failure>& failures, const std::string& where,
                 const std::string& message, const std::string& what) {
    for (Failure& f : failures) {
        if (f.where == where && f.message == message) {
            if (std::find(f.cases.begin(), f.cases.end(), what) == f.cases.end())
                f.cases.push_back(what);
            return;
        }
    }
    failures.push_back({where, message, {what}});
}

std::string angle(int orient) {
    return std::to_string(orient) + "\u00b0";
}

// Compares the two scale factors from frame to panel picture. A 360x640 frame on 720x1280 has
// factors 2 and 2 and passes; a 480x480 one has 1.5 and 2.67, a ratio of 0.56, and counts as
// stretched. An empty frame gives false, which also avoids a division by zero.
bool stretched(QSize frame, PicSize pic) {
    if (frame.width() <= 0 || frame.height() <= 0) return false;
    const double sx = double(pic.width) / frame.width();
    const double sy = double(pic.height) / frame.height();
    // The ratio is tested both ways round, so the limit is the same whichever direction is
    // stretched more.
    return std::abs(sx / sy - 1.0) > STRETCH_TOLERANCE ||
           std::abs(sy / sx - 1.0) > STRETCH_TOLERANCE;
}

// Takes its own copy because it sorts. An even count gives the mean of the middle two: 10, 20, 40,
// 50 gives 30. An empty list gives 0.0, which run_check must not take for a measured time.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_failures(const std::vector<Failure>& failures, const std::string& file) {
    for (const Failure& f : failures) {
        std::string cases;
        // Lists at most six cases and counts the rest, so eight cases end in "and 2 more".
        for (size_t i = 0; i < f.cases.size() && i < 6; ++i) cases += (i ? ", " : "") + f.cases[i];
        if (f.cases.size() > 6) cases += ", and " + std::to_string(f.cases.size() - 6) + " more";
        std::printf("  error: %s: %s%s%s%s\n", (f.where.empty() ? file : f.where).c_str(),
                    f.message.c_str(), cases.empty() ? "" : " [", cases.c_str(),
                    cases.empty() ? "" : "]");
    }
}

// Draws one theme through the table; every call is timed, the first one of
// each orientation apart (it loads fonts and builds caches).
Report exercise(const ThemeHandle& theme, const std::string& file) {
    Report r;
    r.file = file;
    // A fixed moment, so that every run draws the same date and time and results can be compared.
    // All of its parts have two digits, which makes clock texts long.
    const QDateTime now(QDate(2026, 9, 30), QTime(23, 59, 58));
    const std::vector<Sample> table = samples();
    // The image and the mode are handed to every call again, so they are read only after a call
    // that succeeded; after a failed one they may still hold an earlier frame's values.
    QImage out;
    std::string mode;
    for (const int orient : ORIENTATIONS) {
        bool first = true;
        for (const Sample& s : table) {
            for (const double t : TIMES) {
                const std::string what = std::string(s.name) + " at " + angle(orient);
                const double start = clock().monotonic_s();
                // Only a ThemeError counts against the theme and lets the table go on. Another
                // exception leaves this function and ends the whole check through the handler in
                // run_check.
                try {
                    theme.render_frame(s.snap, now, t, orient, out, &mode);
                } catch (const ThemeError& e) {
                    add_failure(r.failures, e.where(), e.what(), what);
                    // Skips the timing and leaves first set, so the next frame that succeeds
                    // counts as the first one of this orientation.
                    continue;
                }
                const double ms = (clock().monotonic_s() - start) * 1e3;
                if (first && orient == 0) {
                    r.first_ms = ms;
                } else if (!first) {
                    r.times_ms.push_back(ms);
                }
                first = false;
                r.modes.insert(mode);
                // emplace doesn't replace an existing entry, so the size kept is that of the first
                // good frame at this angle.
                r.frames.emplace(orient, out.size());
            }
        }
    }
    return r;
}

}  // namespace

// Returns 2 for wrong usage, 1 when something failed and 0 otherwise. The options are read before
// the interpreter starts, so a mistyped command ends early.
int run_check(const std::vector<std::string>& args) {
    double budget_ms = DEFAULT_BUDGET_MS;
    int panel_w = PANEL_W;
    int panel_h = PANEL_H;
    std::vector<std::string> wanted;
    QString folder;
    try {
        const Options opts(args, {"themes", "budget-ms", "screen"}, {});
        wanted = opts.positional;
        if (auto b = opts.get("budget-ms")) {
            budget_ms = parse_double(*b, "--budget-ms");
            // Written as a negation so that NaN, which parse_double lets through, is refused too.
            if (!(budget_ms > 0)) throw std::invalid_argument("--budget-ms must be above 0");
        }
        if (auto s = opts.get("screen")) std::tie(panel_w, panel_h) = parse_size(*s);
        if (auto dir = opts.get("themes")) {
            // Made absolute, so that the folder stays the same if a script changes the working
            // directory.
            folder = QFileInfo(QString::fromStdString(*dir)).absoluteFilePath();
            if (!QFileInfo(folder).isDir()) {
                throw std::invalid_argument("no themes folder " +
                                            QDir::toNativeSeparators(folder).toStdString());
            }
            theme_cache().set_themes_path(folder);
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme check: %s\n%s", e.what(), USAGE);
        return 2;
    }

    try {
        script::start_interpreter();
        // Read back from the cache, so that folder is also set when --themes wasn't given.
        folder = theme_cache().themes_path();

        // Loaded file by file, so that each theme and each error is known
        // by its script; the result becomes the cache, for scripts that
        // look themes up themselves.
        std::vector<std::pair<QString, DiscoveryResult>> files;
        DiscoveryResult all;
        // Each entry gets its own result, whose contents are copied into the combined one before
        // it is moved into files.
        for (const QString& name : theme_cache().discovery_entries()) {
            DiscoveryResult one;
            ThemeCache::load_entry(folder, name, one);
            for (const ThemeHandle& t : one.themes) all.themes.push_back(t);
            for (const std::string& e : one.errors) all.errors.push_back(e);
            files.emplace_back(name, std::move(one));
        }
        theme_cache().commit(all);

        // The named ids not met yet. Each is erased when its theme turns up, and what remains is
        // reported at the end; an id given twice counts once.
        std::set<std::string> missing(wanted.begin(), wanted.end());
        int checked = 0;
        int failed = 0;
        for (const auto& [name, result] : files) {
            const std::string file = name.toStdString();
            const bool whole_file = wanted.empty();
            // A script that fails to load, or defines no theme, fails the
            // check when every theme is checked; when themes are named it
            // is reported but only the named themes count.
            if (!result.errors.empty()) {
                if (whole_file) {
                    // One failure per file, however many errors it has. Themes that the same file
                    // did define are still drawn and counted below.
                    ++failed;
                    std::printf("%s\n", file.c_str());
                } else {
                    std::printf("%s (not checked)\n", file.c_str());
                }
                for (size_t i = 0; i < result.errors.size(); ++i) {
                    std::string message = result.errors[i];
                    // The file name is printed in front already, so a message like "a.py: bad
                    // value" is cut to "bad value". The 2 covers the colon and the space.
                    if (message.rfind(file + ": ", 0) == 0) message.erase(0, file.size() + 2);
                    // error_locations runs parallel to errors: the same index belongs to the same
                    // error.
                    const std::string& where = result.error_locations[i];
                    std::printf("  error: %s: %s\n", (where.empty() ? file : where).c_str(),
                                message.c_str());
                }
            }
            for (const ThemeHandle& theme : result.themes) {
                const ThemeInfo& info = theme.info();
                if (!whole_file && !std::count(wanted.begin(), wanted.end(), info.id)) continue;
                missing.erase(info.id);
                ++checked;
                const Report r = exercise(theme, file);
                std::printf("%s (%s) \"%s\"\n", info.id.c_str(), file.c_str(), info.name.c_str());
                print_failures(r.failures, file);

                int warnings = 0;
                for (const int orient : ORIENTATIONS) {
                    const auto it = r.frames.find(orient);
                    // Every frame at this angle failed, so there is no size to judge; the errors
                    // are already printed.
                    if (it == r.frames.end()) continue;
                    const QSize size = it->second;
                    const PicSize pic = pic_size(panel_w, panel_h, orient);
                    const auto [cw, ch] = theme.canvas_size(orient);
                    // Pads the angle to three digits so that the sizes line up: two spaces before
                    // 0, one before 90, none before 180.
                    std::printf("  %s%s: %dx%d", orient < 100 ? (orient < 10 ? "  " : " ") : "",
                                angle(orient).c_str(), size.width(), size.height());
                    if (stretched(size, pic)) {
                        ++warnings;
                        std::printf("  warning: stretched to %dx%d on a %dx%d panel", pic.width,
                                    pic.height, panel_w, panel_h);
                    } else if (size != QSize(pic.width, pic.height)) {
                        std::printf("  (scaled to %dx%d)", pic.width, pic.height);
                    }
                    // Independent of the scaling check above, so one orientation can give two
                    // warnings. It compares the size the theme declares with the one it really
                    // drew.
                    if (size != QSize(cw, ch)) {
                        ++warnings;
                        std::printf("  warning: canvas_size says %dx%d", cw, ch);
                    }
                    std::printf("\n");
                }

                const double med = median(r.times_ms);
                const double worst = r.times_ms.empty()
                                         ? 0.0
                                         : *std::max_element(r.times_ms.begin(), r.times_ms.end());
                // The median decides, so a single slow frame doesn't fail a theme. With times 20,
                // 20 and 90 ms and a budget of 50, the median of 20 passes and the worst of 90
                // gives only a warning.
                const bool over = !r.times_ms.empty() && med > budget_ms;
                std::printf(
                    "  time: median %.1f ms, worst %.1f ms, first frame %.1f ms; budget %.0f "
                    "ms%s\n",
                    med, worst, r.first_ms, budget_ms,
                    over ? "  error: median over budget"
                         : (worst > budget_ms ? "  warning: worst over budget" : ""));
                // Counted only when the median is within budget, to match the text just printed,
                // which shows either the error or the warning.
                if (!over && worst > budget_ms) ++warnings;

                std::string modes;
                for (const std::string& m : r.modes) modes += (modes.empty() ? "" : ", ") + m;
                // For information only: it changes neither the warnings nor the verdict.
                const bool converted =
                    !r.modes.empty() && (r.modes.size() > 1 ||
                                         (*r.modes.begin() != "RGB" && *r.modes.begin() != "RGBA"));
                std::printf("  image mode: %s%s\n", modes.empty() ? "none" : modes.c_str(),
                            converted ? "  (converted to RGB for every frame)" : "");

                // Warnings are left out on purpose: a theme with warnings alone prints "ok" with
                // their number and doesn't change the exit status.
                const bool bad = !r.failures.empty() || over;
                if (bad) ++failed;
                std::printf("  %s", bad ? "FAILED" : "ok");
                if (warnings) std::printf(" (%d warning%s)", warnings, warnings == 1 ? "" : "s");
                std::printf("\n");
            }
        }
        // A wanted id that no loaded script defined fails the check, which also covers a named
        // theme whose script didn't load.
        for (const std::string& id : missing) {
            std::printf("%s\n  error: no theme with this id\n", id.c_str());
            ++failed;
        }
        // An empty folder is a failure, so that a wrong path can't pass as a check without errors.
        if (files.empty()) {
            std::printf("no theme scripts in %s\n",
                        QDir::toNativeSeparators(folder).toUtf8().constData());
            ++failed;
        }
        std::printf("%d theme%s checked, %d failed\n", checked, checked == 1 ? "" : "s", failed);
        std::fflush(stdout);
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme check: %s\n", e.what());
        return 1;
    }
}

}  // namespace lumetra::tools
