#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <atomic>

class QLabel;

namespace lumetra {

class VirtualDisplay;

// A small window that shows what the virtual display shows, for people
// trying the program without the hardware. It follows the display at most
// REFRESH_MS apart, however fast frames arrive, and never holds on to the
// display's own buffers.
class VirtualDisplayWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* TITLE = "Lumetra virtual display";
    // The longer side of the shown picture; screens are scaled to fit.
    static constexpr int MAX_SIDE = 360;
    static constexpr int REFRESH_MS = 50;

    // `display` must outlive the window.
    explicit VirtualDisplayWindow(VirtualDisplay& display, QWidget* parent = nullptr);
    ~VirtualDisplayWindow() override;

    // Whether this process has a screen to show a window on: not under the
    // offscreen or minimal platforms.
    static bool display_server_present();

    // The picture shown now, at the window's scale; null before the first.
    QImage shown() const { return _shown; }

private:
    void _refresh();

    VirtualDisplay& _display;
    QLabel* _label;
    QImage _copy;
    QImage _shown;
    QElapsedTimer _since_refresh;
    // Set from the sending thread while a refresh is queued, so that a
    // burst of frames queues one refresh, not one per frame.
    std::atomic<bool> _pending{false};
};

}  // namespace lumetra
