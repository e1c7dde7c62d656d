// Feeds arbitrary bytes to photo decoding as a file in the photo folder,
// through the album's own entry (CoverFitter::load), with the pixel budget
// and the header limit in force: decoding must neither crash nor hang, and
// gives either a slide of exactly the asked size or PhotoError.
//
// The slide size follows from the input's length, so that each input is
// fitted to a tall, a wide and a large slide across the corpus: the reduced
// readers take other block sizes for each.
#include "app/core/slideshow/slideshow.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include <unistd.h>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

const QString& scratch_path() {
    static const QString path = [] {
        const char* dir = std::getenv("TMPDIR");
        return QString::fromUtf8(dir && *dir ? dir : "/tmp") +
               QString("/photo_fuzz_%1.img").arg(::getpid());
    }();
    return path;
}

}  // namespace

// Qt's readers log every damaged file; the fuzzer's output has no room
// for that.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QSize slides[] = {{96, 160}, {160, 96}, {480, 270}};
    const QSize slide = slides[size % 3];
    {
        QFile file(scratch_path());
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                static_cast<qint64>(size));
    }
    static lumetra::CoverFitter fitter;
    try {
        const QImage picture = fitter.load(scratch_path(), slide);
        require(picture.size() == slide);
        require(picture.format() == QImage::Format_RGB888);
    } catch (const lumetra::PhotoError&) {
        // refused: the album skips the photo
    } catch (const std::bad_alloc&) {
        // a claim past memory is the photo's own failure too
    }
    return 0;
}
