#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lumetra {

class VirtualDisplay;

// A small window that shows what the virtual display shows, for people
// trying the program without the hardware. The window is the screen's size
// divided by a whole factor, so that each picture the display receives is
// reduced once, by averaging blocks of pixels straight into the backing
// store's format, and painted as it is. The window follows the display at
// most REFRESH_MS apart, however fast frames arrive, and does nothing while
// it is hidden or minimized. It never holds on to the display's own buffers
// beyond one reduction. A picture that says which rows it drew since the
// picture shown now (imaging::changed_rows) has only the blocks of those
// rows reduced again.
//
// Threads: the display's content listener runs on the sending thread and
// only queues a refresh; everything else runs on the GUI thread.
class VirtualDisplayWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* TITLE = "Lumetra virtual display";
    // The longer side of the shown picture at most: the screen is divided
    // by the smallest whole factor that fits it in, up to MAX_FACTOR.
    static constexpr int MAX_SIDE = 440;
    static constexpr int REFRESH_MS = 50;
    // The largest factor; the block sums must fit sixteen bits.
    static constexpr int MAX_FACTOR = 16;

    // The whole factor a screen of this size is shown divided by.
    static int factor_for(int width, int height);

    // `display` must outlive the window.
    explicit VirtualDisplayWindow(VirtualDisplay& display, QWidget* parent = nullptr);
    ~VirtualDisplayWindow() override;

    // Whether this process has a screen to show a window on: not under the
    // offscreen or minimal platforms.
    static bool display_server_present();

    // The picture shown now, at the window's size; null before the first.
    QImage shown() const { return _shown; }
    // Pictures scaled so far: one per refresh while the window is seen.
    long long scaled_count() const { return _scaled; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _refresh();
    void _queue_refresh();
    // Whether the window can be seen: shown and not minimized.
    void _update_seen();

    VirtualDisplay& _display;
    const int _factor;
    // Scratch of the reduction, kept from frame to frame.
    std::vector<std::uint16_t> _row_sums;
    // The display's picture reduced, in the backing store's format.
    QImage _shown;
    // The serial number the picture shown says it has, 0 when none; and
    // scratch for the rows to reduce again.
    long long _shown_serial = 0;
    std::vector<bool> _changed_rows;
    long long _scaled = 0;
    // When the last refresh ran, on the program's clock; negative before.
    double _last_refresh_s = -1.0;
    bool _timer_queued = false;
    // Read by the sending thread: while the window is not seen, a new
    // picture queues nothing.
    std::atomic<bool> _seen{false};
    // Set from the sending thread while a refresh is queued, so that a
    // burst of frames queues one refresh, not one per frame.
    std::atomic<bool> _pending{false};
};

}  // namespace lumetra
