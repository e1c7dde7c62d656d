#pragma once

// PNG files of RGB pictures that follow one another, such as the frames of
// a screen saved now and then. A system monitor's frame changes in a few
// places from one save to the next (a clock, a gauge, some figures), so the
// rows are compressed in bands, and a band whose pixels hash as at the last
// save reuses what it was compressed to then. Nothing of a picture is kept
// past its encoding but the bands' compressed bytes and hashes. The file is
// an ordinary PNG: rows unfiltered, one zlib stream made of the bands'
// deflate data.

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

    // Takes `image` as the next picture without copying its pixels: the
    // encoder shares the image until the next encode, so that taking it
    // costs nothing while the picture's owner waits, and an owner that
    // draws into its image meanwhile draws into a copy of its own. RGB888
    // and RGBA8888 (whose alpha is dropped: a screen has none) are read as
    // they are; other formats are converted here. A null image leaves
    // nothing to encode.
    void take(const QImage& image);
    // Whether a picture has been taken.
    bool has_picture() const { return _width > 0; }
    // The last picture taken as a PNG file, into `png`, whose buffer is
    // reused; the picture is let go. False when zlib fails or nothing was
    // taken.
    bool encode(QByteArray& png);

private:
    struct Band;
    // Compresses band `index` of _image, if its pixels changed since it was
    // compressed last.
    bool _refresh_band(std::size_t index);
    bool _compress(Band& band, const char* data, std::size_t size);

    int _width = 0;
    int _height = 0;
    // The picture taken and not yet encoded.
    QImage _image;
    std::vector<Band> _bands;
    // One band's rows as the file holds them, each led by its filter byte
    // (0: none), and zlib's output; both kept between encodes.
    QByteArray _band_rows;
    QByteArray _scratch;
    // The deflate stream, made once and reset for each band.
    std::unique_ptr<z_stream_s> _stream;
    bool _stream_ready = false;
};

}  // namespace lumetra
