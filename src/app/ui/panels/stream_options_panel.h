#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace lumetra {

class StatusLine;
struct AppSettings;

// The streaming options and controls: the data-source line, the start with
// the system / start streaming / live preview boxes, the mounting's four
// angles, Start and Stop, and the status line. The window connects to the
// widgets; the angle buttons are in `orientation_group` by their degrees.
class StreamOptionsPanel : public QWidget {
    Q_OBJECT

public:
    // The boxes and the angle start as `settings` has them.
    explicit StreamOptionsPanel(const AppSettings& settings, QWidget* parent = nullptr);

    void retranslate();

    QLabel* source_label() const { return _source_label; }
    QCheckBox* autostart_box() const { return _autostart_cb; }
    QCheckBox* autorun_box() const { return _autorun_cb; }
    QCheckBox* live_preview_box() const { return _live_preview_cb; }
    QButtonGroup* orientation_group() const { return _orient_group; }
    QPushButton* start_button() const { return _start_btn; }
    QPushButton* stop_button() const { return _stop_btn; }
    StatusLine* status_line() const { return _status_label; }

private:
    QLabel* _source_label = nullptr;
    QCheckBox* _autostart_cb = nullptr;
    QCheckBox* _autorun_cb = nullptr;
    QCheckBox* _live_preview_cb = nullptr;
    QLabel* _orient_label = nullptr;
    QButtonGroup* _orient_group = nullptr;
    QPushButton* _start_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    StatusLine* _status_label = nullptr;
};

}  // namespace lumetra
