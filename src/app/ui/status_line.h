#pragma once

#include <QLabel>
#include <QStringList>

namespace lumetra {

// A status line that breaks only between phrases. Status texts string
// phrases together with " · " or "; " ("Streaming · frames=30 · 9.9 fps ·
// theme 720×1280 · 270°"); plain word wrap would split a phrase, and in
// Chinese it may split between any two characters. Here the phrases are
// packed into as few lines as the width allows, each kept whole; a phrase
// wider than a line on its own is elided, and the tooltip then shows the
// whole text. text() stays the text as it was set.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The lines that `text()` is drawn as at `width` pixels of content.
    QStringList lines_for(int width) const;
    // True when some phrase does not fit a line of `width` and is elided.
    bool elides_at(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The phrases packed into lines, before eliding.
    QStringList _packed(int width) const;
    int _content_width(int width) const;
};

}  // namespace lumetra
