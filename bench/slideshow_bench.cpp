// Photos onto slides: a new slide decoded from its file and fitted, and the
// frames the album serves between slide changes (a cached slide, or a
// cross-fade blended anew every frame). bench/compare_pillow.py times the
// same work in Pillow by these names, on the same files.
#include "app/core/slideshow/slideshow.h"
#include "app/platform/clock.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

const QSize SLIDE(720, 1280);

// Smooth gradients, grain and solid shapes: close enough to a photo for
// JPEG and PNG to spend on it what they spend on a photo (pure noise would
// make both decoders far slower than on anything a camera produces).
QImage photo_like(int w, int h, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> grain(-24, 24);
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0) / std::hypot(w / 2.0, h / 2.0);
            const int base[3] = {255 * x / w, static_cast<int>(255 * r), 255 * y / h};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uchar>(std::clamp(base[c] + grain(gen), 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 60; ++i) {
        const int size = std::uniform_int_distribution<int>(20, w / 6)(gen);
        painter.setBrush(QColor(byte(gen), byte(gen), byte(gen)));
        painter.drawEllipse(std::uniform_int_distribution<int>(0, w - 1)(gen),
                            std::uniform_int_distribution<int>(0, h - 1)(gen), size, size);
    }
    return image;
}

// LUMETRA_BENCH_PHOTOS names a folder shared with compare_pillow.py, which
// reads the files written here; without it they go to a temporary folder.
QString photos_dir() {
    static const QString dir = [] {
        if (const char* env = std::getenv("LUMETRA_BENCH_PHOTOS"); env && *env) {
            QDir().mkpath(QString::fromLocal8Bit(env));
            return QString::fromLocal8Bit(env);
        }
        static QTemporaryDir temp;
        return temp.path();
    }();
    return dir;
}

QString photo_file(const char* name, int w, int h, const char* format, unsigned seed) {
    const QString path = QDir(photos_dir()).filePath(QString::fromLatin1(name));
    if (!QFileInfo::exists(path)) {
        QImageWriter writer(path, format);
        writer.setQuality(90);
        if (!writer.write(photo_like(w, h, seed))) std::abort();
    }
    return path;
}

void cover_fit_file(benchmark::State& state, const char* name, int w, int h, const char* format) {
    const QString path = photo_file(name, w, h, format, 1);
    lumetra::CoverFitter fitter;
    for (auto _ : state) {
        const QImage slide = fitter.load(path, SLIDE);
        benchmark::DoNotOptimize(slide.constBits());
    }
}

// Time stands where the benchmark puts it.
class StillClock final : public lumetra::Clock {
public:
    double monotonic_s() override { return now_s; }
    void sleep_s(double seconds) override { now_s += seconds; }
    double now_s = 1000.0;
};

// An album over two photos of the slide's shape, on a clock that stands
// still, and the settings it was given.
struct AlbumRig {
    explicit AlbumRig(double interval_s) {
        lumetra::set_clock(&clock);
        lumetra::set_default_photos_dir(QDir(root.path()).filePath("default"));
        photo_file("slide_a.jpg", 1080, 1920, "jpeg", 2);
        photo_file("slide_b.jpg", 1080, 1920, "jpeg", 3);
        const QString folder = QDir(root.path()).filePath("album");
        QDir().mkpath(folder);
        for (const char* name : {"slide_a.jpg", "slide_b.jpg"}) {
            QFile::copy(QDir(photos_dir()).filePath(name), QDir(folder).filePath(name));
        }
        album = std::make_unique<lumetra::SlideshowAlbum>();
        lumetra::AppSettings settings;
        settings.slideshow_folder = folder.toStdString();
        settings.slideshow_interval_s = interval_s;
        album->apply_settings(settings);
    }
    ~AlbumRig() {
        album.reset();
        lumetra::set_default_photos_dir({});
        lumetra::set_clock(nullptr);
    }
    AlbumRig(const AlbumRig&) = delete;
    AlbumRig& operator=(const AlbumRig&) = delete;

    lumetra::SlideFrame frame() { return album->frame(SLIDE, placeholder); }

    QTemporaryDir root;
    StillClock clock;
    std::unique_ptr<lumetra::SlideshowAlbum> album;
    QImage placeholder;
};

void album_frame_cached(benchmark::State& state) {
    AlbumRig rig(3600);
    if (rig.frame().path.isEmpty()) state.SkipWithError("no slide");
    for (auto _ : state) {
        const lumetra::SlideFrame f = rig.frame();
        benchmark::DoNotOptimize(f.image.constBits());
    }
}

void album_frame_fading(benchmark::State& state) {
    AlbumRig rig(1);
    rig.frame();
    rig.clock.now_s += 1.0;  // the second slide begins and fades in
    rig.frame();
    rig.clock.now_s += 0.3;  // halfway through the fade, where it stays
    if (!rig.frame().fading) state.SkipWithError("not fading");
    for (auto _ : state) {
        const lumetra::SlideFrame f = rig.frame();
        benchmark::DoNotOptimize(f.image.constBits());
    }
}

BENCHMARK_CAPTURE(cover_fit_file, jpeg, "jpeg_4000x3000.jpg", 4000, 3000, "jpeg")
    ->Name("cover_fit/jpeg_4000x3000/720x1280")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(cover_fit_file, png, "png_1920x1080.png", 1920, 1080, "png")
    ->Name("cover_fit/png_1920x1080/720x1280")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(album_frame_cached)
    ->Name("album_frame/cached/720x1280")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(album_frame_fading)
    ->Name("album_frame/fading/720x1280")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
