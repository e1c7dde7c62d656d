#include "app/core/png_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zlib.h>

namespace lumetra {

// What a band was compressed to: raw deflate data ending on a byte boundary
// with no final block, so that bands can follow one another in one stream,
// and the Adler-32 of its rows, which the stream's check sum is combined
// from.
struct PngEncoder::Band {
    QByteArray deflated;
    uLong adler = 0;
    bool stale = true;
};

namespace {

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
        return;
    }
    const bool direct =
        picture.format() == QImage::Format_RGB888 || picture.format() == QImage::Format_RGBA8888;
    const QImage image = direct ? picture : picture.convertToFormat(QImage::Format_RGB888);
    const int w = image.width();
    const int h = image.height();
    const auto row = static_cast<qsizetype>(w) * 3;
    if (w != _width || h != _height) {
        _width = w;
        _height = h;
        _rows.fill(0, (row + 1) * h);
        _bands.assign(static_cast<std::size_t>((h + BAND_ROWS - 1) / BAND_ROWS), Band{});
    }
    const bool rgb = image.format() == QImage::Format_RGB888;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<uchar*>(_rows.data() + (row + 1) * y) + 1;
        const uchar* s = image.constScanLine(y);
        Band& band = _bands[static_cast<std::size_t>(y / BAND_ROWS)];
        if (rgb) {
            // Compared first: most rows are as they were, and reading both
            // costs less than writing one.
            if (std::memcmp(line, s, static_cast<std::size_t>(row)) != 0) {
                std::memcpy(line, s, static_cast<std::size_t>(row));
                band.stale = true;
            }
            continue;
        }
        for (int x = 0; x < w; ++x, s += 4, line += 3) {
            if (line[0] != s[0] || line[1] != s[1] || line[2] != s[2]) {
                line[0] = s[0];
                line[1] = s[1];
                line[2] = s[2];
                band.stale = true;
            }
        }
    }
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
    const auto row = static_cast<std::size_t>(_width) * 3 + 1;
    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::size_t b = 0; b < _bands.size(); ++b) {
        const int first = static_cast<int>(b) * BAND_ROWS;
        const std::size_t size =
            row * static_cast<std::size_t>(std::min(BAND_ROWS, _height - first));
        const char* data = _rows.constData() + row * static_cast<std::size_t>(first);
        if (_bands[b].stale && !_compress(_bands[b], data, size)) {
            _bands[b].stale = true;
            return false;
        }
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
