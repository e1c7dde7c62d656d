#include "app/core/slideshow/photo_formats.h"

#include "app/core/slideshow/slideshow.h"

#include <QIODevice>

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace lumetra::detail {

namespace {

constexpr QImage::Format RGB = QImage::Format_RGB888;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Averages blocks of k x k pixels of an RGB picture whose pixels arrive a
// row (or, for an interlaced PNG, part of a row) at a time, as Pillow's
// reduce() does: a block at the right or bottom edge averages the pixels it
// has. Rows that arrive in order, downwards or upwards, need sums for one
// row of blocks; scattered rows need them for all.
class BoxReducer {
public:
    BoxReducer(int width, int height, int k, bool scattered)
        : _width(width), _height(height), _k(k), _scattered(scattered) {
        _out = QImage(reduced_size({width, height}, k), RGB);
        if (_out.isNull()) throw std::bad_alloc();
        if (k > 1) {
            _sums.assign(static_cast<std::size_t>(_out.width()) * 3 *
                             (scattered ? static_cast<std::size_t>(_out.height()) : 1),
                         0);
        }
    }

    // Pixels x0, x0 + dx, ... of row y, 3 bytes each at their places in
    // `row`.
    void add(int y, const unsigned char* row, int x0 = 0, int dx = 1) {
        if (_k == 1) {
            unsigned char* out = _out.scanLine(y);
            if (dx == 1) {
                std::memcpy(out, row, static_cast<std::size_t>(_width) * 3);
                return;
            }
            for (int x = x0; x < _width; x += dx) std::memcpy(out + 3 * x, row + 3 * x, 3);
            return;
        }
        const int band = y / _k;
        std::uint32_t* sums =
            _sums.data() + (_scattered ? std::size_t(band) * _out.width() * 3 : 0);
        if (dx == 1) {
            const unsigned char* p = row;
            for (int i = 0, x = 0; i < _out.width(); ++i) {
                const int end = std::min(x + _k, _width);
                std::uint32_t r = 0, g = 0, b = 0;
                for (; x < end; ++x, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                sums[3 * i] += r;
                sums[3 * i + 1] += g;
                sums[3 * i + 2] += b;
            }
        } else {
            for (int x = x0; x < _width; x += dx) {
                std::uint32_t* s = sums + 3 * (x / _k);
                s[0] += row[3 * x];
                s[1] += row[3 * x + 1];
                s[2] += row[3 * x + 2];
            }
        }
        if (!_scattered && ++_band_rows == _rows_of(band)) {
            _write_band(band, sums);
            std::fill(_sums.begin(), _sums.end(), 0);
            _band_rows = 0;
        }
    }

    QImage finish() {
        if (_k > 1 && _scattered) {
            for (int band = 0; band < _out.height(); ++band) {
                _write_band(band, _sums.data() + std::size_t(band) * _out.width() * 3);
            }
        }
        return std::move(_out);
    }

private:
    int _rows_of(int band) const { return std::min(_k, _height - band * _k); }

    void _write_band(int band, const std::uint32_t* sums) {
        unsigned char* out = _out.scanLine(band);
        const std::uint32_t rows = static_cast<std::uint32_t>(_rows_of(band));
        for (int i = 0; i < _out.width(); ++i) {
            const std::uint32_t n =
                rows * static_cast<std::uint32_t>(std::min(_k, _width - i * _k));
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = static_cast<unsigned char>((sums[3 * i + c] + n / 2) / n);
        }
    }

    int _width;
    int _height;
    int _k;
    bool _scattered;
    int _band_rows = 0;
    QImage _out;
    std::vector<std::uint32_t> _sums;
};

// --- PNG -------------------------------------------------------------------

struct PngTrap {
    char message[200] = "unreadable PNG data";
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* trap = static_cast<PngTrap*>(png_get_error_ptr(png));
    std::snprintf(trap->message, sizeof trap->message, "%s", message);
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_read_device(png_structp png, png_bytep out, png_size_t count) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    png_size_t done = 0;
    while (done < count) {
        const qint64 n =
            device->read(reinterpret_cast<char*>(out) + done, static_cast<qint64>(count - done));
        if (n <= 0) png_error(png, "the PNG data is incomplete");
        done += static_cast<png_size_t>(n);
    }
}

// Where the pixels of each of Adam7's seven passes lie.
constexpr int ADAM7_X0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int ADAM7_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int ADAM7_Y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int ADAM7_DY[7] = {8, 8, 8, 4, 4, 2, 2};

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

QSize reduced_size(QSize stored, int k) {
    return {(stored.width() + k - 1) / k, (stored.height() + k - 1) / k};
}

int reduce_factor(QSize stored, QSize need, std::int64_t max_pixels) {
    const auto fits = [&](int k) {
        const QSize r = reduced_size(stored, k);
        return r.width() >= need.width() && r.height() >= need.height();
    };
    const auto area = [](QSize s) { return std::int64_t{s.width()} * s.height(); };
    int k = 1;
    const int largest = std::max(stored.width(), stored.height());
    while (k < largest && fits(k + 1)) ++k;
    while (k < largest && area(reduced_size(stored, k)) > max_pixels) ++k;
    return k;
}

QImage read_png_reduced(QIODevice& device, int k, const std::string& name) {
    PngTrap trap;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &trap, png_failed, png_warned);
    if (!reader.png) throw std::bad_alloc();
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) throw std::bad_alloc();
    // Everything that the decoding loop touches exists before the jump
    // point, so a jump back from libpng destroys nothing half made.
    std::optional<BoxReducer> reducer;
    std::vector<unsigned char> row;
    if (setjmp(png_jmpbuf(reader.png))) throw PhotoError(name + ": " + trap.message);

    png_structp png = reader.png;
    png_infop info = reader.info;
    png_set_read_fn(png, &device, png_read_device);
    png_read_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int color = png_get_color_type(png, info);
    // 8-bit RGB whatever is stored: 16-bit samples keep their high byte,
    // palettes and grey become colours, and alpha, be it a channel or a
    // transparent colour (tRNS), is dropped rather than composited.
    png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 3 ||
        png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) {
        png_error(png, "unexpected pixel layout");
    }

    row.resize(static_cast<std::size_t>(width) * 3);
    reducer.emplace(width, height, k, passes > 1);
    if (passes == 1) {
        for (int y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            reducer->add(y, row.data());
        }
    } else {
        // libpng places each pass's pixels at their columns in the row and
        // leaves the others as they were: only the pass's own are taken.
        for (int pass = 0; pass < 7; ++pass) {
            for (int y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                if (y >= ADAM7_Y0[pass] && (y - ADAM7_Y0[pass]) % ADAM7_DY[pass] == 0) {
                    reducer->add(y, row.data(), ADAM7_X0[pass], ADAM7_DX[pass]);
                }
            }
        }
    }
    return reducer->finish();
}

int png_orientation(QIODevice& device) {
    // Chunks before the image data; eXIf belongs there.
    if (!device.seek(8)) return 1;
    for (int chunks = 0; chunks < 10000; ++chunks) {
        unsigned char head[8];
        if (device.read(reinterpret_cast<char*>(head), 8) != 8) return 1;
        const std::uint32_t length = be32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
            return 1;
        if (std::memcmp(head + 4, "eXIf", 4) == 0) {
            const QByteArray exif = device.read(std::min<qint64>(length, 1 << 16));
            return exif_orientation(reinterpret_cast<const unsigned char*>(exif.constData()),
                                    static_cast<std::size_t>(exif.size()));
        }
        if (!device.seek(device.pos() + qint64{length} + 4)) return 1;
    }
    return 1;
}

// --- WebP ------------------------------------------------------------------

bool webp_is_still(const unsigned char* data, std::size_t size) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(data, size, &features) == VP8_STATUS_OK && !features.has_animation;
}

bool webp_is_lossless(const unsigned char* data, std::size_t size) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(data, size, &features) == VP8_STATUS_OK && features.format == 2;
}

QImage read_webp_reduced(const unsigned char* data, std::size_t size, int k,
                         const std::string& name) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw PhotoError(name + ": no WebP decoder");
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) {
        throw PhotoError(name + ": unreadable WebP header");
    }
    const QSize scaled = reduced_size({config.input.width, config.input.height}, k);
    QImage image(scaled, RGB);
    if (image.isNull()) throw std::bad_alloc();
    if (k > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = scaled.width();
        config.options.scaled_height = scaled.height();
    }
    // Straight into the image's rows; MODE_RGB drops alpha as it is.
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = static_cast<int>(image.bytesPerLine());
    config.output.u.RGBA.size = static_cast<std::size_t>(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        throw PhotoError(name + (status == VP8_STATUS_NOT_ENOUGH_DATA
                                     ? ": the WebP data is incomplete"
                                     : ": unreadable WebP data"));
    }
    return image;
}

int webp_orientation(const unsigned char* data, std::size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        return 1;
    }
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::size_t length = le32(data + at + 4);
        if (std::memcmp(data + at, "EXIF", 4) == 0) {
            return exif_orientation(data + at + 8, std::min(length, size - at - 8));
        }
        if (length > size - at - 8) return 1;
        at += 8 + length + (length & 1);
    }
    return 1;
}

// --- BMP -------------------------------------------------------------------

bool bmp_is_plain(const unsigned char* p, std::size_t size) {
    if (size < 66 || p[0] != 'B' || p[1] != 'M' || le32(p + 14) < 40) return false;
    const auto width = static_cast<std::int32_t>(le32(p + 18));
    const auto height = static_cast<std::int32_t>(le32(p + 22));
    const int planes = le16(p + 26);
    const int bits = le16(p + 28);
    const std::uint32_t compression = le32(p + 30);
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) return false;
    if (compression == 0) return bits == 24 || bits == 32;
    // Bit fields, in the header or right after it, in their usual places.
    return compression == 3 && bits == 32 && le32(p + 54) == 0xFF0000u && le32(p + 58) == 0xFF00u &&
           le32(p + 62) == 0xFFu;
}

QImage read_bmp_reduced(QIODevice& device, int k, const std::string& name) {
    unsigned char head[66];
    if (!device.seek(0) || device.read(reinterpret_cast<char*>(head), 66) != 66 ||
        !bmp_is_plain(head, 66)) {
        throw PhotoError(name + ": unreadable BMP header");
    }
    const std::uint32_t offset = le32(head + 10);
    const int width = static_cast<std::int32_t>(le32(head + 18));
    const auto stored_height = static_cast<std::int32_t>(le32(head + 22));
    const int height = std::abs(stored_height);
    const int bytes = le16(head + 28) / 8;
    const qint64 stride = (qint64{width} * bytes + 3) / 4 * 4;
    if (!device.seek(offset)) throw PhotoError(name + ": the BMP data is incomplete");

    BoxReducer reducer(width, height, k, false);
    std::vector<unsigned char> stored(static_cast<std::size_t>(stride));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int r = 0; r < height; ++r) {
        if (device.read(reinterpret_cast<char*>(stored.data()), stride) != stride) {
            throw PhotoError(name + ": the BMP data is incomplete");
        }
        // Blue, green, red (and a fourth byte, ignored) per pixel.
        const unsigned char* in = stored.data();
        unsigned char* out = row.data();
        for (int x = 0; x < width; ++x, in += bytes, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        // Rows are stored bottom up unless the height is negative.
        reducer.add(stored_height < 0 ? r : height - 1 - r, row.data());
    }
    return reducer.finish();
}

// --- EXIF ------------------------------------------------------------------

int exif_orientation(const unsigned char* data, std::size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) return 1;
    bool big;
    if (std::memcmp(data, "MM\0\x2a", 4) == 0) {
        big = true;
    } else if (std::memcmp(data, "II\x2a\0", 4) == 0) {
        big = false;
    } else {
        return 1;
    }
    const auto u16 = [&](std::size_t at) -> unsigned {
        return big ? unsigned(data[at]) << 8 | data[at + 1]
                   : unsigned(data[at + 1]) << 8 | data[at];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return big ? be32(data + at) : le32(data + at);
    };
    const std::uint32_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + std::size_t{i} * 12;
        if (at + 12 > size) return 1;
        // Orientation: one SHORT, held in the entry itself.
        if (u16(at) == 0x0112 && u16(at + 2) == 3) {
            const unsigned value = u16(at + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

}  // namespace lumetra::detail
