#include "app/core/imaging/png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zlib.h>

namespace lumetra {

// What a band was compressed to: raw deflate data ending on a byte boundary
// with no final block, so that bands can follow one another in one stream,
// the Adler-32 of its rows, which the stream's check sum is combined from,
// and a hash of the pixels it was made from.
struct PngEncoder::Band {
    QByteArray deflated;
    uLong adler = 0;
    std::uint64_t pixels = 0;
    bool stale = true;
};

namespace {

// A 64-bit hash of the pixel rows of a band, in four lanes of multiply and
// rotate rounds so that it runs at the speed of reading the rows. A change
// the hash misses would leave an old band in the saved picture until the
// band changes again; with 64 bits that does not happen in practice.
class RowHash {
public:
    void add(const uchar* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            for (int lane = 0; lane < 4; ++lane)
                _lane[lane] = _round(_lane[lane], _word(p + i + 8 * lane));
        }
        for (; i + 8 <= n; i += 8) _lane[0] = _round(_lane[0], _word(p + i));
        std::uint64_t tail = 0;
        for (std::size_t k = 0; i < n; ++i, k += 8) tail |= std::uint64_t(p[i]) << k;
        _lane[1] = _round(_lane[1], tail ^ (std::uint64_t(n) << 40));
    }
    std::uint64_t value() const {
        std::uint64_t h = 0;
        for (std::uint64_t lane : _lane) h = _round(h ^ lane, _rotl(lane, 17)) * PRIME_3;
        return h ^ (h >> 29);
    }

private:
    static constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t PRIME_3 = 0x165667B19E3779F9ULL;
    static std::uint64_t _rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
    static std::uint64_t _round(std::uint64_t acc, std::uint64_t v) {
        return _rotl(acc + v * PRIME_2, 31) * PRIME_1;
    }
    static std::uint64_t _word(const uchar* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint64_t _lane[4] = {PRIME_1 + PRIME_2, PRIME_2, 0, 0 - PRIME_1};
};

void put_be32(char* at, std::uint32_t v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
}

// Fills in the length and type of the chunk whose data follows the 8 bytes
// at `start`, and appends its check sum.
void close_chunk(QByteArray& out, qsizetype start, const char* type) {
    const qsizetype size = out.size() - start - 8;
    put_be32(out.data() + start, static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + start + 4, type, 4);
    const auto* typed = reinterpret_cast<const Bytef*>(out.constData() + start + 4);
    char sum[4];
    put_be32(sum, static_cast<std::uint32_t>(
                      crc32(crc32(0L, Z_NULL, 0), typed, static_cast<uInt>(size + 4))));
    out.append(sum, 4);
}

qsizetype open_chunk(QByteArray& out) {
    const qsizetype start = out.size();
    out.resize(start + 8);
    return start;
}

}  // namespace

PngEncoder::PngEncoder() : _stream(std::make_unique<z_stream_s>()) {}

PngEncoder::~PngEncoder() {
    if (_stream_ready) deflateEnd(_stream.get());
}

void PngEncoder::take(const QImage& picture) {
    if (picture.isNull()) {
        _width = _height = 0;
        _image = QImage();
        return;
    }
    const bool direct =
        picture.format() == QImage::Format_RGB888 || picture.format() == QImage::Format_RGBA8888;
    QImage image = direct ? picture : picture.convertToFormat(QImage::Format_RGB888);
    if (image.width() != _width || image.height() != _height ||
        (!_image.isNull() && image.format() != _image.format())) {
        _width = image.width();
        _height = image.height();
        _bands.assign(static_cast<std::size_t>((_height + BAND_ROWS - 1) / BAND_ROWS), Band{});
    }
    _image = std::move(image);
}

bool PngEncoder::_refresh_band(std::size_t index) {
    Band& band = _bands[index];
    const int first = static_cast<int>(index) * BAND_ROWS;
    const int rows = std::min(BAND_ROWS, _height - first);
    const bool rgb = _image.format() == QImage::Format_RGB888;
    const auto bytes = static_cast<std::size_t>(_width) * (rgb ? 3 : 4);
    RowHash hash;
    for (int y = first; y < first + rows; ++y) hash.add(_image.constScanLine(y), bytes);
    const std::uint64_t pixels = hash.value();
    if (!band.stale && band.pixels == pixels) return true;

    const auto row = static_cast<std::size_t>(_width) * 3 + 1;
    _band_rows.resize(static_cast<qsizetype>(row * static_cast<std::size_t>(rows)));
    auto* out = reinterpret_cast<uchar*>(_band_rows.data());
    for (int y = first; y < first + rows; ++y, out += row) {
        const uchar* s = _image.constScanLine(y);
        out[0] = 0;
        if (rgb) {
            std::memcpy(out + 1, s, row - 1);
            continue;
        }
        uchar* d = out + 1;
        for (int x = 0; x < _width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    if (!_compress(band, _band_rows.constData(), _band_rows.size())) {
        band.stale = true;
        return false;
    }
    band.pixels = pixels;
    return true;
}

bool PngEncoder::_compress(Band& band, const char* data, std::size_t size) {
    z_stream& z = *_stream;
    if (!_stream_ready) {
        // Raw deflate: the zlib header and check sum are written once for
        // the whole file.
        if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        _stream_ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    // Room for the worst case and the sync flush's empty block; the band
    // keeps a copy of just its bytes.
    _scratch.resize(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(size)) + 16));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    qsizetype done = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(_scratch.data() + done);
        z.avail_out = static_cast<uInt>(_scratch.size() - done);
        // A sync flush ends the band on a byte boundary without marking it
        // the last, and the reset keeps it from referring to earlier bands.
        const int result = deflate(&z, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        done = _scratch.size() - z.avail_out;
        if (z.avail_in == 0 && z.avail_out > 0) break;
        _scratch.resize(_scratch.size() * 2);
    }
    band.deflated = QByteArray(_scratch.constData(), done);
    band.adler = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data),
                         static_cast<uInt>(size));
    band.stale = false;
    return true;
}

bool PngEncoder::encode(QByteArray& png) {
    if (!has_picture()) return false;
    if (!_image.isNull()) {
        bool ok = true;
        for (std::size_t b = 0; b < _bands.size() && ok; ++b) ok = _refresh_band(b);
        // Let go either way: the owner's next frame can reuse its buffer.
        _image = QImage();
        if (!ok) return false;
    }
    const auto row = static_cast<std::size_t>(_width) * 3 + 1;
    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::size_t b = 0; b < _bands.size(); ++b) {
        // A band left stale by a failed encode has nothing to be made from.
        if (_bands[b].stale) return false;
        const int first = static_cast<int>(b) * BAND_ROWS;
        const std::size_t size =
            row * static_cast<std::size_t>(std::min(BAND_ROWS, _height - first));
        adler = adler32_combine(adler, _bands[b].adler, static_cast<z_off_t>(size));
    }

    png.resize(0);
    png.append("\x89PNG\r\n\x1a\n", 8);
    qsizetype chunk = open_chunk(png);
    char header[13];
    put_be32(header, static_cast<std::uint32_t>(_width));
    put_be32(header + 4, static_cast<std::uint32_t>(_height));
    // 8 bits, RGB, deflate, no filter set, no interlace.
    std::memcpy(header + 8, "\x08\x02\x00\x00\x00", 5);
    png.append(header, sizeof header);
    close_chunk(png, chunk, "IHDR");

    chunk = open_chunk(png);
    png.append("\x78\x01", 2);  // zlib: deflate with a 32 KiB window, fastest
    for (const Band& band : _bands) png.append(band.deflated);
    // An empty last block of fixed codes ends the deflate data.
    png.append("\x03\x00", 2);
    char sum[4];
    put_be32(sum, static_cast<std::uint32_t>(adler));
    png.append(sum, 4);
    close_chunk(png, chunk, "IDAT");

    chunk = open_chunk(png);
    close_chunk(png, chunk, "IEND");
    return true;
}

}  // namespace lumetra
