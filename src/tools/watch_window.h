#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace lumetra::tools {

class WatchRenderer;

// A small window with the watched theme's frame as the device gets it,
// scaled to fit with its shape kept. The title names the theme and says
// whether the last frame drew without error; a theme that has stopped
// responding is said so in the title and over the frame. Nothing here waits
// on the theme: the renderer draws on a thread of its own.
class WatchWindow : public QWidget {
    Q_OBJECT

public:
    // The window takes at most this share of the screen's free height (and
    // a little more of its width), so that a 720 x 1280 frame fits a
    // laptop's screen with room to spare; small frames are not enlarged.
    static constexpr double MAX_HEIGHT_SHARE = 0.6;
    static constexpr double MAX_WIDTH_SHARE = 0.8;

    explicit WatchWindow(WatchRenderer& renderer, QWidget* parent = nullptr);

    // The window's size for a frame of `frame` pixels on a screen with
    // `available` free pixels.
    static QSize fitted_size(QSize frame, QSize available);

    // What the title says after the theme's id: "loading", "ok",
    // "error: ...", or "not responding ...".
    QString state_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _update_title();

    WatchRenderer& _renderer;
};

}  // namespace lumetra::tools
