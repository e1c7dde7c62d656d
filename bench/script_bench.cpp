// The scripting boundary: a Pillow frame copied into the host's image, and
// one render of each shipped theme with that copy.
#include "app/core/metrics/metrics.h"
#include "app/core/settings/settings.h"
#include "app/core/slideshow/slideshow.h"
#include "app/script/interpreter.h"
#include "app/script/pil_image.h"
#include "app/themes/loader.h"

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

namespace py = pybind11;

namespace {

void pil_to_qimage(benchmark::State& state, const char* mode) {
    lumetra::script::start_interpreter();
    py::gil_scoped_acquire gil;
    py::object image =
        py::module_::import("PIL.Image")
            .attr("new")(mode, py::make_tuple(720, 1280), py::make_tuple(10, 20, 30));
    QImage out;
    for (auto _ : state) {
        lumetra::script::qimage_from_pil(image, out);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK_CAPTURE(pil_to_qimage, RGB, "RGB")
    ->Name("pil_to_qimage/720x1280/RGB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pil_to_qimage, RGBA, "RGBA")
    ->Name("pil_to_qimage/720x1280/RGBA")
    ->Unit(benchmark::kMicrosecond);

// Samples that differ from frame to frame the way a machine's do: every
// figure moves, so a theme cannot hand back the frame it drew last time.
lumetra::SysSnapshot varied_sample(int i) {
    lumetra::SysSnapshot s;
    s.host = "DESKTOP-7F3K2QX";
    s.source = "local";
    s.cpu_name = "AMD Ryzen 7 5800X 8-Core Processor";
    s.gpu_name = "NVIDIA GeForce RTX 3070";
    const double a = i * 0.37;
    s.cpu_usage = 50.0 + 45.0 * std::sin(a);
    s.cpu_temp = 55.0 + 20.0 * std::sin(a * 0.5);
    s.cpu_clock = 3600.0 + 900.0 * std::cos(a);
    s.cpu_fan = 1200.0 + 300.0 * std::sin(a);
    s.gpu_usage = 40.0 + 39.0 * std::cos(a * 0.8);
    s.gpu_temp = 48.0 + 25.0 * std::cos(a * 0.3);
    s.gpu_clock = 1500.0 + 400.0 * std::sin(a * 1.3);
    s.gpu_fan = 40.0 + 20.0 * std::sin(a);
    s.ram_total_gb = 32.0;
    s.ram_used_mb = 14000.0 + 3000.0 * std::sin(a * 0.2);
    s.ram_percent = s.ram_used_mb / 1024.0 / s.ram_total_gb * 100.0;
    s.disks = {{"C:", 61.0 + 0.1 * (i % 10)}, {"D:", 83.5}, {"E:", 92.0 - 0.1 * (i % 7)}};
    s.net_up_kb = 120.0 + 110.0 * std::sin(a * 2.1) + (i % 13);
    s.net_down_kb = 2400.0 + 2300.0 * std::cos(a * 1.7) + (i % 29);
    s.fps = 9.5 + 0.4 * std::sin(a);
    return s;
}

// One render per iteration at the theme's main orientation (the one it
// prefers, else 0), 100 ms of clock and a new sample apart, as a stream at
// the default interval sees them.
void theme_render(benchmark::State& state, const lumetra::ThemeHandle& theme, int orient) {
    constexpr int SAMPLES = 64;
    std::vector<lumetra::SysSnapshot> samples;
    for (int i = 0; i < SAMPLES; ++i) samples.push_back(varied_sample(i));
    QDateTime now(QDate(2026, 3, 14), QTime(21, 59, 30));
    QImage out;
    double t = 0.0;
    int i = 0;
    for (auto _ : state) {
        theme.render_frame(samples[i++ % SAMPLES], now, t, orient, out);
        now = now.addMSecs(100);
        t += 0.1;
        benchmark::DoNotOptimize(out.constBits());
    }
}

// A photo-like picture: gradients and discs, which JPEG spends on what it
// spends on a photo.
QImage photo(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = static_cast<uchar>((x * 255 / w + seed * 40) & 255);
            p[1] = static_cast<uchar>(y * 255 / h);
            p[2] = static_cast<uchar>(((x + y) * 255 / (w + h) + seed * 90) & 255);
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < 40; ++k) {
        painter.setBrush(QColor((k * 53 + seed * 17) & 255, (k * 97) & 255, (k * 31) & 255));
        painter.drawEllipse((k * 137) % w, (k * 251) % h, 40 + k * 5, 40 + k * 5);
    }
    return image;
}

}  // namespace

// Registered at start for every shipped theme (they lie beside the
// benchmark executable after a build) under the size it draws at its main
// orientation, which is known only once the theme has loaded; the name
// carries it so that outside tools can match the figure. The slideshow
// theme shows two photos of its own folder at the default 10 s a slide.
void register_theme_benchmarks() {
    try {
        lumetra::script::start_interpreter();
        static QTemporaryDir photos;
        for (int k = 0; k < 2; ++k) {
            photo(1600, 1200, k)
                .save(QDir(photos.path()).filePath(QStringLiteral("photo_%1.jpg").arg(k)), "JPEG",
                      90);
        }
        lumetra::AppSettings settings;
        settings.slideshow_folder = photos.path().toStdString();
        lumetra::shared_album().apply_settings(settings);
        for (const lumetra::ThemeHandle& theme : lumetra::theme_cache().discover_themes()) {
            theme.apply_slideshow_settings(settings);
            const int orient = theme.preferred_orientation().value_or(0);
            const auto [w, h] = theme.canvas_size(orient);
            const std::string name =
                "theme_render/" + theme.id() + "/" + std::to_string(w) + "x" + std::to_string(h);
            benchmark::RegisterBenchmark(name.c_str(), theme_render, theme, orient)
                ->Unit(benchmark::kMicrosecond);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "theme_render skipped: %s\n", e.what());
    }
}
