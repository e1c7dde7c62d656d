/*
 * Streams one theme to a virtual display for a set number of frames and prints progress and timing
 * totals. A worker thread draws and sends the frames, while this thread runs a Qt event loop that
 * turns the worker's signals into lines of text. The end of the worker ends the loop, whether it
 * came from the frame limit, an error or Ctrl-C. Only then are the display stopped and the totals
 * read.
 */
#include "tools/stream_command.h"

#include "app/core/device/device_service.h"
#include "app/core/device/virtual_display.h"
#include "app/core/device/virtual_display_options.h"
#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/platform/os.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "tools/options.h"
#include "tools/theme_commands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace lumetra::tools {

namespace {

constexpr const char* USAGE =
    "usage: lumetra-theme stream THEME_ID [--themes DIR] [--virtual-display WxH]\n"
    "                            [--orientation DEG] [--interval S] [--frames N] [--save DIR]\n";

constexpr long long DEFAULT_FRAMES = 150;

// Reads the count as a floating-point number, so "1e3" is accepted as 1000, while 2.5 becomes 2
// when cast, differs from the input and is refused.
long long parse_frames(const std::string& text) {
    const double n = parse_double(text, "--frames");
    if (n < 1 || n != static_cast<double>(static_cast<long long>(n))) {
        throw std::invalid_argument("--frames needs a whole number of at least 1, got '" + text +
                                    "'");
    }
    return static_cast<long long>(n);
}

// Flushes after every line, so that a program reading through a pipe sees progress at once and not
// in blocks.
void print_line(const QString& text, std::FILE* out = stdout) {
    std::fprintf(out, "%s\n", qUtf8Printable(text));
    std::fflush(out);
}

}  // namespace

// Returns 2 for wrong usage. It returns 0 only if the worker reported no fatal error, no frame
// failed and the full number was sent, so a stream stopped early by Ctrl-C gives 1.
int run_stream(const std::vector<std::string>& args) {
    std::string theme_id;
    int screen_w = VirtualDisplay::DEFAULT_WIDTH;
    int screen_h = VirtualDisplay::DEFAULT_HEIGHT;
    int orient = 0;
    double interval_s = 0.1;
    long long frames = DEFAULT_FRAMES;
    QString save_dir;
    try {
        const Options opts(
            args, {"themes", "virtual-display", "orientation", "interval", "frames", "save"}, {});
        if (opts.positional.size() != 1) throw std::invalid_argument("give exactly one THEME_ID");
        theme_id = opts.positional[0];
        if (auto s = opts.get("virtual-display"))
            std::tie(screen_w, screen_h) = parse_screen_size(*s);
        if (auto o = opts.get("orientation")) orient = normalize_orientation(Value(*o));
        if (auto i = opts.get("interval")) interval_s = parse_double(*i, "--interval");
        if (auto f = opts.get("frames")) frames = parse_frames(*f);
        if (auto d = opts.get("save"))
            save_dir = QFileInfo(QString::fromStdString(*d)).absoluteFilePath();
        if (auto dir = opts.get("themes")) {
            theme_cache().set_themes_path(
                QFileInfo(QString::fromStdString(*dir)).absoluteFilePath());
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme stream: %s\n%s", e.what(), USAGE);
        return 2;
    }

    try {
        script::start_interpreter();
        const std::optional<ThemeHandle> theme = find_theme(theme_id, "stream");
        if (!theme) return 1;

        // Queued signals from the worker need an event loop on this thread.
        static int qt_argc = 1;
        // QCoreApplication keeps a reference to argc and the argv pointers for its whole life, so
        // they are static, and the name is a writable array because argv isn't const.
        static char qt_name[] = "lumetra-theme";
        static char* qt_argv[] = {qt_name, nullptr};
        QCoreApplication app(qt_argc, qt_argv);

        auto display = std::make_unique<VirtualDisplay>(screen_w, screen_h, save_dir);
        // The device service takes ownership on the next line; this reference stays usable for the
        // frame count at the end, as long as the service keeps the display.
        VirtualDisplay& screen = *display;
        DeviceService device(std::move(display));
        MetricsHub metrics;
        // Declared after the device and the metrics it uses, so it is destroyed before them.
        StreamWorker worker(as_frame_source(*theme), device, metrics, interval_s, std::nullopt,
                            false, orient);
        // Makes the worker finish by itself, which ends the event loop below.
        worker.set_frame_limit(frames);

        // The handlers that set failed and last_error have app as their context, so they run on
        // this thread and the two need no lock.
        bool failed = false;
        QObject::connect(&worker, &StreamWorker::status, &app,
                         [](const QString& text) { print_line(text); });
        QObject::connect(&worker, &StreamWorker::frame_sent, &app, [](qint64 ok, double fps) {
            std::printf("frames=%lld fps=%.1f\n", static_cast<long long>(ok), fps);
            std::fflush(stdout);
        });
        // A fatal error of the stream, unlike frame_failed below: it goes to stderr and fails the
        // command even if enough frames were sent.
        QObject::connect(&worker, &StreamWorker::failed, &app, [&failed](const QString& text) {
            failed = true;
            print_line(text, stderr);
        });
        // A frame the theme fails is that frame's: the stream goes on, as
        // the window's does. Each new text is said once until a good frame.
        QString last_error;
        QObject::connect(&worker, &StreamWorker::frame_failed, &app,
                         [&last_error](const QString& text) {
                             // A theme that fails in the same way on every frame would otherwise
                             // print a line each time.
                             if (text == last_error) return;
                             last_error = text;
                             print_line(QStringLiteral("frame failed: ") + text);
                         });
        QObject::connect(&worker, &StreamWorker::not_responding, &app, [&last_error] {
            // Kept in last_error as well, so that a following frame_failed with the same text
            // isn't printed again.
            last_error = i18n::tq("frame_not_responding",
                                  {{"seconds", static_cast<int>(StreamWorker::NOT_RESPONDING_S)}});
            print_line(QStringLiteral("frame failed: ") + last_error);
        });
        QObject::connect(&worker, &StreamWorker::frame_recovered, &app, [&last_error] {
            // Forgets the text, so that the same error is reported again if it comes back after a
            // good frame.
            last_error.clear();
            print_line(QStringLiteral("the theme draws again"));
        });
        // Connected before the worker starts, so that even one that ends at once still stops the
        // event loop.
        QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);

        // Ctrl-C asks the worker to stop at its next frame; a second one
        // ends the process at once, for a worker stuck in a long wait.
        std::unique_ptr<QSocketNotifier> interrupt;
        // A negative descriptor means there is nothing to watch, and the stream then runs without
        // this handler.
        if (const int fd = platform::termination_fd(); fd >= 0) {
            interrupt = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(interrupt.get(), &QSocketNotifier::activated, &app, [&worker] {
                // Must empty the descriptor, because the notifier fires for as long as there is
                // something to read, and one Ctrl-C would then look like two.
                platform::drain_termination_fd();
                if (worker.stop_requested()) {
                    // _Exit skips the usual flushing of streams, so buffered output has to be
                    // written first. 130 is the shell's customary status for a process ended by
                    // Ctrl-C, 128 + 2.
                    std::fflush(nullptr);
                    std::_Exit(130);
                }
                worker.stop();
            });
        }

        worker.start();
        QCoreApplication::exec();
        // Makes sure that the thread has ended before the display is stopped and the totals are
        // read.
        worker.wait();
        // Stopping the display also writes its last picture to --save.
        device.stop_sdk();

        const StreamStats stats = worker.stats();
        // At least 1, so that the averages per frame below don't divide by zero when nothing was
        // sent.
        const double n = static_cast<double>(std::max(stats.frames, 1LL));
        const double span_s = stats.last_sent_s - stats.streaming_since_s;
        // Measured over the streaming time alone, so start-up doesn't lower it: 150 frames in 15 s
        // give 10.0. With no frames or no time span it is 0.0.
        const double fps = stats.frames > 0 && span_s > 0 ? stats.frames / span_s : 0.0;
        // The totals are in seconds, so dividing by the frames and multiplying by 1000 gives
        // milliseconds: 0.3 s over 150 frames is 2.000.
        std::printf("frames=%lld fps=%.1f host_ms_per_frame=%.3f render_ms_per_frame=%.3f\n",
                    stats.frames, fps, stats.host_s / n * 1e3, stats.render_s / n * 1e3);
        std::printf("failed_frames=%lld late_frames=%lld\n", stats.failed_frames,
                    stats.late_frames);
        // Names the file only if the display received a picture, since otherwise there was none to
        // save.
        if (!save_dir.isEmpty() && screen.frames_received() > 0) {
            std::printf("saved %s/%s\n", qUtf8Printable(save_dir), VirtualDisplay::LATEST_FILE);
        }
        std::fflush(stdout);
        // Every frame asked for was drawn and sent.
        return !failed && stats.failed_frames == 0 && stats.frames >= frames ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra-theme stream: %s\n", e.what());
        return 1;
    }
}

}  // namespace lumetra::tools
