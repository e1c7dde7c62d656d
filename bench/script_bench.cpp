// The scripting boundary: a Pillow frame copied into the host's image, and
// one render of the shipped classic theme with that copy.
#include "app/core/metrics.h"
#include "app/script/interpreter.h"
#include "app/script/pil_image.h"
#include "app/themes/loader.h"

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QDateTime>
#include <QDir>

#include <cstdio>

namespace py = pybind11;

namespace {

void pil_to_qimage(benchmark::State& state, const char* mode) {
    lumetra::script::start_interpreter();
    py::gil_scoped_acquire gil;
    py::object image = py::module_::import("PIL.Image").attr("new")(mode, py::make_tuple(720, 1280),
                                                                    py::make_tuple(10, 20, 30));
    QImage out;
    for (auto _ : state) {
        lumetra::script::qimage_from_pil(image, out);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK_CAPTURE(pil_to_qimage, RGB, "RGB")->Name("pil_to_qimage/720x1280/RGB")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pil_to_qimage, RGBA, "RGBA")->Name("pil_to_qimage/720x1280/RGBA")->Unit(benchmark::kMicrosecond);

// The shipped themes lie beside the benchmark executable after a build.
void theme_render(benchmark::State& state) {
    lumetra::script::start_interpreter();
    const lumetra::ThemeHandle theme = lumetra::theme_cache().get_theme("classic_portrait");
    const lumetra::SysSnapshot snap = lumetra::LocalCollector(nullptr).sample();
    const QDateTime now = QDateTime::currentDateTime();
    QImage out;
    double t = 0.0;
    for (auto _ : state) {
        theme.render_frame(snap, now, t, 0, out);
        t += 0.1;
        benchmark::DoNotOptimize(out.constBits());
    }
}

}  // namespace

// Registered at start under the theme's canvas size, which is known only
// once the theme has loaded; the name carries it so that outside tools can
// match the figure.
void register_theme_benchmarks() {
    try {
        lumetra::script::start_interpreter();
        const auto theme = lumetra::theme_cache().get_theme("classic_portrait");
        if (theme.id() != "classic_portrait") return;
        const std::string name = "theme_render/classic_portrait/" + std::to_string(theme.width()) +
                                 "x" + std::to_string(theme.height());
        benchmark::RegisterBenchmark(name.c_str(), theme_render)->Unit(benchmark::kMicrosecond);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "theme_render skipped: %s\n", e.what());
    }
}
