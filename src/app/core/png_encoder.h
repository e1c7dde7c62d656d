#pragma once

// PNG files of RGB pictures that follow one another, such as the frames of
// a screen saved now and then. A system monitor's frame changes in a few
// places from one save to the next (a clock, a gauge, some figures), so the
// rows are compressed in bands, and a band whose rows are the same as at the
// last save reuses what it was compressed to then. The file is an ordinary
// PNG: rows unfiltered, one zlib stream made of the bands' deflate data.

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <memory>
#include <vector>

struct z_stream_s;

namespace lumetra {

class PngEncoder {
public:
    // Rows per band: large enough that the bands still pack about as well as
    // the whole picture, small enough that a clock's digits touch few.
    static constexpr int BAND_ROWS = 32;

    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Copies `image`'s pixels as the next picture; quick, so that it can be
    // done while the picture's owner waits. RGBA gives its colour channels
    // (a screen has no alpha); other formats are converted. A null image
    // leaves nothing to encode.
    void take(const QImage& image);
    // Whether a picture has been taken.
    bool has_picture() const { return _width > 0; }
    // The last picture taken as a PNG file, into `png`, whose buffer is
    // reused. False when zlib fails or nothing was taken.
    bool encode(QByteArray& png);

private:
    struct Band;
    bool _compress(Band& band, const char* data, std::size_t size);

    int _width = 0;
    int _height = 0;
    // The picture's rows, each led by its filter byte (0: none).
    QByteArray _rows;
    std::vector<Band> _bands;
    QByteArray _scratch;
    // The deflate stream, made once and reset for each band.
    std::unique_ptr<z_stream_s> _stream;
    bool _stream_ready = false;
};

}  // namespace lumetra
