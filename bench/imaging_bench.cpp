// The per-frame imaging path, timed with the buffer-reusing forms that the
// stream worker uses. bench/compare_pillow.py runs the same operations in
// Pillow by these names, so the names are part of the interface.
#include "app/core/imaging/imaging.h"
#include "app/core/imaging/imaging_parallel.h"
#include "app/core/orientation.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using lumetra::imaging::RGB;
using lumetra::imaging::RGBA;

// Noise in every channel, alpha included: every translucent pixel takes the
// slow road through un-premultiplying, so this is the resampler's worst case.
QImage noise(int w, int h, QImage::Format format, unsigned seed) {
    std::mt19937 gen(seed);
    QImage image(w, h, format);
    const int bytes = w * (format == RGBA ? 4 : 3);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < bytes; ++x) p[x] = static_cast<uchar>(gen());
    }
    return image;
}

const char* mode(QImage::Format format) {
    return format == RGBA ? "RGBA" : "RGB";
}

std::string size_text(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// With `paced`, the turn as the stream worker meets it: one frame every
// 30 ms, of which only the preparation is timed. By then the helper thread
// has gone to sleep, the frame has left the caches and the memory system
// has idled, so this is slower than back to back for reasons mostly outside
// the turn (a plain copy slows down about as much).
void prepare_frame_bench(benchmark::State& state, int screen_w, int screen_h, int degrees,
                         QImage::Format format, bool paced) {
    const lumetra::PicSize pic = lumetra::pic_size(screen_w, screen_h, degrees);
    const QImage frame = noise(pic.width, pic.height, format, 1);
    lumetra::FramePreparer preparer;
    for (auto _ : state) {
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start =
            paced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        const QImage out = preparer.prepare(frame, screen_w, screen_h, degrees);
        benchmark::DoNotOptimize(out.constBits());
        if (paced) {
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
}

void resize_bench(benchmark::State& state, int sw, int sh, int dw, int dh, QImage::Format format) {
    const QImage src = noise(sw, sh, format, 2);
    lumetra::imaging::Resampler resampler;
    QImage dst;
    for (auto _ : state) {
        resampler.resize(src, dw, dh, dst);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

void blend_bench(benchmark::State& state, int w, int h, QImage::Format format) {
    const QImage a = noise(w, h, format, 3);
    const QImage b = noise(w, h, format, 4);
    QImage dst;
    for (auto _ : state) {
        lumetra::imaging::blend(a, b, 0.5, dst);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

// Night dimming of a screen frame, done on every frame it covers: to be
// read beside prepare_frame/720x1280/90, the turn of the same frame.
void dim_bench(benchmark::State& state, int w, int h, QImage::Format format) {
    const QImage src = noise(w, h, format, 7);
    QImage dst;
    for (auto _ : state) {
        lumetra::imaging::dim(src, 20, dst);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

// Not an operation of the product: how fast this machine copies a frame
// with one thread and with two (the helper's way). A turn or a blend moves
// the same bytes, so this is the floor under their figures.
void frame_copy_bench(benchmark::State& state, int w, int h, QImage::Format format, bool shared) {
    const QImage src = noise(w, h, format, 5);
    QImage dst = noise(w, h, format, 6);
    const int bytes = w * (format == RGBA ? 4 : 3);
    const int pieces = lumetra::imaging::detail::SHARE_PIECES;
    const int per_piece = (h + pieces - 1) / pieces;
    // Rows are found from the buffers' addresses, as the turns find them:
    // QImage::scanLine writes to the image's shared header on every call,
    // which would make the two cores fight over that line.
    const uchar* const in = src.constBits();
    const qsizetype in_stride = src.bytesPerLine();
    uchar* const out = dst.bits();
    const qsizetype out_stride = dst.bytesPerLine();
    const auto rows = [&](int piece) {
        for (int y = piece * per_piece; y < std::min(h, (piece + 1) * per_piece); ++y) {
            std::memcpy(out + y * out_stride, in + y * in_stride, static_cast<std::size_t>(bytes));
        }
    };
    for (auto _ : state) {
        if (shared) {
            lumetra::imaging::detail::run_pieces(pieces, rows);
        } else {
            for (int piece = 0; piece < pieces; ++piece) rows(piece);
        }
        benchmark::DoNotOptimize(dst.constBits());
    }
}

const bool registered = [] {
    const int screens[][2] = {{480, 480}, {720, 1280}, {480, 1920}};
    const int resizes[][4] = {{480, 480, 720, 1280}, {1280, 720, 480, 800}, {720, 1280, 360, 640}};
    for (const auto& s : screens) {
        for (int degrees : {90, 180, 270}) {
            for (QImage::Format format : {RGB, RGBA}) {
                const std::string name = "prepare_frame/" + size_text(s[0], s[1]) + "/" +
                                         std::to_string(degrees) + "/" + mode(format);
                benchmark::RegisterBenchmark(name.c_str(), prepare_frame_bench, s[0], s[1], degrees,
                                             format, false)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    for (const auto& r : resizes) {
        for (QImage::Format format : {RGB, RGBA}) {
            const std::string name = "resize_lanczos/" + size_text(r[0], r[1]) + "/" +
                                     size_text(r[2], r[3]) + "/" + mode(format);
            benchmark::RegisterBenchmark(name.c_str(), resize_bench, r[0], r[1], r[2], r[3], format)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (QImage::Format format : {RGB, RGBA}) {
        const std::string name = std::string("blend/720x1280/") + mode(format);
        benchmark::RegisterBenchmark(name.c_str(), blend_bench, 720, 1280, format)
            ->Unit(benchmark::kMicrosecond);
    }
    for (QImage::Format format : {RGB, RGBA}) {
        const std::string name = std::string("dim/720x1280/") + mode(format);
        benchmark::RegisterBenchmark(name.c_str(), dim_bench, 720, 1280, format)
            ->Unit(benchmark::kMicrosecond);
    }
    for (QImage::Format format : {RGB, RGBA}) {
        for (int threads : {1, 2}) {
            const std::string name = std::string("frame_copy/720x1280/") + mode(format) +
                                     "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), frame_copy_bench, 720, 1280, format,
                                         threads == 2)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
    for (QImage::Format format : {RGB, RGBA}) {
        const std::string name = std::string("paced_turn/720x1280/90/") + mode(format);
        benchmark::RegisterBenchmark(name.c_str(), prepare_frame_bench, 720, 1280, 90, format, true)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(60);
    }
    return true;
}();

}  // namespace
