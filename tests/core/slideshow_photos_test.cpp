// The photo folder, decoding of users' files, and fitting a photo to a slide.
#include "app/core/slideshow/jpeg_reader.h"
#include "app/core/slideshow/photo_formats.h"
#include "app/core/slideshow/slideshow.h"
#include "app/platform/os.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace lumetra {
namespace {

QString fixture(const QString& name) {
    return QStringLiteral(LUMETRA_TEST_FIXTURES "/photos/") + name;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray encode(const QImage& image, const char* format, bool progressive = false) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) ADD_FAILURE() << "cannot encode " << format;
    return out;
}

// Smooth gradients with detail: a stand-in for a photo that survives JPEG
// well enough to compare decodes.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = static_cast<uchar>(255 * x / w);
            p[1] = static_cast<uchar>(255 * y / h);
            p[2] = static_cast<uchar>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0));
        }
    }
    return image;
}

// Every column a colour of its own, so a crop shows which columns survived.
QImage columns(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = static_cast<uchar>(x);
            p[1] = static_cast<uchar>(x >> 8);
            p[2] = static_cast<uchar>(y);
        }
    }
    return image;
}

int channel_distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

double mean_difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(x.constScanLine(r)[i] - y.constScanLine(r)[i]);
    }
    return sum / (x.width() * x.height() * 3.0);
}

// An EXIF block as PNG's eXIf and WebP's EXIF chunks hold it: the TIFF
// header and one directory with the orientation tag alone.
QByteArray exif_tiff(int orientation) {
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                          // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);  // orientation, SHORT, 1
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');  // no next IFD
    return tiff;
}

// Inserts an EXIF block holding only an orientation tag after the start
// marker of a JPEG, as cameras store it.
QByteArray with_exif_orientation(const QByteArray& jpeg, int orientation) {
    const QByteArray body = QByteArray("Exif\0\0", 6) + exif_tiff(orientation);
    QByteArray segment("\xFF\xE1", 2);
    segment += char((body.size() + 2) >> 8);
    segment += char((body.size() + 2) & 0xFF);
    segment += body;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A JPEG's first frame header, rewritten to claim another size.
QByteArray with_jpeg_size(QByteArray jpeg, int w, int h) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<uchar>(jpeg[i + 1]);
        if (static_cast<uchar>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(h >> 8);
            jpeg[i + 6] = char(h & 0xFF);
            jpeg[i + 7] = char(w >> 8);
            jpeg[i + 8] = char(w & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The JPEG with its last component pointing at a quantization table that
// the file does not define: the header still reads, but the decoder stops
// with an error as it starts.
QByteArray with_undefined_quant_table(QByteArray jpeg) {
    for (qsizetype i = 2; i + 12 < jpeg.size(); ++i) {
        if (static_cast<uchar>(jpeg[i]) == 0xFF && static_cast<uchar>(jpeg[i + 1]) == 0xC0) {
            const int components = static_cast<uchar>(jpeg[i + 9]);
            jpeg[i + 12 + 3 * (components - 1)] = 3;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// A PNG signature and header chunk claiming w x h, and nothing after it.
QByteArray png_header_only(quint32 w, quint32 h) {
    QByteArray chunk("IHDR", 4);
    for (quint32 v : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) chunk += char((v >> s) & 0xFF);
    }
    chunk += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    // CRC-32 of type and data, as PNG readers check it.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : chunk) {
        crc ^= static_cast<uchar>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out += QByteArray("\x00\x00\x00\x0d", 4) + chunk;
    for (int s = 24; s >= 0; s -= 8) out += char((crc >> s) & 0xFF);
    return out;
}

// The CRC-32 that PNG chunks end with.
quint32 png_crc(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uchar>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray be32(quint32 v) {
    QByteArray out;
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
    return out;
}

QByteArray le32(quint32 v) {
    QByteArray out;
    for (int s = 0; s < 32; s += 8) out += char((v >> s) & 0xFF);
    return out;
}

QByteArray png_chunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(static_cast<quint32>(data.size())) + body + be32(png_crc(body));
}

// The PNG with an eXIf chunk right after its header chunk.
QByteArray with_png_exif(const QByteArray& png, int orientation) {
    return png.left(33) + png_chunk("eXIf", exif_tiff(orientation)) + png.mid(33);
}

// A simple WebP (one VP8 or VP8L chunk) rewritten in the extended form with
// an EXIF chunk, as cameras and editors write it.
QByteArray with_webp_exif(const QByteArray& webp, QSize size, int orientation) {
    QByteArray vp8x = QByteArray("\x08\x00\x00\x00", 4);  // EXIF present
    for (int v : {size.width() - 1, size.height() - 1}) {
        vp8x += char(v & 0xFF);
        vp8x += char((v >> 8) & 0xFF);
        vp8x += char((v >> 16) & 0xFF);
    }
    QByteArray exif = exif_tiff(orientation);
    if (exif.size() % 2) exif += '\0';
    const QByteArray body = QByteArray("WEBP", 4) + "VP8X" + le32(10) + vp8x + webp.mid(12) +
                            "EXIF" + le32(static_cast<quint32>(exif_tiff(orientation).size())) +
                            exif;
    return QByteArray("RIFF", 4) + le32(static_cast<quint32>(body.size())) + body;
}

// An 8-bit PNG written by libpng, grey or RGB, interlaced or not.
QByteArray png_by_libpng(const QImage& rgb, bool interlaced) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width()),
                 static_cast<png_uint_32>(rgb.height()), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows;
    for (int y = 0; y < rgb.height(); ++y) rows.push_back(const_cast<uchar*>(rgb.constScanLine(y)));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Blocks of k x k pixels averaged, as Pillow's reduce() does (edge blocks
// average what they hold, halves rounded up).
QImage box_reduced(const QImage& rgb, int k) {
    QImage out((rgb.width() + k - 1) / k, (rgb.height() + k - 1) / k, QImage::Format_RGB888);
    for (int j = 0; j < out.height(); ++j) {
        for (int i = 0; i < out.width(); ++i) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            for (int y = j * k; y < std::min(rgb.height(), (j + 1) * k); ++y) {
                for (int x = i * k; x < std::min(rgb.width(), (i + 1) * k); ++x, ++n) {
                    for (int c = 0; c < 3; ++c) sum[c] += rgb.constScanLine(y)[3 * x + c];
                }
            }
            for (int c = 0; c < 3; ++c) out.scanLine(j)[3 * i + c] = uchar((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// Four coloured quadrants, the picture the orientation fixtures hold.
const QRgb QUADRANTS[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(40, 60, 220),
                          qRgb(230, 210, 40)};

QImage quadrants(QSize size) {
    QImage image(size, QImage::Format_RGB888);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    QPainter paint(&image);
    paint.fillRect(0, 0, w, h, QColor(QUADRANTS[0]));
    paint.fillRect(w, 0, size.width() - w, h, QColor(QUADRANTS[1]));
    paint.fillRect(0, h, w, size.height() - h, QColor(QUADRANTS[2]));
    paint.fillRect(w, h, size.width() - w, size.height() - h, QColor(QUADRANTS[3]));
    return image;
}

void expect_quadrants(const QImage& image, const std::string& what) {
    const int w = image.width();
    const int h = image.height();
    const QPoint centres[] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int q = 0; q < 4; ++q) {
        EXPECT_LE(channel_distance(image.pixel(centres[q]), QUADRANTS[q]), 12)
            << what << " quadrant " << q;
    }
}

// Points the default photos folder into a temporary directory, one level
// below a folder that does not exist yet.
class ScopedPhotosDir {
public:
    ScopedPhotosDir() : dir(root.path() + "/app/photos") { set_default_photos_dir(dir); }
    ~ScopedPhotosDir() { set_default_photos_dir({}); }
    ScopedPhotosDir(const ScopedPhotosDir&) = delete;
    ScopedPhotosDir& operator=(const ScopedPhotosDir&) = delete;

    QTemporaryDir root;
    QString dir;
};

TEST(SlideshowFolder, ScanKeepsImageFilesSortedByLowerCaseName) {
    QTemporaryDir dir;
    for (const char* name : {"b.png", "Photo.JPG", "a.jpeg", "C.webp", "d.BMP", "notes.txt", ".jpg",
                             "noext", "e.jpg.txt"}) {
        write_file(dir.filePath(name), "x");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("album.jpg"));
    write_file(dir.filePath("album.jpg/inner.png"), "x");
    namespace fs = std::filesystem;
    fs::create_symlink("b.png", fs::path(dir.filePath("link.png").toStdString()));
    fs::create_symlink("missing.png", fs::path(dir.filePath("broken.png").toStdString()));

    QStringList names;
    for (const QString& path : scan_images(dir.path())) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), dir.path());
        names << QFileInfo(path).fileName();
    }
    EXPECT_EQ(names, (QStringList{"a.jpeg", "b.png", "C.webp", "d.BMP", "link.png", "Photo.JPG"}));
}

TEST(SlideshowFolder, ScanOfAnythingButAFolderIsEmpty) {
    QTemporaryDir dir;
    write_file(dir.filePath("file.jpg"), "x");
    for (const QString& folder : {dir.filePath("missing"), dir.filePath("file.jpg"), QString()}) {
        EXPECT_TRUE(scan_images(folder).isEmpty()) << folder.toStdString();
    }
}

TEST(SlideshowFolder, ResolveFolderTrimsAndFallsBackToTheDefault) {
    ScopedPhotosDir photos;
    for (const std::optional<QString>& blank :
         {std::optional<QString>{}, std::optional<QString>{""}, std::optional<QString>{" \t\n"}}) {
        EXPECT_EQ(resolve_folder(blank), photos.dir);
    }
    EXPECT_TRUE(QFileInfo::exists(photos.dir + "/README.txt"));
    EXPECT_EQ(resolve_folder(QString("  /srv/pictures  ")), "/srv/pictures");
    EXPECT_EQ(resolve_folder(QString("relative/dir")), "relative/dir");
    EXPECT_FALSE(QFileInfo::exists("relative/dir"));
}

TEST(SlideshowFolder, ReadmeIsWrittenOnlyWhenMissing) {
    ScopedPhotosDir photos;
    const QString readme = photos.dir + "/README.txt";
    const std::string br = platform::line_break();
    const QByteArray expected = QByteArray::fromStdString(
        "将图片放进此目录即可用于「照片轮播」主题。" + br + "支持 jpg / jpeg / png / bmp / webp。" +
        br + "Put image files here for the Photo Slideshow theme." + br);

    EXPECT_EQ(ensure_default_photos_dir(), photos.dir);
    EXPECT_EQ(read_file(readme), expected);

    write_file(readme, "my own notes");
    ensure_default_photos_dir();
    EXPECT_EQ(read_file(readme), "my own notes");

    ASSERT_TRUE(QFile::remove(readme));
    ensure_default_photos_dir();
    EXPECT_EQ(read_file(readme), expected);
}

TEST(SlideshowFolder, UncreatableDefaultFolderThrows) {
    QTemporaryDir root;
    write_file(root.filePath("plain-file"), "x");
    set_default_photos_dir(root.filePath("plain-file/photos"));
    EXPECT_THROW(ensure_default_photos_dir(), std::runtime_error);
    set_default_photos_dir({});
}

TEST(CoverFit, KeepsTheMiddleAndCutsAnOddPixelOnTheRightOrBottom) {
    struct Case {
        QSize source, target;
        QRect kept;  // in source pixels; the scale is 1 in every case
    };
    const Case cases[] = {
        {{200, 100}, {100, 100}, {50, 0, 100, 100}},
        {{101, 100}, {100, 100}, {0, 0, 100, 100}},
        {{100, 103}, {100, 100}, {0, 1, 100, 100}},
        {{60, 40}, {60, 40}, {0, 0, 60, 40}},
    };
    for (const Case& c : cases) {
        const QImage source = columns(c.source.width(), c.source.height());
        const QImage fitted = cover_fit(source, c.target);
        ASSERT_EQ(fitted.size(), c.target);
        EXPECT_EQ(fitted.format(), QImage::Format_RGB888);
        EXPECT_EQ(fitted, source.copy(c.kept)) << c.source.width() << "x" << c.source.height();
    }
}

TEST(CoverFit, ScalesUpASmallPicture) {
    QImage small(40, 30, QImage::Format_RGB888);
    small.fill(QColor(90, 160, 30));
    const QImage fitted = cover_fit(small, {100, 200});
    ASSERT_EQ(fitted.size(), QSize(100, 200));
    for (QPoint p : {QPoint(0, 0), QPoint(50, 100), QPoint(99, 199)}) {
        EXPECT_EQ(fitted.pixel(p), qRgb(90, 160, 30));
    }
}

TEST(CoverFit, DropsAlphaWithoutCompositing) {
    for (QImage::Format format : {QImage::Format_RGBA8888, QImage::Format_ARGB32}) {
        QImage clear(8, 8, format);
        clear.fill(QColor(200, 10, 10, 0));
        const QImage fitted = cover_fit(clear, {4, 4});
        EXPECT_EQ(fitted.format(), QImage::Format_RGB888);
        EXPECT_EQ(fitted.pixel(2, 2), qRgb(200, 10, 10)) << format;
    }
}

TEST(CoverFit, EmptyPictureFillsAndBadSizesThrow) {
    const QImage fitted = cover_fit(QImage(), {3, 2});
    ASSERT_EQ(fitted.size(), QSize(3, 2));
    EXPECT_EQ(fitted.pixel(2, 1), qRgb(20, 22, 26));
    const QImage source = columns(10, 10);
    for (QSize bad : {QSize(0, 10), QSize(10, -1), QSize(1 << 13, 1 << 13)}) {
        EXPECT_THROW(cover_fit(source, bad), std::invalid_argument);
    }
}

TEST(CoverFit, PanoramaFarWiderThanTheSlideStillFits) {
    // Scaled whole it would be 3.3 gigapixels; only the kept window is.
    QImage strip(20000, 3, QImage::Format_RGB888);
    strip.fill(QColor(10, 120, 240));
    const QImage fitted = cover_fit(strip, {720, 1280});
    ASSERT_EQ(fitted.size(), QSize(720, 1280));
    EXPECT_EQ(fitted.pixel(360, 640), qRgb(10, 120, 240));
}

// Each fixture holds the same upright 64 x 32 picture (red and green over
// blue and yellow), stored turned back by what its orientation tag asks a
// viewer to do, as cameras write it (made with Pillow).
TEST(DecodePhoto, ExifOrientationsShowUpright) {
    const QRgb quadrants[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(40, 60, 220),
                              qRgb(230, 210, 40)};
    const QPoint centres[] = {{16, 8}, {48, 8}, {16, 24}, {48, 24}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString name = QString("exif_orientation_%1.jpg").arg(orientation);
        const QImage image = decode_photo(fixture(name));
        ASSERT_EQ(image.size(), QSize(64, 32)) << name.toStdString();
        for (int q = 0; q < 4; ++q) {
            EXPECT_LE(channel_distance(image.pixel(centres[q]), quadrants[q]), 12)
                << name.toStdString() << " quadrant " << q;
        }
    }
}

// Photos' JPEGs are decoded by libjpeg directly, a large one by two
// decoders at once (the second skipping the upper rows). Every pixel must be
// what Qt's own reader, on the same libjpeg, gives for the same scale.
TEST(DecodePhoto, JpegsDecodeAsQtsReaderDecodesThem) {
    QTemporaryDir dir;
    const QImage source = photo(1600, 1200);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize cover;
    };
    const std::vector<Case> cases = {
        {"large.jpg", encode(source, "jpeg"), {}},
        {"large-reduced.jpg", encode(source, "jpeg"), {400, 300}},
        {"large-odd.jpg", encode(photo(1283, 1001), "jpeg"), {}},
        {"large-progressive.jpg", encode(source, "jpeg", true), {}},
        {"large-grey.jpg", encode(source.convertToFormat(QImage::Format_Grayscale8), "jpeg"), {}},
        {"small.jpg", encode(photo(96, 64), "jpeg"), {}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        write_file(path, c.bytes);
        QImage ours;
        ASSERT_NO_THROW(ours = decode_photo(path, c.cover)) << c.name;
        QImageReader reader(path);
        if (ours.size() != reader.size()) reader.setScaledSize(ours.size());
        const QImage theirs = reader.read().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(ours.format(), QImage::Format_RGB888) << c.name;
        ASSERT_EQ(ours.size(), theirs.size()) << c.name;
        int wrong_rows = 0;
        for (int y = 0; y < ours.height(); ++y) {
            wrong_rows += std::memcmp(ours.constScanLine(y), theirs.constScanLine(y),
                                      static_cast<std::size_t>(ours.width()) * 3) != 0;
        }
        EXPECT_EQ(wrong_rows, 0) << c.name;
    }
}

// A slide is loaded from a JPEG by decoding only the columns its centre
// window reads; it must be the very slide that fitting the whole decode
// gives.
TEST(CoverFit, SlideFromTheColumnsItNeedsEqualsTheWholeFit) {
    QTemporaryDir dir;
    const QImage wide = photo(1600, 1200);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize slide;
    };
    const std::vector<Case> cases = {
        {"portrait-slide.jpg", encode(wide, "jpeg"), {720, 1280}},
        {"reduced.jpg", encode(wide, "jpeg"), {300, 400}},
        {"odd.jpg", encode(photo(1283, 1001), "jpeg"), {481, 799}},
        {"nearly-the-same-shape.jpg", encode(wide, "jpeg"), {1180, 1000}},
        {"grey.jpg", encode(wide.convertToFormat(QImage::Format_Grayscale8), "jpeg"), {720, 1280}},
        {"progressive.jpg", encode(wide, "jpeg", true), {720, 1280}},
        {"landscape-slide.jpg", encode(photo(1200, 1600), "jpeg"), {1280, 720}},
        {"turned.jpg", with_exif_orientation(encode(wide, "jpeg"), 6), {1280, 720}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        write_file(path, c.bytes);
        CoverFitter fitter;
        const QImage slide = fitter.load(path, c.slide);
        const QImage whole = cover_fit(decode_photo(path, c.slide), c.slide);
        ASSERT_EQ(slide.size(), c.slide) << c.name;
        int wrong_rows = 0;
        for (int y = 0; y < slide.height(); ++y) {
            wrong_rows += std::memcmp(slide.constScanLine(y), whole.constScanLine(y),
                                      static_cast<std::size_t>(slide.width()) * 3) != 0;
        }
        EXPECT_EQ(wrong_rows, 0) << c.name;
    }
}

// The two parts of a large decode, run one after the other on this thread:
// the upper first (the helper started too late, so the upper decoder goes
// on to the end and the lower part finds nothing left), or the lower first.
bool upper_part_first(int pieces, imaging::detail::PieceWork work) {
    for (int i = 0; i < pieces; ++i) work.run(work.context, i);
    return true;
}
bool lower_part_first(int pieces, imaging::detail::PieceWork work) {
    for (int i = pieces - 1; i >= 0; --i) work.run(work.context, i);
    return true;
}

bool no_helper(int, imaging::detail::PieceWork) {
    return false;
}

TEST(DecodePhoto, LargeJpegDecodesAlikeWhicheverPartRunsFirst) {
    const QByteArray jpeg = encode(photo(1600, 1200), "jpeg");
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<std::size_t>(jpeg.size());
    // The whole picture, and a band of its columns.
    for (const auto& [first, count] : {std::pair{0, 0}, std::pair{500, 300}}) {
        const detail::JpegPicture one_go =
            detail::read_jpeg_rgb(data, size, 8, "one go", first, count, &no_helper);
        ASSERT_EQ(one_go.whole_width, 1600);
        ASSERT_EQ(one_go.image.height(), 1200);
        ASSERT_LE(one_go.left, first);
        ASSERT_GE(one_go.left + one_go.image.width(), first + count);
        for (const detail::PieceRunner runner : {&upper_part_first, &lower_part_first}) {
            const detail::JpegPicture parts =
                detail::read_jpeg_rgb(data, size, 8, "parts", first, count, runner);
            EXPECT_EQ(parts.left, one_go.left);
            EXPECT_EQ(parts.image, one_go.image) << first << "+" << count;
        }
    }
}

// Made with Pillow: the quadrants of the orientation fixtures, stored as
// inverted CMYK with an Adobe marker, as print workflows leave photos.
TEST(DecodePhoto, CmykJpegShowsItsColours) {
    const QRgb quadrants[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(40, 60, 220),
                              qRgb(230, 210, 40)};
    const QPoint centres[] = {{16, 8}, {48, 8}, {16, 24}, {48, 24}};
    const QImage image = decode_photo(fixture("cmyk.jpg"));
    ASSERT_EQ(image.size(), QSize(64, 32));
    for (int q = 0; q < 4; ++q) {
        EXPECT_LE(channel_distance(image.pixel(centres[q]), quadrants[q]), 12) << q;
    }
}

// A CMYK JPEG is decoded by Qt's reader; turned by its EXIF tag it shows
// upright too (the fuzzer found the turn refusing Qt's CMYK pixels).
TEST(DecodePhoto, TurnedCmykJpegShowsUpright) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cmyk-turned.jpg");
    write_file(path, with_exif_orientation(read_file(fixture("cmyk.jpg")), 6));
    QImage image;
    ASSERT_NO_THROW(image = decode_photo(path));
    ASSERT_EQ(image.size(), QSize(32, 64));
    // A quarter turn clockwise: blue comes to the top left, red to the top right.
    EXPECT_LE(channel_distance(image.pixel(8, 16), QUADRANTS[2]), 12);
    EXPECT_LE(channel_distance(image.pixel(24, 16), QUADRANTS[0]), 12);
}

TEST(DecodePhoto, WholeFilesOfEveryFormatDecode) {
    QTemporaryDir dir;
    const QImage source = photo(96, 64);
    QImage translucent = source.convertToFormat(QImage::Format_ARGB32);
    translucent.fill(QColor(30, 90, 150, 40));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"plain.jpg", encode(source, "jpeg")},
        {"progressive.jpg", encode(source, "jpeg", true)},
        {"trailing-data.jpg", encode(source, "jpeg") + QByteArray(300, '\x5a')},
        {"plain.png", encode(source, "png")},
        {"plain.bmp", encode(source, "bmp")},
        {"plain.webp", encode(source, "webp")},
        {"png-named.jpg", encode(source, "png")},
        {"translucent.png", encode(translucent, "png")},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        write_file(path, c.bytes);
        QImage image;
        ASSERT_NO_THROW(image = decode_photo(path)) << c.name;
        EXPECT_EQ(image.size(), QSize(96, 64)) << c.name;
        const QRgb want =
            c.name == std::string("translucent.png") ? qRgb(30, 90, 150) : source.pixel(40, 30);
        EXPECT_LE(channel_distance(cover_fit(image, {96, 64}).pixel(40, 30), want), 16) << c.name;
    }
}

TEST(DecodePhoto, UnreadableFilesAreRefused) {
    QTemporaryDir dir;
    const QImage source = photo(256, 192);
    const QByteArray jpeg = encode(source, "jpeg");
    const QByteArray progressive = encode(source, "jpeg", true);
    const QByteArray png = encode(source, "png");
    const QByteArray bmp = encode(source, "bmp");
    const QByteArray webp = encode(source, "webp");
    std::mt19937 gen(7);
    QByteArray garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(gen());
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"empty.jpg", {}},
        {"garbage.jpg", garbage},
        {"text.png", "not a picture at all"},
        {"truncated.jpg", jpeg.left(jpeg.size() / 2)},
        {"truncated-progressive.jpg", progressive.left(progressive.size() * 2 / 3)},
        {"no-end-marker.jpg", jpeg.left(jpeg.size() - 2)},
        {"truncated.png", png.left(png.size() / 2)},
        {"truncated.bmp", bmp.left(bmp.size() / 2)},
        {"truncated.webp", webp.left(webp.size() / 2)},
        {"huge-header.png", png_header_only(50000, 50000)},
        {"huge-header.jpg", with_jpeg_size(jpeg, 20000, 20000)},
        // Large enough to be decoded by two decoders at once; both fail.
        {"missing-table.jpg", with_undefined_quant_table(encode(photo(1600, 1200), "jpeg"))},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        write_file(path, c.bytes);
        EXPECT_THROW(decode_photo(path, QSize(720, 1280)), PhotoError) << c.name;
    }
    // libjpeg's own words reach the message.
    try {
        decode_photo(dir.filePath("missing-table.jpg"));
        ADD_FAILURE() << "missing-table.jpg decoded";
    } catch (const PhotoError& e) {
        EXPECT_NE(std::string(e.what()).find("Quantization table 0x03"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(decode_photo(dir.filePath("never-written.jpg")), PhotoError);
}

TEST(DecodePhoto, LargeJpegIsDecodedScaledButNeverBelowTheFit) {
    QTemporaryDir dir;
    const QImage source = photo(1600, 1200);
    const QString path = dir.filePath("big.jpg");
    write_file(path, encode(source, "jpeg"));
    struct Case {
        QSize cover;
        QSize decoded;
    };
    const Case cases[] = {
        {{200, 200}, {400, 300}},     // needs 267 x 200: 2/8
        {{400, 300}, {400, 300}},     // exactly 2/8
        {{401, 300}, {600, 450}},     // one pixel more needs 3/8
        {{100, 50}, {200, 150}},      // 1/8
        {{720, 1280}, {1600, 1200}},  // needs 1707 x 1280: no reduction
        {{}, {1600, 1200}},
    };
    for (const Case& c : cases) {
        const QImage image = decode_photo(path, c.cover);
        EXPECT_EQ(image.size(), c.decoded) << c.cover.width() << "x" << c.cover.height();
    }
    // The reduced decode makes the same slide as the full one.
    const QImage reduced = cover_fit(decode_photo(path, {200, 200}), {200, 200});
    const QImage full = cover_fit(decode_photo(path), {200, 200});
    EXPECT_LT(mean_difference(reduced, full), 1.5);
}

TEST(DecodePhoto, TurnedPhotoIsReducedByItsUprightShape) {
    QTemporaryDir dir;
    // Stored landscape, shown portrait: a phone held upright.
    const QString path = dir.filePath("turned.jpg");
    write_file(path, with_exif_orientation(encode(photo(1600, 1200), "jpeg"), 6));
    const QImage image = decode_photo(path, {360, 640});
    // Upright 1200 x 1600 covering 360 x 640 needs 480 x 640: 4/8 of the
    // stored 1600 x 1200, then turned.
    EXPECT_EQ(image.size(), QSize(600, 800));
}

// The orientation fixtures' stored pixels, saved as PNG with an eXIf chunk
// and as WebP with an EXIF chunk: both show upright.
TEST(DecodePhoto, PngAndWebpShowUprightByTheirExifOrientation) {
    QTemporaryDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        QImageReader stored_reader(fixture(QString("exif_orientation_%1.jpg").arg(orientation)));
        stored_reader.setAutoTransform(false);
        const QImage stored = stored_reader.read().convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(stored.isNull());
        const std::vector<std::pair<QString, QByteArray>> files = {
            {QString("turned_%1.png").arg(orientation),
             with_png_exif(encode(stored, "png"), orientation)},
            {QString("turned_%1.webp").arg(orientation),
             with_webp_exif(encode(stored, "webp"), stored.size(), orientation)},
        };
        for (const auto& [name, bytes] : files) {
            write_file(dir.filePath(name), bytes);
            QImage image;
            ASSERT_NO_THROW(image = decode_photo(dir.filePath(name))) << name.toStdString();
            ASSERT_EQ(image.size(), QSize(64, 32)) << name.toStdString();
            expect_quadrants(image, name.toStdString());
        }
    }
}

// Pillow's picture of each file, computed now by the Python that the
// program embeds: its upright transpose and RGB of the file, or why it
// refuses the file.
struct PillowPicture {
    QImage image;  // null when refused
    std::string refusal;
};

std::map<QString, PillowPicture> pillow_pictures(const QStringList& paths) {
    QProcess python;
    python.start(
        QStringLiteral(LUMETRA_PYTHON),
        QStringList{QStringLiteral(LUMETRA_SOURCE_DIR "/tests/support/pillow_picture.py")} + paths);
    std::map<QString, PillowPicture> pictures;
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "Pillow did not run: " << python.readAllStandardError().toStdString();
        return pictures;
    }
    const QByteArray out = python.readAllStandardOutput();
    qsizetype at = 0;
    for (const QString& path : paths) {
        const qsizetype end = out.indexOf('\n', at);
        if (end < 0) {
            ADD_FAILURE() << "Pillow's answers end before " << path.toStdString();
            break;
        }
        const QByteArray line = out.mid(at, end - at);
        at = end + 1;
        const QList<QByteArray> words = line.split(' ');
        PillowPicture& picture = pictures[path];
        if (words[0] != "ok") {
            picture.refusal = line.toStdString();
            continue;
        }
        const int w = words.value(1).toInt();
        const int h = words.value(2).toInt();
        picture.image = QImage(w, h, QImage::Format_RGB888);
        if (out.size() - at < qsizetype{w} * h * 3) {
            ADD_FAILURE() << "Pillow's picture of " << path.toStdString() << " is cut short";
            break;
        }
        for (int y = 0; y < h; ++y, at += qsizetype{w} * 3) {
            std::memcpy(picture.image.scanLine(y), out.constData() + at,
                        static_cast<std::size_t>(w) * 3);
        }
    }
    return pictures;
}

// Pictures of the kinds that users' folders hold, each shown as Pillow
// shows it: the same pixels, the same turn, and refused where Pillow
// refuses it. The files are made by tests/fixtures/photos/kinds/make_kinds.py.
TEST(DecodePhoto, RealWorldKindsShowAsPillowShowsThem) {
    const char* const kinds[] = {
        // Palette PNGs with a transparency chunk: the palette's colours.
        "png_palette_trns_one.png",
        "png_palette_trns_several.png",
        "png_palette_trns_empty.png",
        "png_palette_trns_long.png",
        "png_palette_index_past_end.png",
        "png_grey16.png",
        // PNG orientation in XMP (attribute, element, compressed, after the
        // image data, in a plain text chunk) and in EXIF before it.
        "png_xmp_attribute_6.png",
        "png_xmp_element_8.png",
        "png_xmp_after_data_3.png",
        "png_xmp_text_chunk_5.png",
        "png_exif_1_xmp_6.png",
        "png_exif_other_xmp_7.png",
        "png_exif_after_data_6.png",
        "png_exif_not_tiff.png",
        "png_bad_checksum_before_data.png",
        // BMP as Windows, OS/2 and old tools write it.
        "bmp_palette8_top_down.bmp",
        "bmp_palette4.bmp",
        "bmp_palette1.bmp",
        "bmp_planes_0.bmp",
        "bmp_planes_3_rgb.bmp",
        "bmp_rle8.bmp",
        "bmp_rle4.bmp",
        "bmp_rle8_delta.bmp",
        "bmp_rle8_short.bmp",
        "bmp_os2_core_palette8.bmp",
        "bmp_os2_core_rgb24.bmp",
        "bmp_os2_v2_rgb24.bmp",
        "bmp_rgb16_555.bmp",
        "bmp_rgb24_top_down.bmp",
        "bmp_bitfields_565.bmp",
        "bmp_v5_rgba32.bmp",
        "bmp_v5_odd_masks.bmp",
        // JPEG EXIF after other blocks, damaged, doubled.
        "jpeg_app13_then_exif_6.jpg",
        "jpeg_exif_truncated_ifd_8.jpg",
        "jpeg_exif_bad_pointer_before_6.jpg",
        "jpeg_exif_twice_3_then_6.jpg",
        "jpeg_exif_orientation_long_5.jpg",
        "jpeg_two_exif_blocks_8_then_3.jpg",
        "jpeg_exif_not_tiff.jpg",
        "jpeg_jfif_dpi_exif_not_tiff.jpg",
        "jpeg_jfif_dpi_exif_6.jpg",
        "jpeg_photoshop_cut_short.jpg",
        // WebP's EXIF chunk.
        "webp_exif_6.webp",
        "webp_exif_not_tiff.webp",
    };
    QStringList paths;
    for (const char* kind : kinds) paths << fixture(QString("kinds/") + kind);
    const std::map<QString, PillowPicture> pillow = pillow_pictures(paths);
    ASSERT_EQ(pillow.size(), paths.size());
    int refused = 0;
    for (const QString& path : paths) {
        const std::string kind = QFileInfo(path).fileName().toStdString();
        const PillowPicture& theirs = pillow.at(path);
        if (theirs.image.isNull()) {
            ++refused;
            EXPECT_THROW(decode_photo(path), PhotoError)
                << kind << " (Pillow: " << theirs.refusal << ")";
            continue;
        }
        QImage ours;
        try {
            ours = decode_photo(path);
        } catch (const PhotoError& e) {
            ADD_FAILURE() << kind << " refused: " << e.what();
            continue;
        }
        ASSERT_EQ(ours.format(), QImage::Format_RGB888) << kind;
        EXPECT_EQ(ours.size(), theirs.image.size()) << kind;
        EXPECT_TRUE(ours == theirs.image) << kind << ": pixels differ";
    }
    // Both kinds of answer are in the table.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, static_cast<int>(paths.size()));
}

// Grey with one grey level marked transparent (tRNS): the transparency is
// dropped as any alpha is, so the grey shows, not black.
TEST(DecodePhoto, GreyPngWithATransparentLevelShowsItsGrey) {
    QByteArray header = be32(4) + be32(2);
    header += QByteArray("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    QByteArray raw;
    for (int y = 0; y < 2; ++y) raw += QByteArray("\x00\x80\x80\xc8\xc8", 5);  // no filter
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
                           png_chunk("tRNS", QByteArray("\x00\x80", 2)) +
                           png_chunk("IDAT", qCompress(raw).mid(4)) + png_chunk("IEND", {});
    QTemporaryDir dir;
    write_file(dir.filePath("grey.png"), png);
    const QImage slide = cover_fit(decode_photo(dir.filePath("grey.png")), {4, 2});
    EXPECT_EQ(slide.pixel(0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(slide.pixel(3, 1), qRgb(200, 200, 200));
}

// PNG (plain and interlaced) and plain BMP are read reduced by the largest
// block that still covers the slide, each block averaged; WebP is scaled by
// libwebp to the same size.
TEST(DecodePhoto, LosslessFormatsAreDecodedAsTheirBlockAverages) {
    QTemporaryDir dir;
    const QImage source = photo(401, 303);
    const QImage with_alpha = source.convertToFormat(QImage::Format_ARGB32);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"plain.png", png_by_libpng(source, false)},
        {"interlaced.png", png_by_libpng(source, true)},
        {"plain.bmp", encode(source, "bmp")},
        {"alpha.bmp", encode(with_alpha, "bmp")},
    };
    struct Cover {
        QSize cover;
        int k;
    };
    // 401 x 303 covering 50 x 50 needs 66 x 50: blocks of 6 give 67 x 51;
    // a slide of 720 x 1280 needs more than the photo has.
    const Cover covers[] = {{{50, 50}, 6}, {{720, 1280}, 1}, {{}, 1}, {{401, 1}, 1}};
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        write_file(path, c.bytes);
        for (const Cover& cover : covers) {
            QImage image;
            ASSERT_NO_THROW(image = decode_photo(path, cover.cover)) << c.name;
            EXPECT_EQ(image.format(), QImage::Format_RGB888) << c.name;
            EXPECT_EQ(image, box_reduced(source, cover.k)) << c.name << " k=" << cover.k;
        }
    }
    const QString webp = dir.filePath("lossless.webp");
    QImageWriter writer(webp, "webp");
    writer.setQuality(101);
    ASSERT_TRUE(writer.write(source));
    const QImage scaled = decode_photo(webp, {50, 50});
    ASSERT_EQ(scaled.size(), QSize(67, 51));
    EXPECT_LT(mean_difference(scaled, box_reduced(source, 6)), 2.0);
}

// Above the pixel budget (a 24-megapixel phone photo saved as PNG, say)
// every format is decoded reduced to within it instead of refused.
TEST(DecodePhoto, PhotosAboveThePixelBudgetAreShownReduced) {
    QTemporaryDir dir;
    const QSize size(4100, 4100);
    ASSERT_GT(std::int64_t{size.width()} * size.height(), PHOTO_PIXEL_BUDGET);
    const QImage source = quadrants(size);
    for (const char* format : {"png", "bmp", "webp"}) {
        const QString path = dir.filePath(QString("big.") + format);
        QImageWriter writer(path, format);
        writer.setQuality(std::string(format) == "webp" ? 30 : 100);
        ASSERT_TRUE(writer.write(source)) << format;
        QImage image;
        ASSERT_NO_THROW(image = decode_photo(path)) << format;
        EXPECT_EQ(image.size(), QSize(2050, 2050)) << format;
        expect_quadrants(image, format);
        const QImage slide = CoverFitter().load(path, {720, 1280});
        ASSERT_EQ(slide.size(), QSize(720, 1280));
        expect_quadrants(slide, format);
        QFile::remove(path);
    }
}

}  // namespace
}  // namespace lumetra
