#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace lumetra {

// The style themes' panel: the list with its favourite boxes, Rescan, the
// themes folder, and the current theme's resolution and description. The
// window fills the list and connects to it and to Rescan.
class ThemeListPanel : public QWidget {
    Q_OBJECT

public:
    explicit ThemeListPanel(QWidget* parent = nullptr);

    // `folder` is the themes folder as the user's system writes paths.
    void retranslate(const QString& folder);

    QListWidget* list() const { return _list; }
    QPushButton* reload_button() const { return _reload_btn; }
    QLabel* path_label() const { return _path_label; }
    QLabel* resolution_label() const { return _res_label; }
    QLabel* description_label() const { return _desc_label; }

private:
    QListWidget* _list = nullptr;
    QPushButton* _reload_btn = nullptr;
    QLabel* _path_label = nullptr;
    QLabel* _res_label = nullptr;
    QLabel* _desc_label = nullptr;
};

}  // namespace lumetra
