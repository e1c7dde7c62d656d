#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace lumetra {

// The picture beside the window's left column: shows one pixmap scaled to
// the pane, always rescaled from the full-size source so that repeated
// resizes never blur it. The window decides the pane's size; the stored
// aspect is only what the window falls back to when no theme is current.
class PreviewPane : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);

    void set_aspect(int width, int height);
    void set_source(const QPixmap& pixmap);
    // Drops the picture and shows `placeholder` instead.
    void clear_image(const QString& placeholder = {});
    bool has_image() const;

    int aspect_w() const { return _aspect_w; }
    int aspect_h() const { return _aspect_h; }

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
