#pragma once

#include <QLabel>
#include <QString>

namespace lumetra {

// A line of text that stands for a folder: a click opens the folder in the
// desktop's file manager, making it first when it is not there yet. The
// opening is handed to the desktop (QDesktopServices); nothing waits for it.
class FolderLabel : public QLabel {
    Q_OBJECT

public:
    explicit FolderLabel(QWidget* parent = nullptr);

    void set_folder(const QString& folder) { _folder = folder; }
    const QString& folder() const { return _folder; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _folder;
};

}  // namespace lumetra
