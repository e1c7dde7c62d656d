#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;

namespace lumetra {

// The picture beside the window's left column: shows one pixmap scaled to
// the pane inside its border, always rescaled from the full-size source so
// that repeated resizes never blur it. The window decides the pane's size
// from `aspect`: the shape of the picture shown, or, before there is one,
// the shape set with `set_aspect` (the frame a theme is expected to draw).
class PreviewPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int BORDER = 1;

    explicit PreviewPane(QWidget* parent = nullptr);

    void set_aspect(int width, int height);
    void set_source(const QPixmap& pixmap);
    // Drops the picture and shows `placeholder` instead.
    void clear_image(const QString& placeholder = {});
    bool has_image() const;

    int aspect_w() const { return _aspect_w; }
    int aspect_h() const { return _aspect_h; }
    // The shape the pane should have: the shown picture's, else the set one.
    std::pair<int, int> aspect() const;

    QLabel* label = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _paint();

    std::optional<QPixmap> _source;
    int _aspect_w = 9;
    int _aspect_h = 16;
};

}  // namespace lumetra
