#pragma once

// A simulated USB screen behind the SDK interface, so that streaming works,
// can be watched and can be measured without the hardware. It has one
// display of a chosen size that reports JPEG support, announces itself
// shortly after start in state RUNNING, and keeps each picture it receives
// as its content. It never compresses: the JPEG flag is only recorded.

#include "app/core/device/device_sdk.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lumetra {

class PngEncoder;

class VirtualDisplay final : public DeviceSdk {
public:
    static constexpr int DEFAULT_WIDTH = 480;
    static constexpr int DEFAULT_HEIGHT = 480;
    static constexpr DeviceHandle HANDLE = 1;
    // A real display is announced a moment after the SDK starts, on the
    // SDK's own thread; the simulation does the same.
    static constexpr double ATTACH_DELAY_S = 0.05;
    // The saved copy on disk is refreshed at most this often.
    static constexpr double SAVE_INTERVAL_S = 1.0;
    static constexpr const char* STATE_LABEL = "RUNNING";
    static constexpr const char* LATEST_FILE = "latest.png";
    static constexpr const char* FRAMES_FILE = "frames.txt";

    // With `save_dir`, the current content goes to save_dir/latest.png and
    // the number of pictures received to save_dir/frames.txt, at most once
    // per SAVE_INTERVAL_S and once more when the SDK stops. Sizes below 1
    // throw std::invalid_argument.
    explicit VirtualDisplay(int width = DEFAULT_WIDTH, int height = DEFAULT_HEIGHT,
                            QString save_dir = {});
    ~VirtualDisplay() override;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    void load_sdk(const std::string& dll) override;
    void register_callbacks(AttachCallback on_attach, DetachCallback on_detach) override;
    void start(int loglevel) override;
    void enable_sdk_screen_processor(bool enable) override;
    void stop() override;
    std::vector<DeviceListItem> get_device_list() override;
    DeviceInfo get_device_info(DeviceHandle handle) override;
    bool check_device_screen_capability(DeviceHandle handle) override;
    void set_video_param(DeviceHandle handle, const Resolution& reso) override;
    Picture convert_image(const QImage& image) override;
    void send_picture(DeviceHandle handle, int width, int height, const NativeRef& data,
                      bool encode_jpeg) override;

    int width() const { return _width; }
    int height() const { return _height; }
    const QString& save_dir() const { return _save_dir; }

    // The last picture (RGB888), null before the first. It may share the
    // sender's frame buffer; callers that keep it for long should use
    // copy_content instead, so that the sender can reuse its buffers.
    QImage content() const;
    // Copies the content into `into`, reusing its buffer when it fits.
    // False while there is no content.
    bool copy_content(QImage& into) const;
    long long frames_received() const;
    bool last_encode_jpeg() const;

    // Returns once every save already due is on disk; false if the last
    // write failed. True at once without a save folder.
    bool wait_for_saves();

    // Called on the sending thread after each new picture; it must return
    // quickly and not call back into the display. Replacing or clearing it
    // waits for a call in progress, so the old listener's owner may go
    // away afterwards.
    void set_content_listener(std::function<void()> listener);

private:
    DeviceInfo _info() const;
    void _require_started(const char* operation) const;
    void _attach_later();
    void _request_save_locked();
    // Writes the current state now and waits for it.
    bool _flush_saves();
    void _saver_loop();
    // Writes frames.txt and, once there is a picture, latest.png from the
    // picture last taken by _png.
    bool _write(long long frames);
    void _stop_saver();

    const int _width;
    const int _height;
    const QString _save_dir;

    mutable std::mutex _mutex;  // guards everything below it
    std::condition_variable _cv;
    bool _loaded = false;
    bool _started = false;
    bool _stopping = false;
    AttachCallback _on_attach;
    DetachCallback _on_detach;
    std::thread _attach_thread;

    QImage _content;
    // A converted picture's buffer that only the display held; the next
    // conversion writes into it.
    QImage _spare;
    long long _frames = 0;
    bool _last_jpeg = false;

    // Saving to disk runs on a thread of its own so that encoding a PNG
    // never holds up a frame.
    std::thread _saver;
    std::condition_variable _saver_cv;
    bool _save_requested = false;
    bool _saver_quit = false;
    bool _save_failed = false;
    long long _saves_requested = 0;
    long long _saves_done = 0;
    long long _frames_saved = 0;
    double _last_save_s = 0.0;
    // The saver's own, kept between saves: the encoder, which takes the
    // picture under the lock, and the file's bytes.
    std::unique_ptr<PngEncoder> _png;
    QByteArray _png_file;

    std::mutex _listener_mutex;
    std::function<void()> _listener;
};

}  // namespace lumetra
