// Loads one photo onto a slide, as the album does for a new slide, and
// prints what it made: bench/measure_photo_memory.py runs it under
// /usr/bin/time to find the peak memory of decoding a large photo.
#include "app/core/slideshow/slideshow.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc == 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s PHOTO [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const QSize slide =
        argc == 4 ? QSize(std::atoi(argv[2]), std::atoi(argv[3])) : QSize(720, 1280);
    try {
        QElapsedTimer timer;
        timer.start();
        const QImage image = lumetra::CoverFitter().load(QString::fromLocal8Bit(argv[1]), slide);
        std::printf("%dx%d slide in %lld ms\n", image.width(), image.height(),
                    static_cast<long long>(timer.elapsed()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
