#pragma once

// The photo slideshow: the one album that the slideshow theme draws from,
// the folder it shows, and the decoding and fitting of photos to a slide.
//
// Paths are QStrings throughout (Qt keeps file names in their native
// encoding on every system); an empty QString stands for "no path".

#include "app/core/imaging/imaging.h"
#include "app/core/settings/settings.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumetra {

// Accepted file extensions, compared in lower case.
inline constexpr std::array<std::string_view, 5> IMAGE_EXTS = {".bmp", ".jpg", ".png", ".jpeg",
                                                               ".webp"};

// Length of the cross-fade between two slides.
inline constexpr double FADE_SECONDS = 0.6;

// The most pixels one decoded picture may have: 2^24 (16.8 megapixels), 64
// MiB in Qt's 4-byte pixels, half of Qt's own 128 MB cap so that the 8-bit
// copy and the resize beside it still fit. Larger photos are decoded
// reduced to within it (JPEG by libjpeg's m/8 scaling, PNG, WebP and
// BMP by averaging or scaling as they decode), so memory stays bounded
// whatever the photo's size; animated WebPs, which only Qt reads, must fit
// it as stored.
inline constexpr std::int64_t PHOTO_PIXEL_BUDGET = std::int64_t{1} << 24;

// A photo may claim up to 178,956,970 pixels (179 megapixels, above the
// largest phone and camera sensors): the most that Pillow opens before it
// refuses a picture as a decompression bomb, so that what Pillow shows is
// shown and what it refuses is refused. Larger claims are refused from the
// header: decoding them would take many seconds.
//
// The photo fuzzer builds with LUMETRA_PHOTO_HEADER_PIXEL_LIMIT set to 24
// megapixels: under its instrumentation a picture of the largest size takes
// tens of seconds to decode (a fraction of one in a release build), which
// would leave it no time for the parsing it is there to try.
#ifdef LUMETRA_PHOTO_HEADER_PIXEL_LIMIT
inline constexpr std::int64_t PHOTO_HEADER_PIXEL_LIMIT = LUMETRA_PHOTO_HEADER_PIXEL_LIMIT;
#else
inline constexpr std::int64_t PHOTO_HEADER_PIXEL_LIMIT = 2 * std::int64_t{89'478'485};
#endif

// Files larger than this are not read into memory at all.
inline constexpr std::int64_t PHOTO_FILE_BYTE_LIMIT = std::int64_t{256} << 20;

// Why a photo cannot be shown; the text names the file and the reason.
class PhotoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `photos` in the application root, unless a test pointed it elsewhere.
QString default_photos_dir();

// Points the default folder at `dir` (tests, tools); an empty text restores
// `photos` in the application root.
void set_default_photos_dir(const QString& dir);

// Creates the default folder (with missing parents) and, when no README.txt
// exists there, writes the three-line note on what to put in it. Returns the
// folder. Throws std::runtime_error when either cannot be created.
QString ensure_default_photos_dir();

// Trims white space; an empty or absent text gives ensure_default_photos_dir(),
// any other text is returned as it stands (neither checked nor made absolute).
QString resolve_folder(const std::optional<QString>& folder);

// The image files directly in `folder` (links followed, subfolders not
// entered), sorted by lower-cased name; empty when the folder is missing or
// cannot be listed.
QStringList scan_images(const QString& folder);

// Decodes an image file (BMP, JPEG, PNG or WebP, told by content) upright,
// to the picture that Pillow's exif_transpose and convert("RGB") give: the
// orientation of a JPEG (EXIF), a PNG (EXIF or XMP) or a WebP (EXIF) is
// read as Pillow reads it, and files that Pillow refuses are refused.
// Only a regular file is opened, never waiting on it. Files that are not
// regular, truncated, claim more pixels than PHOTO_HEADER_PIXEL_LIMIT, or
// fail to decode throw PhotoError.
//
// The picture has at most PHOTO_PIXEL_BUDGET pixels: a larger photo is
// decoded reduced. With a valid `cover`, a photo much larger than that is
// decoded reduced too, never smaller than what cover_fit to `cover` would
// scale it to. PNG, WebP and BMP come as RGB888 with alpha dropped.
QImage decode_photo(const QString& path, QSize cover = QSize());

// Scales `image` by the larger of the two ratios so that it covers `size`,
// with Pillow's LANCZOS and sizes rounded half to even, and crops the middle
// (an odd excess pixel goes on the right or at the bottom). The result is a
// new RGB888 image of exactly `size`; alpha is dropped, not composited. A
// null image gives a slide filled with (20, 22, 26). Sizes below 1 x 1 or
// above the pixel budget throw std::invalid_argument.
QImage cover_fit(const QImage& image, QSize size);

// cover_fit with buffers kept between calls: the album fits many photos and
// a fresh intermediate image costs more on first touch than the resize.
class CoverFitter {
public:
    QImage fit(const QImage& image, QSize size);

    // decode_photo(path, size) fitted to size.
    QImage load(const QString& path, QSize size);

private:
    imaging::Resampler _resampler;
    QImage _rgb;
    QImage _scaled;
};

// What the album gives for one frame.
struct SlideFrame {
    // Exactly the requested size, or the caller's placeholder. It may be the
    // picture the album keeps in its cache: read it, copy it before drawing.
    QImage image;
    // The current slide's file; empty whenever the placeholder is returned.
    QString path;
    // True only while `image` is a cross-fade blend.
    bool fading = false;
};

// The photos of one folder, their play order, the slide showing and since
// when, and the last pictures fitted to a frame size. Slides change by time
// on the injectable monotonic clock, not by the number of frames asked for.
//
// Safe for concurrent use: the GUI thread pushes settings while the stream
// and preview workers ask for frames. One mutex guards the state; it is
// never held while a folder is listed or a photo is opened or decoded (a
// folder on a share or a large photo takes seconds, and a file can stall),
// so a settings push never waits for either. A push or reload only asks for
// the folder to be read; the next frame() or file_count() reads it, on the
// caller's thread, which is a worker's. Listings and decodes each run one at
// a time under mutexes of their own that only the workers take. Nothing here
// touches Python, so neither waits for the GIL.
class SlideshowAlbum {
public:
    // Shows the default folder for 10 s a slide in name order, read at the
    // first frame. The folder is not created here: a missing one shows no
    // photos.
    SlideshowAlbum();
    SlideshowAlbum(const SlideshowAlbum&) = delete;
    SlideshowAlbum& operator=(const SlideshowAlbum&) = delete;

    // Takes folder, interval and mode (normalised; an empty folder is the
    // default one, not created here); asks for a rescan and a start over only
    // when one of them changed. Folders compare as the system compares names.
    void apply_settings(const AppSettings& settings);

    // Asks for the folder to be read again and the show to start over at
    // the first slide.
    void reload();

    QString folder() const;
    // The photos found, reading the folder first when a read is pending.
    int file_count();

    // The picture for a frame of `size`; see SlideFrame. Throws
    // std::invalid_argument for a size below 1 x 1 or above the budget.
    SlideFrame frame(QSize size, const QImage& placeholder);

    // Tests stand a decoder of their own (one that waits, say) in for
    // CoverFitter::load; an empty one restores it.
    using Loader = std::function<QImage(const QString& path, QSize size)>;
    // ... and a lister of their own for scan_images.
    using Scanner = std::function<QStringList(const QString& folder)>;

private:
    // The tests' way to the cache, the loader and the slide changes.
    friend struct SlideshowAlbumTestAccess;

    // Each takes the lock.
    QImage _load(const QString& path, QSize size);  // null when unreadable
    std::size_t _cache_size() const;
    void _set_loader(Loader loader);
    void _set_scanner(Scanner scanner);

    // Each is called with `_mutex` held.
    void _rebuild_order(bool reshuffle);
    void _advance(double now);
    void _tick(double now);
    void _ask_for_scan();
    // Called and returns with `lock` held; reads the folder when a read was
    // asked for and starts over, letting go of the lock while it lists.
    void _scan_if_asked(std::unique_lock<std::mutex>& lock);
    // Called and returns with `lock` held; lets go of it while the file is
    // looked at and decoded.
    QImage _load_unlocked(std::unique_lock<std::mutex>& lock, const QString& path, QSize size);

    mutable std::mutex _mutex;
    QString _folder;
    double _interval_s = 10.0;
    std::string _mode = "sequential";
    QStringList _files;
    QStringList _order;
    int _index = 0;
    double _slide_started = 0.0;
    std::map<std::string, QImage> _cache;
    QString _prev_path;
    QString _curr_path;
    std::uint64_t _slide_serial = 0;      // counts slide changes and reloads
    std::uint64_t _cache_generation = 0;  // counts emptyings of the cache by reload

    bool _scan_asked = false;
    std::uint64_t _scan_serial = 0;  // counts the reads asked for
    double _scan_asked_at = 0.0;

    std::mutex _scan_mutex;  // held through a listing; taken before _mutex
    Scanner _scanner;
    std::mutex _decode_mutex;  // held through a decode; taken before _mutex
    CoverFitter _fitter;
    Loader _loader;
    QImage _blend;  // reused while no caller still holds the last blend
    std::mt19937 _rng;
};

// The one album of the process, created on first use.
SlideshowAlbum& shared_album();

}  // namespace lumetra
