/*
 * Stands in for the device SDK in memory: starting it launches a short-lived thread that announces
 * one fixed handle, and later calls test the started flag and that handle before they answer. A
 * picture goes through convert_image, which yields RGB888 pixels, to send_picture, which makes it
 * the content and counts it. When a save is due, a separate saver thread writes the content out as
 * PNG. One mutex guards the state these threads share, and the callbacks run outside it. Loading
 * must come before starting, and starting before sending; the saver outlives a stop and ends with
 * the object.
 */
#include "app/core/device/virtual_display.h"

#include "app/core/imaging/png_encoder.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"

#include <QByteArray>
#include <QDir>
#include <QSaveFile>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lumetra {

namespace {

// Copies `src` (any format) into `dst` as RGB888 of the same size; `dst`
// must already have that size and format. A screen has no alpha: an RGBA
// picture shows its colour channels as they are.
void copy_as_rgb(const QImage& src, QImage& dst) {
    const int w = src.width();
    const int h = src.height();
    if (src.format() == QImage::Format_RGB888) {
        const auto row = static_cast<std::size_t>(w) * 3;
        // With equal strides one memcpy moves everything, row padding included. Otherwise only the
        // pixel bytes of each row are copied: at width 481 that is 1443 bytes, while a row that Qt
        // allocated takes 1444.
        if (src.bytesPerLine() == dst.bytesPerLine()) {
            std::memcpy(dst.bits(), src.constBits(), static_cast<std::size_t>(src.sizeInBytes()));
        } else {
            for (int y = 0; y < h; ++y) std::memcpy(dst.scanLine(y), src.constScanLine(y), row);
        }
        return;
    }
    if (src.format() == QImage::Format_RGBA8888) {
        for (int y = 0; y < h; ++y) {
            const uchar* s = src.constScanLine(y);
            uchar* d = dst.scanLine(y);
            for (int x = 0; x < w; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
        return;
    }
    copy_as_rgb(src.convertToFormat(QImage::Format_RGB888), dst);
}

// QSaveFile writes to a temporary file and replaces the target in commit, so a reader never meets
// a half-written file and a failure leaves the previous one in place.
bool write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height, QString save_dir)
    : _width(width),
      _height(height),
      _save_dir(std::move(save_dir)),
      _png(std::make_unique<PngEncoder>()) {
    if (width < 1 || height < 1)
        throw std::invalid_argument("virtual display needs a positive size");
}

// stop comes first because it may ask for a last save. In the reverse order that save would start
// a new saver thread, and destroying a std::thread that is still joinable terminates the program.
VirtualDisplay::~VirtualDisplay() {
    stop();
    _stop_saver();
}

void VirtualDisplay::load_sdk(const std::string&) {
    std::lock_guard lock(_mutex);
    _loaded = true;
}

void VirtualDisplay::register_callbacks(AttachCallback on_attach, DetachCallback on_detach) {
    std::lock_guard lock(_mutex);
    _on_attach = std::move(on_attach);
    _on_detach = std::move(on_detach);
}

void VirtualDisplay::start(int) {
    std::lock_guard lock(_mutex);
    if (!_loaded)
        throw TarrowError(RetCode::WRONG_SDK_STATE, "virtual display: load_sdk was not called");
    if (_started) return;
    _started = true;
    // Cleared so that a start after a stop announces again; left set, the new thread would return
    // at once.
    _stopping = false;
    _attach_thread = std::thread([this] { _attach_later(); });
}

// Sleeps on _cv, so that stop can cut the delay short. The callback is read after the delay, so
// one registered in the meantime still counts. It must not call stop, which would join the very
// thread it runs on.
void VirtualDisplay::_attach_later() {
    AttachCallback announce;
    {
        std::unique_lock lock(_mutex);
        const auto delay = std::chrono::duration<double>(ATTACH_DELAY_S);
        if (_cv.wait_for(lock, delay, [this] { return _stopping; })) return;
        announce = _on_attach;
    }
    // Outside the lock: the callback takes the device service's own lock.
    if (announce) announce(HANDLE, {Resolution{_width, _height, nullptr}});
}

void VirtualDisplay::enable_sdk_screen_processor(bool) {
    _require_started("enable_sdk_screen_processor");
}

void VirtualDisplay::stop() {
    std::thread announcer;
    bool unsaved = false;
    {
        std::lock_guard lock(_mutex);
        if (!_started) return;
        _started = false;
        _stopping = true;
        // Moved out here and joined after the lock is released: the announcer needs _mutex to
        // leave its wait, so joining under the lock would deadlock.
        announcer = std::move(_attach_thread);
        // With 10 pictures received and 7 at the last save, one more save is due. If none arrived,
        // 0 equals 0 and no file is written.
        unsaved = !_save_dir.isEmpty() && _frames != _frames_saved;
    }
    _cv.notify_all();
    // Once joined, no announcement can arrive any more.
    if (announcer.joinable()) announcer.join();
    // The file on disk ends as the last picture, whatever the rate limit
    // held back.
    if (unsaved) _flush_saves();
}

void VirtualDisplay::_require_started(const char* operation) const {
    std::lock_guard lock(_mutex);
    if (!_started) {
        throw TarrowError(RetCode::WRONG_SDK_STATE,
                          std::string("virtual display: ") + operation + " before start");
    }
}

// Reads nothing but constant members, so it needs no lock.
DeviceInfo VirtualDisplay::_info() const {
    const Resolution reso{_width, _height, nullptr};
    return DeviceInfo{DeviceState::RUNNING, STATE_LABEL, {reso}, reso, true};
}

// Answers as soon as start has run, even during the delay before the announcement.
std::vector<DeviceListItem> VirtualDisplay::get_device_list() {
    _require_started("get_device_list");
    return {DeviceListItem{HANDLE}};
}

DeviceInfo VirtualDisplay::get_device_info(DeviceHandle handle) {
    _require_started("get_device_info");
    if (handle != HANDLE) throw TarrowError(RetCode::NO_DEVICE, "virtual display: no such device");
    return _info();
}

bool VirtualDisplay::check_device_screen_capability(DeviceHandle handle) {
    // Called for its checks alone: it throws before start or for a foreign handle.
    get_device_info(handle);
    return true;
}

void VirtualDisplay::set_video_param(DeviceHandle handle, const Resolution& reso) {
    get_device_info(handle);
    if (reso.width != _width || reso.height != _height) {
        throw TarrowError(RetCode::INVALID_PARAMETER, "virtual display: unsupported resolution");
    }
}

Picture VirtualDisplay::convert_image(const QImage& image) {
    if (image.isNull())
        throw TarrowError(RetCode::INVALID_PARAMETER, "virtual display: empty image");
    if (image.format() == QImage::Format_RGB888) {
        // Already the screen's pixel format: the picture shares the frame.
        return Picture{image.width(), image.height(), std::make_shared<const QImage>(image)};
    }
    QImage buffer;
    {
        // Swapping the spare out under the lock gives it to one conversion only; another running
        // at the same time finds a null image and allocates. The pixels are then copied without
        // the lock.
        std::lock_guard lock(_mutex);
        buffer.swap(_spare);
    }
    // A buffer that someone still shares is replaced, since writing to it would make Qt copy the
    // old pixels first. A null spare also fails this test.
    if (buffer.size() != image.size() || buffer.format() != QImage::Format_RGB888 ||
        !buffer.isDetached()) {
        buffer = QImage(image.size(), QImage::Format_RGB888);
        if (buffer.isNull()) throw std::runtime_error("virtual display: out of memory");
    }
    copy_as_rgb(image, buffer);
    return Picture{buffer.width(), buffer.height(),
                   std::make_shared<const QImage>(std::move(buffer))};
}

void VirtualDisplay::send_picture(DeviceHandle handle, int width, int height, const NativeRef& data,
                                  bool encode_jpeg) {
    // The cast is unchecked, so data must be what convert_image returned.
    const auto picture = std::static_pointer_cast<const QImage>(data);
    {
        std::lock_guard lock(_mutex);
        if (!_started) throw TarrowError(RetCode::WRONG_SDK_STATE, "virtual display: not started");
        if (handle != HANDLE)
            throw TarrowError(RetCode::NO_DEVICE, "virtual display: no such device");
        // All checks come before the first change, so a refused picture leaves content and count
        // as they were.
        if (!picture || picture->width() != width || picture->height() != height ||
            width != _width || height != _height) {
            throw TarrowError(RetCode::INVALID_PARAMETER,
                              "virtual display: picture does not match the " +
                                  std::to_string(_width) + "x" + std::to_string(_height) +
                                  " screen");
        }
        // The content shares the picture's buffer. The old content is let
        // go at once, so that the sender can reuse a buffer it shared; one
        // that only the display held (a converted picture) becomes the
        // spare that the next conversion writes into.
        QImage old = std::move(_content);
        _content = *picture;
        // For converted pictures A, B and C, sending B frees A's buffer if the sender has dropped
        // A, and converting C then writes into it, so two buffers take turns.
        if (!old.isNull() && old.isDetached()) _spare = std::move(old);
        ++_frames;
        _last_jpeg = encode_jpeg;
        // The first picture is saved at once. With sends at 0, 0.4, 1.1 and 1.5 s, those at 0 and
        // 1.1 request a save; the last waits for a later send or for stop.
        if (!_save_dir.isEmpty() &&
            (_saves_requested == 0 || clock().monotonic_s() - _last_save_s >= SAVE_INTERVAL_S)) {
            _request_save_locked();
        }
    }
    std::lock_guard listening(_listener_mutex);
    if (_listener) _listener();
}

QImage VirtualDisplay::content() const {
    std::lock_guard lock(_mutex);
    return _content;
}

bool VirtualDisplay::copy_content(QImage& into) const {
    std::lock_guard lock(_mutex);
    if (_content.isNull()) return false;
    if (into.size() != _content.size() || into.format() != _content.format() ||
        !into.isDetached()) {
        // A failed allocation leaves `into` null and is reported like missing content.
        into = QImage(_content.size(), _content.format());
        if (into.isNull()) return false;
    }
    copy_as_rgb(_content, into);
    return true;
}

long long VirtualDisplay::frames_received() const {
    std::lock_guard lock(_mutex);
    return _frames;
}

bool VirtualDisplay::last_encode_jpeg() const {
    std::lock_guard lock(_mutex);
    return _last_jpeg;
}

void VirtualDisplay::set_content_listener(std::function<void()> listener) {
    std::lock_guard listening(_listener_mutex);
    _listener = std::move(listener);
}

// The caller holds _mutex. The counter serves as a ticket that waiters compare with _saves_done.
// The thread starts with the first request, so a display that saves nothing never has one.
void VirtualDisplay::_request_save_locked() {
    _save_requested = true;
    ++_saves_requested;
    _last_save_s = clock().monotonic_s();
    if (!_saver.joinable()) {
        _saver_quit = false;
        _saver = std::thread([this] {
            platform::name_this_thread("lumetra::VDSaver");
            _saver_loop();
        });
    }
    _saver_cv.notify_one();
}

// Skips the rate limit. It takes _mutex itself, so the caller must not hold it.
bool VirtualDisplay::_flush_saves() {
    std::unique_lock lock(_mutex);
    if (_save_dir.isEmpty()) return true;
    _request_save_locked();
    const long long target = _saves_requested;
    _cv.wait(lock, [&] { return _saves_done >= target; });
    return !_save_failed;
}

bool VirtualDisplay::wait_for_saves() {
    std::unique_lock lock(_mutex);
    const long long target = _saves_requested;
    _cv.wait(lock, [&] { return _saves_done >= target; });
    return !_save_failed;
}

void VirtualDisplay::_saver_loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _saver_cv.wait(lock, [this] { return _save_requested || _saver_quit; });
        // A pending request wins over quitting, so a save already asked for is still written.
        if (!_save_requested) break;
        _save_requested = false;
        // Requests 4 and 5 arriving during write 3 merge into one pass with target 5, which
        // releases both waiters. The count is read under the same lock as the content, so the two
        // files agree.
        const long long target = _saves_requested;
        const long long frames = _frames;
        // The encoder shares the content until it has encoded it: a sender
        // that draws into that buffer meanwhile gets a buffer of its own.
        _png->take(_content);
        lock.unlock();
        const bool ok = _write(frames);
        lock.lock();
        _save_failed = !ok;
        _frames_saved = frames;
        _saves_done = target;
        // The announcer and threads waiting for a save share _cv, so waking just one could pick
        // the wrong one.
        _cv.notify_all();
    }
}

bool VirtualDisplay::_write(long long frames) {
    const QDir dir(_save_dir);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "virtual display: cannot create %s\n", qUtf8Printable(_save_dir));
        return false;
    }
    bool ok = true;
    if (_png->has_picture()) {
        ok = _png->encode(_png_file) &&
             write_file(dir.filePath(QString::fromLatin1(LATEST_FILE)), _png_file);
    }
    // `ok` stands last so that the count is written even when the PNG failed.
    ok = write_file(dir.filePath(QString::fromLatin1(FRAMES_FILE)),
                    QByteArray::number(frames) + '\n') &&
         ok;
    if (!ok)
        std::fprintf(stderr, "virtual display: cannot write to %s\n", qUtf8Printable(_save_dir));
    return ok;
}

void VirtualDisplay::_stop_saver() {
    std::thread saver;
    {
        std::lock_guard lock(_mutex);
        _saver_quit = true;
        // Joined outside the lock, because the saver needs _mutex to finish its pass.
        saver = std::move(_saver);
    }
    _saver_cv.notify_all();
    if (saver.joinable()) saver.join();
}

}  // namespace lumetra
