#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

class QLabel;

namespace lumetra {

// The picture beside the window's left column: shows one picture scaled to
// the pane inside its border, always rescaled from the full-size source so
// that repeated resizes never blur it. The window decides the pane's size
// from `aspect`: the shape of the picture shown, or, before there is one,
// the shape set with `set_aspect` (the frame a theme is expected to draw).
//
// The source is kept as it arrived, sharing the sender's pixels; only the
// scaled picture becomes a pixmap. While the pane cannot be seen (its
// window hidden, as in the tray, or minimized) no pixmap is kept, and a
// picture that arrives then is kept reduced to fit the pane (a window in
// the tray for months would otherwise hold a whole frame of the stream's,
// which the stream then draws around in a buffer of its own); the pane
// shows it once it is seen again. Its shape stays the full picture's.
class PreviewPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int BORDER = 1;

    explicit PreviewPane(QWidget* parent = nullptr);

    void set_aspect(int width, int height);
    // Shows `image`. RGB888 and RGBA8888 images are kept as they are (the
    // frame path sends RGB888); other formats are converted first. Throws
    // std::invalid_argument for a null image, std::runtime_error for one
    // that cannot be converted.
    void set_source(const QImage& image);
    // Drops the picture and shows `placeholder` instead.
    void clear_image(const QString& placeholder = {});
    bool has_image() const;
    // Whether the picture was kept reduced because it came while the pane
    // could not be seen: a newer one at full size would look better.
    bool reduced() const { return _reduced; }
    // The latest picture, at its full size unless it came while the pane
    // could not be seen; null without one.
    const QImage& source() const { return _source; }
    // Pictures scaled for the label so far: one for each new picture or
    // size while the pane is seen, none while it is not (a picture kept
    // reduced then is not counted).
    long long scaled_count() const { return _scaled; }

    int aspect_w() const { return _aspect_w; }
    int aspect_h() const { return _aspect_h; }
    // The shape the pane should have: the shown picture's, else the set one.
    std::pair<int, int> aspect() const;

    QLabel* label = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Follows its window's state: a window restored from minimized may have
    // shown its children while it still counted as minimized.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shown, and its window not minimized.
    bool _seen() const;
    // The size `picture` takes inside the border, keeping its shape.
    QSize _fit(QSize picture) const;
    // `picture` scaled to that size; throws when memory runs out.
    QImage _fitted(const QImage& picture) const;
    void _paint();

    QImage _source;
    // The size of the picture as it arrived.
    QSize _shape;
    bool _reduced = false;
    // The window whose state changes the pane follows.
    QPointer<QWidget> _watched;
    // The label does not show the current source at the current size.
    bool _stale = false;
    long long _scaled = 0;
    int _aspect_w = 9;
    int _aspect_h = 16;
};

}  // namespace lumetra
