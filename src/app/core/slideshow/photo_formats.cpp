#include "app/core/slideshow/photo_formats.h"

#include "app/core/slideshow/slideshow.h"

#include <QIODevice>

#include <QStringDecoder>

#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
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

constexpr png_alloc_size_t PNG_CHUNK_LIMIT = 16u << 20;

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
    std::vector<unsigned char> rgb;
    QRgb colours[256];
    if (setjmp(png_jmpbuf(reader.png))) throw PhotoError(name + ": " + trap.message);

    png_structp png = reader.png;
    png_infop info = reader.info;
    png_set_read_fn(png, &device, png_read_device);
    // Chunks that claim more than this are not held: a photo's metadata
    // never needs it, and a damaged length would ask for gigabytes.
    png_set_chunk_malloc_max(png, PNG_CHUNK_LIMIT);
    png_read_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Pillow reads 16-bit grey as 32-bit integers, which become RGB clipped
    // to 255; every other 16-bit sample gives its high byte.
    const bool grey16 = color == PNG_COLOR_TYPE_GRAY && depth == 16;
    const bool indexed = color == PNG_COLOR_TYPE_PALETTE;
    if (indexed) {
        // Indices looked up here: Pillow shows an index past the palette as
        // the grey of its number, where libpng would give black.
        png_colorp palette = nullptr;
        int entries = 0;
        if (!png_get_PLTE(png, info, &palette, &entries)) entries = 0;
        for (int i = 0; i < 256; ++i) {
            colours[i] = i < entries ? qRgb(palette[i].red, palette[i].green, palette[i].blue)
                                     : qRgb(i, i, i);
        }
        png_set_packing(png);
    } else {
        if (!grey16) png_set_strip_16(png);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_expand_gray_1_2_4_to_8(png);
            if (!grey16) png_set_gray_to_rgb(png);
        }
        // Alpha, be it a channel or a transparent colour (tRNS), is dropped
        // rather than composited: Pillow's RGB of such a picture.
        if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const png_size_t expected = static_cast<png_size_t>(width) * (indexed ? 1 : grey16 ? 2 : 3);
    if (channels != (indexed || grey16 ? 1 : 3) || png_get_rowbytes(png, info) != expected) {
        png_error(png, "unexpected pixel layout");
    }

    row.resize(expected);
    const bool convert = indexed || grey16;
    if (convert) rgb.resize(static_cast<std::size_t>(width) * 3);
    // The row as RGB: converted for indices and 16-bit grey (all of it,
    // including columns that an interlace pass leaves alone, which are
    // not taken), else the row itself.
    const auto as_rgb = [&]() -> const unsigned char* {
        if (!convert) return row.data();
        unsigned char* out = rgb.data();
        for (int x = 0; x < width; ++x, out += 3) {
            if (indexed) {
                const QRgb c = colours[row[static_cast<std::size_t>(x)]];
                out[0] = static_cast<unsigned char>(qRed(c));
                out[1] = static_cast<unsigned char>(qGreen(c));
                out[2] = static_cast<unsigned char>(qBlue(c));
            } else {
                const unsigned v = unsigned{row[2 * static_cast<std::size_t>(x)]} << 8 |
                                   row[2 * static_cast<std::size_t>(x) + 1];
                out[0] = out[1] = out[2] = static_cast<unsigned char>(std::min(v, 255u));
            }
        }
        return rgb.data();
    };
    reducer.emplace(width, height, k, passes > 1);
    if (passes == 1) {
        for (int y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            reducer->add(y, as_rgb());
        }
    } else {
        // libpng places each pass's pixels at their columns in the row and
        // leaves the others as they were: only the pass's own are taken.
        for (int pass = 0; pass < 7; ++pass) {
            for (int y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                if (y >= ADAM7_Y0[pass] && (y - ADAM7_Y0[pass]) % ADAM7_DY[pass] == 0) {
                    reducer->add(y, as_rgb(), ADAM7_X0[pass], ADAM7_DX[pass]);
                }
            }
        }
    }
    return reducer->finish();
}

namespace {

// What Pillow keeps of a PNG's chunks for its upright transpose: the last
// value under each key, as its text chunks and eXIf fill them.
struct PngMetadata {
    std::optional<QByteArray> exif;      // eXIf (with "Exif\0\0" before it), or tEXt "exif"
    std::optional<QByteArray> raw_exif;  // "Raw profile type exif": lines of hexadecimal
    std::optional<QByteArray> xmp;       // "XML:com.adobe.xmp"
};

// Pillow unpacks at most this much of one compressed text chunk and
// refuses the file when there is more.
constexpr int TEXT_CHUNK_LIMIT = 1 << 20;

struct Unpacked {
    enum { Done, Broken, TooLarge } status = Broken;
    QByteArray text;
};

Unpacked inflate_text(const QByteArray& packed) {
    Unpacked out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    out.text.resize(TEXT_CHUNK_LIMIT);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.text.data());
    z.avail_out = static_cast<uInt>(out.text.size());
    const int status = inflate(&z, Z_SYNC_FLUSH);
    const uLong produced = z.total_out;
    const bool full = z.avail_out == 0;
    // Input left over with no room to put it means more than the limit.
    const bool more = full && status != Z_STREAM_END && z.avail_in > 0;
    inflateEnd(&z);
    out.text.resize(static_cast<qsizetype>(produced));
    if (more) {
        out.status = Unpacked::TooLarge;
    } else if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR) {
        // A stream that merely stops early gives what it holds, as
        // Python's decompressobj does.
        out.status = Unpacked::Done;
    }
    return out;
}

bool valid_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(bytes));
    return !decoder.hasError();
}

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw PhotoError(name + ": " + why);
}

void store_text(PngMetadata& meta, const QByteArray& key, const QByteArray& value, bool raw) {
    if (key == "XML:com.adobe.xmp") {
        meta.xmp = value;
    } else if (key == "Raw profile type exif") {
        meta.raw_exif = value;
    } else if (key == "exif" && raw) {
        meta.exif = value;
    }
}

// One text or eXIf chunk, as Pillow's PNG reader takes it.
void read_png_metadata_chunk(PngMetadata& meta, const char* type, const QByteArray& data,
                             const std::string& name) {
    if (std::memcmp(type, "eXIf", 4) == 0) {
        meta.exif = QByteArray("Exif\0\0", 6) + data;
        return;
    }
    const qsizetype zero = data.indexOf('\0');
    const QByteArray key = zero < 0 ? data : data.left(zero);
    QByteArray value = zero < 0 ? QByteArray() : data.mid(zero + 1);
    if (std::memcmp(type, "tEXt", 4) == 0) {
        // tEXt "exif" keeps its bytes; other values become text, which
        // changes none of the bytes that are looked for.
        if (!key.isEmpty()) store_text(meta, key, value, true);
        return;
    }
    if (std::memcmp(type, "zTXt", 4) == 0) {
        const int method = value.isEmpty() ? 0 : static_cast<unsigned char>(value[0]);
        if (method != 0) refuse(name, "unknown compression method in a zTXt chunk");
        const Unpacked text = inflate_text(value.mid(1));
        if (text.status == Unpacked::TooLarge) refuse(name, "a zTXt chunk unpacks too large");
        if (key.isEmpty()) return;
        if (key == "exif") refuse(name, "EXIF kept as compressed text");
        store_text(meta, key, text.status == Unpacked::Done ? text.text : QByteArray(), false);
        return;
    }
    if (std::memcmp(type, "iTXt", 4) == 0) {
        if (zero < 0 || value.size() < 2) return;
        const int compressed = static_cast<unsigned char>(value[0]);
        const int method = static_cast<unsigned char>(value[1]);
        value = value.mid(2);
        const qsizetype lang_end = value.indexOf('\0');
        if (lang_end < 0) return;
        const qsizetype tk_end = value.indexOf('\0', lang_end + 1);
        if (tk_end < 0) return;
        const QByteArray lang = value.left(lang_end);
        const QByteArray translated = value.mid(lang_end + 1, tk_end - lang_end - 1);
        QByteArray text = value.mid(tk_end + 1);
        if (compressed != 0) {
            if (method != 0) return;
            const Unpacked unpacked = inflate_text(text);
            if (unpacked.status == Unpacked::TooLarge) {
                refuse(name, "an iTXt chunk unpacks too large");
            }
            if (unpacked.status != Unpacked::Done) return;
            text = unpacked.text;
        }
        if (!valid_utf8(lang) || !valid_utf8(translated) || !valid_utf8(text)) return;
        if (key == "exif") refuse(name, "EXIF kept as international text");
        store_text(meta, key, text, false);
    }
}

bool is_metadata_chunk(const char* type) {
    return std::memcmp(type, "eXIf", 4) == 0 || std::memcmp(type, "tEXt", 4) == 0 ||
           std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// Pillow takes a chunk type of four letters, digits or underscores.
bool chunk_type_ok(const unsigned char* type) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        if (!(std::isalnum(c) || c == '_')) return false;
    }
    return true;
}

// Metadata chunks are read whole; a larger one is not metadata anyone
// writes, and reading it is what Pillow would refuse for its size anyway.
constexpr std::uint32_t METADATA_CHUNK_LIMIT = 16u << 20;

// The value that an EXIF block gives Pillow's upright transpose: 0 when it
// has none. Throws where Pillow's reading fails.
int exif_or_refuse(const QByteArray& exif, const std::string& name) {
    int orientation = 0;
    switch (exif_orientation(reinterpret_cast<const unsigned char*>(exif.constData()),
                             static_cast<std::size_t>(exif.size()), orientation)) {
        case ExifRead::NotTiff:
            refuse(name, "the EXIF block is not a TIFF block");
        case ExifRead::Short:
            refuse(name, "the EXIF block is cut short");
        case ExifRead::Read:
            break;
    }
    return orientation;
}

int usable(int orientation) {
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

int xmp_orientation(const QByteArray& xmp) {
    // Pillow looks for the first tiff:Orientation followed by =" or > and
    // a digit, in an attribute or an element alike.
    static const QByteArray tag("tiff:Orientation");
    for (qsizetype at = xmp.indexOf(tag); at >= 0; at = xmp.indexOf(tag, at + 1)) {
        qsizetype v = at + tag.size();
        if (v < xmp.size() && xmp[v] == '>') {
            v += 1;
        } else if (v + 1 < xmp.size() && xmp[v] == '=' && xmp[v + 1] == '"') {
            v += 2;
        } else {
            continue;
        }
        if (v < xmp.size() && xmp[v] >= '0' && xmp[v] <= '9') return xmp[v] - '0';
    }
    return 0;
}

}  // namespace

int png_orientation(QIODevice& device, const std::string& name) {
    PngMetadata meta;
    if (!device.seek(8)) return 1;
    const qint64 file_size = device.size();
    // Before the image data Pillow checks every chunk's checksum. Once the
    // picture is loaded it reads the chunks after the image data as well,
    // without checking them, and refuses the file when one is cut short;
    // their metadata counts only when none before the data held EXIF.
    bool before_data = true;
    bool collect = true;
    for (;;) {
        unsigned char head[8];
        if (device.read(reinterpret_cast<char*>(head), 8) != 8) break;
        const std::uint32_t length = be32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (!chunk_type_ok(head + 4)) {
            if (before_data) refuse(name, "broken PNG chunk");
            break;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        const bool data_chunk =
            std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fdAT", 4) == 0;
        if (data_chunk && before_data) {
            before_data = false;
            collect = !meta.exif;
        }
        if (!before_data && device.pos() + qint64{length} > file_size) {
            refuse(name, "the PNG data is incomplete");
        }
        if (is_metadata_chunk(type) && length <= METADATA_CHUNK_LIMIT && collect) {
            const QByteArray data = device.read(length);
            if (data.size() != static_cast<qsizetype>(length)) {
                refuse(name, "the PNG data is incomplete");
            }
            if (before_data) {
                unsigned char crc[4];
                const uLong sum = crc32(crc32(0, head + 4, 4),
                                        reinterpret_cast<const Bytef*>(data.constData()), length);
                if (device.read(reinterpret_cast<char*>(crc), 4) != 4 || be32(crc) != sum) {
                    refuse(name, "a PNG chunk's checksum is wrong");
                }
            } else if (!device.seek(device.pos() + 4)) {
                break;
            }
            read_png_metadata_chunk(meta, type, data, name);
            continue;
        }
        if (before_data) {
            uLong sum = crc32(0, head + 4, 4);
            char block[16384];
            std::uint32_t left = length;
            while (left > 0) {
                const qint64 n = device.read(block, std::min<qint64>(left, sizeof block));
                if (n <= 0) refuse(name, "the PNG data is incomplete");
                sum = crc32(sum, reinterpret_cast<const Bytef*>(block), static_cast<uInt>(n));
                left -= static_cast<std::uint32_t>(n);
            }
            unsigned char crc[4];
            if (device.read(reinterpret_cast<char*>(crc), 4) != 4 || be32(crc) != sum) {
                refuse(name, "a PNG chunk's checksum is wrong");
            }
            continue;
        }
        if (!device.seek(device.pos() + qint64{length} + 4)) break;
    }

    QByteArray exif;
    if (meta.exif) {
        exif = *meta.exif;
    } else if (meta.raw_exif) {
        // The hexadecimal from the fourth line on (ImageMagick's layout).
        const QList<QByteArray> lines = meta.raw_exif->split('\n');
        QByteArray hex;
        for (qsizetype i = 3; i < lines.size(); ++i) hex += lines[i];
        QByteArray digits;
        for (char c : hex) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                refuse(name, "the EXIF profile is not hexadecimal");
            }
            digits += c;
        }
        if (digits.size() % 2) refuse(name, "the EXIF profile is not hexadecimal");
        exif = QByteArray::fromHex(digits);
    }
    int orientation = meta.exif || meta.raw_exif ? exif_or_refuse(exif, name) : 0;
    if (orientation == 0 && meta.xmp && !meta.xmp->isEmpty()) {
        orientation = xmp_orientation(*meta.xmp);
    }
    return usable(orientation);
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

int webp_orientation(const unsigned char* data, std::size_t size, const std::string& name) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        return 1;
    }
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::size_t length = le32(data + at + 4);
        if (std::memcmp(data + at, "EXIF", 4) == 0) {
            const QByteArray exif(reinterpret_cast<const char*>(data + at + 8),
                                  static_cast<qsizetype>(std::min(length, size - at - 8)));
            return usable(exif_or_refuse(exif, name));
        }
        if (length > size - at - 8) return 1;
        at += 8 + length + (length & 1);
    }
    return 1;
}

// --- JPEG ------------------------------------------------------------------

int jpeg_orientation(const unsigned char* data, std::size_t size, const std::string& name) {
    // The markers before the first scan, walked as Pillow walks them: bytes
    // between markers are skipped, 0xFF 0xFF is padding, and a marker code
    // that JPEG does not define ends the walk with a refusal.
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        refuse(name, "not a JPEG file");
    }
    std::optional<QByteArray> exif;
    bool resolution = false;  // a JFIF block gave dots per inch
    bool read = false;        // the EXIF block was read for its resolution
    int orientation = 0;
    std::size_t at = 2;
    for (;;) {
        if (at >= size) refuse(name, "the JPEG data ends before its image data");
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        if (at + 1 >= size) refuse(name, "the JPEG data ends before its image data");
        const unsigned marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x00) continue;
        if (marker < 0xC0 || marker == 0xFF) refuse(name, "no JPEG marker found");
        const bool bare = marker == 0xC8 || (marker >= 0xD0 && marker <= 0xD9) ||
                          (marker >= 0xF0 && marker <= 0xFD);
        if (bare) continue;
        if (at + 2 > size) refuse(name, "the JPEG data is incomplete");
        const long length = long{data[at]} << 8 | data[at + 1];
        at += 2;
        const std::size_t n = length > 2 ? static_cast<std::size_t>(length - 2) : 0;
        if (n > size - at) refuse(name, "the JPEG data is incomplete");
        const unsigned char* s = data + at;
        at += n;
        if (marker == 0xDA) break;  // start of scan
        if (marker < 0xE0 || marker > 0xEF) continue;

        if (marker == 0xE0 && n >= 4 && std::memcmp(s, "JFIF", 4) == 0) {
            if (n < 7) refuse(name, "the JFIF block is cut short");
            if (n >= 12 && s[7] == 1) resolution = true;
        } else if (marker == 0xE1 && n >= 5 && std::memcmp(s, "Exif\0", 5) == 0) {
            if (!exif)
                exif = QByteArray(reinterpret_cast<const char*>(s), static_cast<qsizetype>(n));
        } else if (marker == 0xED && n >= 14 && std::memcmp(s, "Photoshop 3.0\0", 14) == 0) {
            // Pillow reads the resource blocks and stops at the first it
            // cannot, except that one cut off right before its name length
            // makes it refuse the file.
            std::size_t offset = 14;
            while (offset + 4 <= n && std::memcmp(s + offset, "8BIM", 4) == 0) {
                offset += 4;
                if (offset + 2 > n) break;
                offset += 2;
                if (offset >= n) refuse(name, "a Photoshop block is cut short");
                offset += 1 + s[offset];
                offset += offset & 1;
                if (offset + 4 > n) break;
                const std::uint32_t block = std::uint32_t{s[offset]} << 24 |
                                            std::uint32_t{s[offset + 1]} << 16 |
                                            std::uint32_t{s[offset + 2]} << 8 | s[offset + 3];
                offset += 4 + std::size_t{block};
                offset += offset & 1;
            }
        } else if (marker == 0xEE && n >= 5 && std::memcmp(s, "Adobe", 5) == 0) {
            if (n < 7) refuse(name, "the Adobe block is cut short");
        }
        // After each application block Pillow looks for a resolution in the
        // EXIF block unless a JFIF block gave one: a block that is not TIFF
        // is then taken as empty, where later it would refuse the file.
        if (exif && !resolution && !read) {
            read = true;
            const auto* bytes = reinterpret_cast<const unsigned char*>(exif->constData());
            switch (exif_orientation(bytes, static_cast<std::size_t>(exif->size()), orientation)) {
                case ExifRead::NotTiff:
                    orientation = 0;
                    break;
                case ExifRead::Short:
                    refuse(name, "the EXIF block is cut short");
                case ExifRead::Read:
                    break;
            }
        }
    }
    if (exif && !read) orientation = exif_or_refuse(*exif, name);
    return usable(orientation);
}

// --- BMP -------------------------------------------------------------------

namespace {

[[noreturn]] void bmp_refuse(const std::string& name, const std::string& why) {
    throw PhotoError(name + ": " + why);
}

// How many bits of a stored row one pixel takes in each layout.
int pixel_bits(BmpLayout::Pixels pixels) {
    using P = BmpLayout::Pixels;
    switch (pixels) {
        case P::Indexed1:
        case P::Bilevel:
            return 1;
        case P::Indexed4:
            return 4;
        case P::Indexed8:
        case P::Grey8:
            return 8;
        case P::Bgr15:
        case P::Bgr16:
            return 16;
        case P::Bgr24:
            return 24;
        case P::Bgrx:
        case P::Xbgr:
        case P::Rgbx:
            return 32;
    }
    return 8;
}

// 5 and 6 bits widened as Pillow widens them: v * 255 / max, rounded down.
unsigned char widen(unsigned v, unsigned max) {
    return static_cast<unsigned char>(v * 255 / max);
}

// One stored row (uncompressed) as RGB.
void bmp_row_to_rgb(const BmpLayout& layout, const unsigned char* in, unsigned char* out) {
    using P = BmpLayout::Pixels;
    const int width = layout.width;
    const auto put = [&](int x, QRgb c) {
        out[3 * x] = static_cast<unsigned char>(qRed(c));
        out[3 * x + 1] = static_cast<unsigned char>(qGreen(c));
        out[3 * x + 2] = static_cast<unsigned char>(qBlue(c));
    };
    switch (layout.pixels) {
        case P::Indexed1:
            for (int x = 0; x < width; ++x)
                put(x, layout.palette[(in[x >> 3] >> (7 - (x & 7))) & 1]);
            break;
        case P::Indexed4:
            for (int x = 0; x < width; ++x)
                put(x, layout.palette[(in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
            break;
        case P::Indexed8:
            for (int x = 0; x < width; ++x) put(x, layout.palette[in[x]]);
            break;
        case P::Bilevel:
            for (int x = 0; x < width; ++x) {
                const unsigned char v = ((in[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            }
            break;
        case P::Grey8:
            for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            break;
        case P::Bgr15:
            for (int x = 0; x < width; ++x) {
                const unsigned v = le16(in + 2 * x);
                out[3 * x] = widen((v >> 10) & 31, 31);
                out[3 * x + 1] = widen((v >> 5) & 31, 31);
                out[3 * x + 2] = widen(v & 31, 31);
            }
            break;
        case P::Bgr16:
            for (int x = 0; x < width; ++x) {
                const unsigned v = le16(in + 2 * x);
                out[3 * x] = widen((v >> 11) & 31, 31);
                out[3 * x + 1] = widen((v >> 5) & 63, 63);
                out[3 * x + 2] = widen(v & 31, 31);
            }
            break;
        case P::Bgr24:
            for (int x = 0; x < width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
            break;
        case P::Bgrx:
        case P::Xbgr:
        case P::Rgbx: {
            const int r = layout.pixels == P::Bgrx ? 2 : layout.pixels == P::Xbgr ? 3 : 0;
            const int g = layout.pixels == P::Xbgr ? 2 : 1;
            const int b = layout.pixels == P::Bgrx ? 0 : layout.pixels == P::Xbgr ? 1 : 2;
            for (int x = 0; x < width; ++x) {
                out[3 * x] = in[4 * x + r];
                out[3 * x + 1] = in[4 * x + g];
                out[3 * x + 2] = in[4 * x + b];
            }
            break;
        }
    }
}

// The bytes of the file that follow, read a block at a time.
class ByteStream {
public:
    explicit ByteStream(QIODevice& device) : _device(device), _pos(device.pos()) {}

    // The next byte, or -1 at the end of the file.
    int next() {
        if (_at == _end) {
            _refill();
            if (_at == _end) return -1;
        }
        ++_pos;
        return _buffer[_at++];
    }
    qint64 pos() const { return _pos; }
    // Skips n bytes, past the end of the file if need be.
    void skip(qint64 n) {
        const qint64 held = _end - _at;
        if (n <= held) {
            _at += static_cast<std::size_t>(n);
        } else {
            _device.seek(_pos + n);
            _at = _end = 0;
        }
        _pos += n;
    }

private:
    void _refill() {
        _at = _end = 0;
        if (_device.pos() != _pos && !_device.seek(_pos)) return;
        const qint64 n = _device.read(reinterpret_cast<char*>(_buffer), sizeof _buffer);
        if (n > 0) _end = static_cast<std::size_t>(n);
    }

    QIODevice& _device;
    qint64 _pos;
    unsigned char _buffer[16384];
    std::size_t _at = 0;
    std::size_t _end = 0;
};

}  // namespace

BmpLayout read_bmp_layout(QIODevice& device, const std::string& name) {
    unsigned char file_header[14];
    if (!device.seek(0) || device.read(reinterpret_cast<char*>(file_header), 14) != 14 ||
        file_header[0] != 'B' || file_header[1] != 'M') {
        bmp_refuse(name, "not a BMP file");
    }
    std::int64_t offset = le32(file_header + 10);
    unsigned char size_bytes[4];
    if (device.read(reinterpret_cast<char*>(size_bytes), 4) != 4) {
        bmp_refuse(name, "the BMP header is incomplete");
    }
    const std::uint32_t header_size = le32(size_bytes);
    if (header_size != 12 && header_size != 40 && header_size != 64 && header_size != 108 &&
        header_size != 124) {
        bmp_refuse(name, "unsupported BMP header size " + std::to_string(header_size));
    }
    unsigned char h[124];
    if (device.read(reinterpret_cast<char*>(h), header_size - 4) != qint64{header_size} - 4) {
        bmp_refuse(name, "the BMP header is incomplete");
    }
    BmpLayout layout;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::int64_t colors = 0;
    int entry_bytes = 4;
    if (header_size == 12) {
        width = le16(h);
        height = le16(h + 2);
        bits = le16(h + 6);
        entry_bytes = 3;
    } else {
        // Pillow takes a height whose top byte is 0xFF as negative (rows
        // stored top down) and any other as it stands, unsigned.
        const std::uint32_t stored_height = le32(h + 4);
        layout.top_down = h[7] == 0xFF;
        width = le32(h);
        height = layout.top_down ? std::int64_t{1} << 32 : 0;
        height = layout.top_down ? height - stored_height : stored_height;
        bits = le16(h + 10);
        compression = le32(h + 12);
        colors = le32(h + 28);
    }
    // Sides up to 2^32 each: the larger is checked first, so that the
    // product cannot overflow.
    if (width > INT32_MAX || height > INT32_MAX || width * height > PHOTO_HEADER_PIXEL_LIMIT) {
        bmp_refuse(name, std::to_string(width) + "x" + std::to_string(height) +
                             " pixels is more than a photo may have");
    }
    if (width <= 0 || height <= 0) bmp_refuse(name, "the BMP has no pixels");
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    if (colors == 0) colors = bits < 63 ? std::int64_t{1} << bits : 0;
    if (offset == 14 + std::int64_t{header_size} && bits <= 8) offset += 4 * colors;

    using P = BmpLayout::Pixels;
    switch (bits) {
        case 1:
            layout.pixels = P::Indexed1;
            break;
        case 4:
            layout.pixels = P::Indexed4;
            break;
        case 8:
            layout.pixels = P::Indexed8;
            break;
        case 16:
            layout.pixels = P::Bgr15;
            break;
        case 24:
            layout.pixels = P::Bgr24;
            break;
        case 32:
            layout.pixels = P::Bgrx;
            break;
        default:
            bmp_refuse(name, "unsupported BMP depth of " + std::to_string(bits) + " bits");
    }
    if (compression == 3) {
        std::uint32_t masks[4] = {0, 0, 0, 0};
        if (header_size - 4 >= 52) {
            for (int i = 0; i < 4; ++i) masks[i] = le32(h + 36 + 4 * i);
        } else {
            unsigned char m[12];
            if (device.read(reinterpret_cast<char*>(m), 12) != 12) {
                bmp_refuse(name, "the BMP header is incomplete");
            }
            for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
        }
        const auto is = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
            return masks[0] == r && masks[1] == g && masks[2] == b;
        };
        const auto with_alpha = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                    std::uint32_t a) { return is(r, g, b) && masks[3] == a; };
        if (bits == 32 &&
            (with_alpha(0xFF0000, 0xFF00, 0xFF, 0) ||
             with_alpha(0xFF0000, 0xFF00, 0xFF, 0xFF000000) || with_alpha(0, 0, 0, 0))) {
            layout.pixels = P::Bgrx;
        } else if (bits == 32 && (with_alpha(0xFF000000, 0xFF0000, 0xFF00, 0) ||
                                  with_alpha(0xFF000000, 0xFF0000, 0xFF00, 0xFF))) {
            layout.pixels = P::Xbgr;
        } else if (bits == 32 && with_alpha(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) {
            layout.pixels = P::Rgbx;
        } else if (bits == 24 && is(0xFF0000, 0xFF00, 0xFF)) {
            layout.pixels = P::Bgr24;
        } else if (bits == 16 && is(0xF800, 0x7E0, 0x1F)) {
            layout.pixels = P::Bgr16;
        } else if (bits == 16 && is(0x7C00, 0x3E0, 0x1F)) {
            layout.pixels = P::Bgr15;
        } else {
            bmp_refuse(name, "unsupported BMP bit fields");
        }
    } else if (compression == 1 || compression == 2) {
        layout.rle = true;
        layout.rle4 = compression == 2;
    } else if (compression != 0) {
        bmp_refuse(name, "unsupported BMP compression " + std::to_string(compression));
    }

    if (bits <= 8) {
        if (colors <= 0 || colors > 65536) bmp_refuse(name, "unsupported BMP palette size");
        // The palette right after the header, as much of it as the file
        // holds. A palette that is the grey ramp (black and white for two
        // colours) makes the picture grey levels, read at a byte a pixel
        // (or a bit, for black and white) whatever the stored depth.
        const QByteArray palette = device.read(colors * entry_bytes);
        const auto entry = [&](std::int64_t i) -> const unsigned char* {
            const std::int64_t at = i * entry_bytes;
            return at + 3 <= palette.size()
                       ? reinterpret_cast<const unsigned char*>(palette.constData()) + at
                       : nullptr;
        };
        bool grey = true;
        for (std::int64_t i = 0; i < colors && grey; ++i) {
            const int level = colors == 2 ? (i == 0 ? 0 : 255) : static_cast<int>(i & 255);
            const unsigned char* e = entry(i);
            grey = e && e[0] == level && e[1] == level && e[2] == level;
        }
        if (grey) {
            layout.pixels = colors == 2 ? P::Bilevel : P::Grey8;
        } else {
            if (palette.size() / entry_bytes > 256) bmp_refuse(name, "invalid BMP palette size");
            for (int i = 0; i < 256; ++i) {
                const unsigned char* e = entry(i);
                layout.palette[i] = e ? qRgb(e[2], e[1], e[0]) : qRgb(i, i, i);
            }
        }
    }
    if (layout.rle) {
        // Runs give a byte an index; Pillow has no way to read them into
        // black and white or colours.
        if (bits > 8 || layout.pixels == P::Bilevel) {
            bmp_refuse(name, "RLE data in a BMP that is not indexed");
        }
        if (layout.pixels != P::Grey8) layout.pixels = P::Indexed8;
    }
    layout.data_offset = offset != 0 ? offset : device.pos();
    layout.stride = ((width * bits + 31) >> 3) & ~std::int64_t{3};
    if (!layout.rle && (layout.stride * 8) < width * pixel_bits(layout.pixels)) {
        bmp_refuse(name, "BMP rows too short for their pixels");
    }
    return layout;
}

namespace {

// Counts the indices that runs give.
struct RleCount {
    int width;
    std::int64_t wanted;
    std::int64_t length = 0;

    bool full() const { return length >= wanted; }
    int fill() const { return static_cast<int>(length % width); }
    void put(unsigned char) { ++length; }
    void zeros(std::int64_t n) { length += n; }
};

// Turns the indices that runs give into rows of the picture.
template <class RowAt>
struct RleRows {
    int width;
    int height;
    const BmpLayout& layout;
    BoxReducer& reducer;
    std::vector<unsigned char>& rgb;
    const RowAt& row_at;
    std::vector<unsigned char> indices =
        std::vector<unsigned char>(static_cast<std::size_t>(width));
    int rows = 0;
    int filled = 0;

    bool full() const { return rows >= height; }
    int fill() const { return filled; }
    void put(unsigned char index) {
        if (full()) return;
        indices[static_cast<std::size_t>(filled++)] = index;
        if (filled == width) _emit_row();
    }
    void zeros(std::int64_t n) {
        while (n > 0 && !full()) {
            const int take = static_cast<int>(std::min<std::int64_t>(n, width - filled));
            std::memset(indices.data() + filled, 0, static_cast<std::size_t>(take));
            filled += take;
            n -= take;
            if (filled == width) _emit_row();
        }
    }

private:
    void _emit_row() {
        bmp_row_to_rgb(layout, indices.data(), rgb.data());
        reducer.add(row_at(rows++), rgb.data());
        filled = 0;
    }
};

// Runs read as Pillow reads them into a stream of indices that fills the
// rows one after the other: a run is cut at the end of its row, a literal
// run is not and may spill into the next, an end of line pads the row with
// index 0, and a move right and down pads with index 0 too (its two bytes
// are read twice over, as Pillow does).
template <class Sink>
void walk_rle(QIODevice& device, const BmpLayout& layout, Sink& sink, const std::string& name) {
    if (!device.seek(layout.data_offset)) bmp_refuse(name, "the BMP data is incomplete");
    ByteStream in(device);
    const int width = layout.width;
    long long x = 0;  // Pillow's own count of the column, which literals push on
    while (!sink.full()) {
        const int count = in.next();
        const int code = in.next();
        if (count < 0 || code < 0) break;
        if (count > 0) {
            const long long n = x + count > width ? std::max<long long>(0, width - x) : count;
            if (!layout.rle4) {
                for (long long i = 0; i < n; ++i) sink.put(static_cast<unsigned char>(code));
            } else {
                for (long long i = 0; i < n; ++i)
                    sink.put(static_cast<unsigned char>(i % 2 == 0 ? code >> 4 : code & 15));
            }
            x += n;
        } else if (code == 0) {  // end of line
            if (sink.fill() != 0) sink.zeros(width - sink.fill());
            x = 0;
        } else if (code == 1) {  // end of picture
            break;
        } else if (code == 2) {  // move right and down
            if (in.next() < 0 || in.next() < 0) break;
            const int right = in.next();
            const int down = in.next();
            if (right < 0 || down < 0) bmp_refuse(name, "an RLE move is cut short");
            sink.zeros(right + std::int64_t{down} * width);
            x = sink.fill();
        } else {  // a literal run of `code` indices
            const int bytes = layout.rle4 ? code / 2 : code;
            int got = 0;
            for (; got < bytes; ++got) {
                const int b = in.next();
                if (b < 0) break;
                if (layout.rle4) {
                    sink.put(static_cast<unsigned char>(b >> 4));
                    sink.put(static_cast<unsigned char>(b & 15));
                } else {
                    sink.put(static_cast<unsigned char>(b));
                }
            }
            if (got < bytes) break;
            x += code;
            if (in.pos() % 2 != 0) in.skip(1);
        }
    }
}

}  // namespace

QImage read_bmp_reduced(QIODevice& device, const BmpLayout& layout, int k,
                        const std::string& name) {
    const int width = layout.width;
    const int height = layout.height;
    // Every row must be there in full, which the file's size tells before
    // the picture's buffers are made.
    if (!layout.rle && layout.data_offset + layout.stride * height > device.size()) {
        bmp_refuse(name, "the BMP data is incomplete");
    }
    // Runs are walked twice: first counting the indices they give, so that
    // a file whose runs end before its last row (which Pillow refuses) is
    // refused before a pixel is made, however many rows of padding its few
    // bytes claim; then decoding.
    if (layout.rle) {
        const std::int64_t wanted = std::int64_t{width} * height;
        RleCount count{width, wanted};
        walk_rle(device, layout, count, name);
        if (count.length < wanted) bmp_refuse(name, "the BMP's runs end before its last row");
    }
    BoxReducer reducer(width, height, k, false);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    // The n-th row of the data is the n-th from the bottom unless the rows
    // are stored top down.
    const auto row_at = [&](int n) { return layout.top_down ? n : height - 1 - n; };
    if (!device.seek(layout.data_offset)) bmp_refuse(name, "the BMP data is incomplete");

    if (!layout.rle) {
        std::vector<unsigned char> stored(static_cast<std::size_t>(layout.stride));
        for (int n = 0; n < height; ++n) {
            if (device.read(reinterpret_cast<char*>(stored.data()), layout.stride) !=
                layout.stride) {
                bmp_refuse(name, "the BMP data is incomplete");
            }
            bmp_row_to_rgb(layout, stored.data(), rgb.data());
            reducer.add(row_at(n), rgb.data());
        }
        return reducer.finish();
    }

    RleRows<decltype(row_at)> rows{width, height, layout, reducer, rgb, row_at};
    walk_rle(device, layout, rows, name);
    return reducer.finish();
}

// --- EXIF ------------------------------------------------------------------

ExifRead exif_orientation(const unsigned char* data, std::size_t size, int& orientation) {
    orientation = 0;
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size == 0) return ExifRead::Read;
    bool big;
    if (size >= 4 &&
        (std::memcmp(data, "MM\0\x2a", 4) == 0 || std::memcmp(data, "MM\x2a\0", 4) == 0)) {
        big = true;
    } else if (size >= 4 &&
               (std::memcmp(data, "II\x2a\0", 4) == 0 || std::memcmp(data, "II\0\x2a", 4) == 0)) {
        big = false;
    } else if (size >= 4 &&
               (std::memcmp(data, "MM\0\x2b", 4) == 0 || std::memcmp(data, "II\x2b\0", 4) == 0)) {
        // BigTIFF: Pillow wants more of the header than an EXIF block gives.
        return ExifRead::Short;
    } else {
        return ExifRead::NotTiff;
    }
    if (size < 8) return ExifRead::Short;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return big ? std::uint32_t{data[at]} << 8 | data[at + 1]
                   : std::uint32_t{data[at + 1]} << 8 | data[at];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return big ? be32(data + at) : le32(data + at);
    };
    const auto u64 = [&](std::size_t at) -> std::uint64_t {
        return big ? std::uint64_t{u32(at)} << 32 | u32(at + 4)
                   : std::uint64_t{u32(at + 4)} << 32 | u32(at);
    };
    const std::uint32_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) return ExifRead::Read;
    const std::uint32_t entries = u16(ifd);
    // The number of bytes one value of each type takes; 0 for types that
    // Pillow does not read.
    static constexpr int UNIT[17] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8};
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + std::size_t{i} * 12;
        if (at + 12 > size) break;
        const std::uint32_t tag = u16(at);
        const std::uint32_t type = u16(at + 2);
        const std::uint64_t count = u32(at + 4);
        if (type > 16 || UNIT[type] == 0) continue;
        const std::uint64_t bytes = count * static_cast<std::uint64_t>(UNIT[type]);
        std::size_t value = at + 8;
        if (bytes > 4) {
            const std::uint64_t where = u32(at + 8);
            // A value past the block's end ends the directory.
            if (where > size || bytes > size - where) break;
            value = static_cast<std::size_t>(where);
        }
        if (bytes == 0 || tag != 0x0112) continue;
        // The first value counts; it turns the picture only when it equals
        // a whole number, in whatever type it is stored.
        double v = -1;
        switch (type) {
            case 3:
                v = u16(value);
                break;
            case 4:
            case 13:
                v = u32(value);
                break;
            case 6:
                v = static_cast<std::int8_t>(data[value]);
                break;
            case 8:
                v = static_cast<std::int16_t>(u16(value));
                break;
            case 9:
                v = static_cast<std::int32_t>(u32(value));
                break;
            case 5:
            case 10: {
                const std::int64_t n = type == 5
                                           ? std::int64_t{u32(value)}
                                           : std::int64_t{static_cast<std::int32_t>(u32(value))};
                const std::int64_t d =
                    type == 5 ? std::int64_t{u32(value + 4)}
                              : std::int64_t{static_cast<std::int32_t>(u32(value + 4))};
                v = d != 0 && n % d == 0 ? static_cast<double>(n / d) : -1;
                break;
            }
            case 11: {
                const std::uint32_t b = u32(value);
                float f;
                std::memcpy(&f, &b, sizeof f);
                v = f;
                break;
            }
            case 12: {
                const std::uint64_t b = u64(value);
                std::memcpy(&v, &b, sizeof v);
                break;
            }
            case 16: {
                const std::uint64_t b = u64(value);
                v = b <= 8 ? static_cast<double>(b) : -1;
                break;
            }
            default:  // bytes and text never equal a number
                v = -1;
                break;
        }
        orientation = v >= 1 && v <= 8 && v == static_cast<int>(v) ? static_cast<int>(v) : -1;
    }
    return ExifRead::Read;
}

}  // namespace lumetra::detail
