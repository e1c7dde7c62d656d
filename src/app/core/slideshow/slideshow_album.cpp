#include "app/core/slideshow/slideshow.h"

#include "app/platform/clock.h"
#include "app/platform/files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace lumetra {

namespace {

constexpr std::size_t CACHE_EMPTIED_ABOVE = 8;
constexpr double INTERVAL_TOLERANCE_S = 1e-6;

// Folders are compared as the system compares names: on Windows letter
// case and separator style do not matter, elsewhere they do.
bool same_folder(const QString& a, const QString& b) {
    return platform::same_folder_name(
        std::u16string_view(reinterpret_cast<const char16_t*>(a.utf16()), a.size()),
        std::u16string_view(reinterpret_cast<const char16_t*>(b.utf16()), b.size()));
}

// The settings' folder, or the default one. Unlike resolve_folder this does
// not create the default folder: the album is told the settings in every
// display mode, and only the slideshow needs the folder to exist.
QString album_folder(const std::string& setting) {
    const QString text = QString::fromStdString(setting).trimmed();
    return text.isEmpty() ? default_photos_dir() : text;
}

// The link-resolved path, the size and the modification time in
// nanoseconds: a file rewritten on disk gets a new key. Empty when the file
// cannot be reached.
std::optional<std::string> cache_key(const QString& path, QSize size) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path resolved = fs::canonical(fs::path(path.toStdU16String()), ec);
    if (ec) return std::nullopt;
    const fs::file_time_type mtime = fs::last_write_time(resolved, ec);
    if (ec) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    return QString::fromStdU16String(resolved.u16string()).toStdString() + "|" +
           std::to_string(size.width()) + "x" + std::to_string(size.height()) + "|" +
           std::to_string(ns);
}

void check_frame_size(QSize size) {
    if (size.width() < 1 || size.height() < 1 ||
        std::int64_t{size.width()} * size.height() > PHOTO_PIXEL_BUDGET) {
        throw std::invalid_argument("frame size " + std::to_string(size.width()) + "x" +
                                    std::to_string(size.height()) + " is out of range");
    }
}

}  // namespace

SlideshowAlbum::SlideshowAlbum() : _rng(std::random_device{}()) {
    _folder = default_photos_dir();
    std::lock_guard lock(_mutex);
    _ask_for_scan();
}

void SlideshowAlbum::apply_settings(const AppSettings& settings) {
    const QString folder = album_folder(settings.slideshow_folder);
    const double interval = normalize_slideshow_interval(Value(settings.slideshow_interval_s));
    const std::string mode = normalize_slideshow_mode(Value(settings.slideshow_mode));

    std::lock_guard lock(_mutex);
    const bool changed = !same_folder(folder, _folder) ||
                         std::abs(interval - _interval_s) > INTERVAL_TOLERANCE_S || mode != _mode;
    _folder = folder;
    _interval_s = interval;
    _mode = mode;
    if (changed) _ask_for_scan();
}

void SlideshowAlbum::reload() {
    std::lock_guard lock(_mutex);
    _ask_for_scan();
}

QString SlideshowAlbum::folder() const {
    std::lock_guard lock(_mutex);
    return _folder;
}

int SlideshowAlbum::file_count() {
    std::unique_lock lock(_mutex);
    _scan_if_asked(lock);
    return static_cast<int>(_files.size());
}

SlideFrame SlideshowAlbum::frame(QSize size, const QImage& placeholder) {
    check_frame_size(size);
    std::unique_lock lock(_mutex);
    _scan_if_asked(lock);
    const double now = clock().monotonic_s();
    _tick(now);
    QString path = _curr_path;
    if (path.isEmpty()) return {placeholder, {}, false};

    // The lock is let go while a file is read: meanwhile the GUI thread may
    // push settings and another worker move on, so the state is looked at
    // afresh after each load.
    const std::uint64_t slide = _slide_serial;
    QImage current = _load_unlocked(lock, path, size);
    if (current.isNull() && _mode != "single" && _order.size() >= 2) {
        // An unreadable file is skipped for this pass; it stays in the order
        // and is tried again next time round. Skipped once only, even when
        // two workers found it unreadable at the same time.
        if (_slide_serial == slide) _advance(now);
        path = _curr_path;
        if (!path.isEmpty()) current = _load_unlocked(lock, path, size);
    }
    if (current.isNull()) return {placeholder, {}, false};

    const double elapsed = now - _slide_started;
    const QString previous_path = _prev_path;
    if (path == _curr_path && !previous_path.isEmpty() && _mode != "single" &&
        elapsed < FADE_SECONDS) {
        const QImage previous = _load_unlocked(lock, previous_path, size);
        if (!previous.isNull()) {
            const double alpha = std::clamp(elapsed / FADE_SECONDS, 0.0, 1.0);
            imaging::blend(previous, current, alpha, _blend);
            return {_blend, path, true};
        }
    }
    return {current, path, false};
}

QImage SlideshowAlbum::_load(const QString& path, QSize size) {
    check_frame_size(size);
    std::unique_lock lock(_mutex);
    return _load_unlocked(lock, path, size);
}

void SlideshowAlbum::_set_loader(Loader loader) {
    std::lock_guard decoding(_decode_mutex);
    _loader = std::move(loader);
}

std::size_t SlideshowAlbum::_cache_size() const {
    std::lock_guard lock(_mutex);
    return _cache.size();
}

void SlideshowAlbum::_set_scanner(Scanner scanner) {
    std::lock_guard scanning(_scan_mutex);
    _scanner = std::move(scanner);
}

void SlideshowAlbum::_ask_for_scan() {
    _scan_asked = true;
    ++_scan_serial;
    // The first slide's time counts from the push, as if read at once.
    _scan_asked_at = clock().monotonic_s();
}

void SlideshowAlbum::_scan_if_asked(std::unique_lock<std::mutex>& lock) {
    while (_scan_asked) {
        // One listing at a time: a second worker waits for the first and
        // then finds the read done, unless another was asked for meanwhile.
        lock.unlock();
        std::lock_guard scanning(_scan_mutex);
        lock.lock();
        if (!_scan_asked) return;
        const std::uint64_t serial = _scan_serial;
        const QString folder = _folder;
        lock.unlock();
        QStringList files = _scanner ? _scanner(folder) : scan_images(folder);
        lock.lock();
        // A push during the listing may have named another folder: read
        // again rather than show this one.
        if (serial != _scan_serial) continue;
        _scan_asked = false;
        _files = std::move(files);
        // The slide that was showing is still current here, so a shuffled
        // order does not start with it.
        _rebuild_order(true);
        _index = 0;
        _slide_started = _scan_asked_at;
        _prev_path.clear();
        _curr_path = _order.isEmpty() ? QString() : _order.first();
        ++_slide_serial;
        _cache.clear();
        ++_cache_generation;
    }
}

void SlideshowAlbum::_rebuild_order(bool reshuffle) {
    _order = _files;
    if (_mode != "shuffle" || !reshuffle || _order.size() < 2) return;
    std::shuffle(_order.begin(), _order.end(), _rng);
    if (!_curr_path.isEmpty() && _order.first() == _curr_path) _order.swapItemsAt(0, 1);
}

void SlideshowAlbum::_advance(double now) {
    if (_mode == "single" || _order.size() < 2) return;
    _prev_path = _curr_path;
    ++_index;
    if (_index >= _order.size()) {
        _index = 0;
        if (_mode == "shuffle") _rebuild_order(true);
    }
    _curr_path = _order[_index];
    _slide_started = now;
    ++_slide_serial;
}

void SlideshowAlbum::_tick(double now) {
    if (_mode == "single" || _order.isEmpty()) return;
    // At most one slide per call, and the next one's time counts from here,
    // so a stalled stream resumes with one change, not a burst.
    if (now - _slide_started >= _interval_s) _advance(now);
}

QImage SlideshowAlbum::_load_unlocked(std::unique_lock<std::mutex>& lock, const QString& path,
                                      QSize size) {
    lock.unlock();
    const std::optional<std::string> key = cache_key(path, size);
    lock.lock();
    if (!key) return {};
    if (auto it = _cache.find(*key); it != _cache.end()) return it->second;
    lock.unlock();

    // One decode at a time: two workers asking for the same new slide
    // decode it once, and two large photos never take memory together.
    std::unique_lock decoding(_decode_mutex);
    lock.lock();
    if (auto it = _cache.find(*key); it != _cache.end()) return it->second;
    const std::uint64_t generation = _cache_generation;
    lock.unlock();
    QImage picture;
    try {
        picture = _loader ? _loader(path, size) : _fitter.load(path, size);
    } catch (const std::exception&) {
        // Unreadable now; nothing is cached, so the file gets another try.
    }
    decoding.unlock();
    lock.lock();
    if (picture.isNull()) return {};
    // A reload meanwhile emptied the cache for another folder or mode; the
    // picture still serves this frame but is not kept.
    if (generation != _cache_generation) return picture;
    // Emptied whole rather than evicting one by one: the cache only has to
    // hold the slide showing and the one fading out.
    if (_cache.size() > CACHE_EMPTIED_ABOVE) _cache.clear();
    _cache.emplace(*key, picture);
    return picture;
}

SlideshowAlbum& shared_album() {
    // Never destroyed: a worker that outlived shutdown may still ask it for
    // a frame, and its pictures must not be freed after Qt's own statics.
    static SlideshowAlbum* album = new SlideshowAlbum;
    return *album;
}

}  // namespace lumetra
