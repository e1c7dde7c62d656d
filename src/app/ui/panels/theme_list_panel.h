#pragma once

#include "app/ui/folder_label.h"

#include <QString>
#include <QStringList>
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

    // `user_folder` is the user's themes folder, which the folder line names
    // and opens on a click; Rescan reads all of `folders`.
    void retranslate(const QString& user_folder, const QStringList& folders);

    QListWidget* list() const { return _list; }
    QPushButton* reload_button() const { return _reload_btn; }
    QLabel* path_label() const { return _path_label; }
    QLabel* resolution_label() const { return _res_label; }
    QLabel* description_label() const { return _desc_label; }

private:
    QListWidget* _list = nullptr;
    QPushButton* _reload_btn = nullptr;
    FolderLabel* _path_label = nullptr;
    QLabel* _res_label = nullptr;
    QLabel* _desc_label = nullptr;
};

}  // namespace lumetra
