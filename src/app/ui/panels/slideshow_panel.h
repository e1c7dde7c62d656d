#pragma once

#include <QGroupBox>

#include <string>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumetra {

// The photo slideshow's panel: the photos folder with Browse and Reset, the
// interval and the play mode, and the resolution line. The window connects
// to its widgets and keeps the settings.
class SlideshowPanel : public QGroupBox {
    Q_OBJECT

public:
    // The interval box starts at `interval_s`.
    SlideshowPanel(double interval_s, QWidget* parent = nullptr);

    void retranslate();
    // Fills the play mode box in the current language with `mode` chosen,
    // without reporting a change.
    void fill_play_modes(const std::string& mode);

    QLineEdit* folder_edit() const { return _slideshow_folder_edit; }
    QPushButton* browse_button() const { return _slideshow_browse_btn; }
    QPushButton* reset_button() const { return _slideshow_reset_btn; }
    QDoubleSpinBox* interval_spin() const { return _slideshow_interval_spin; }
    QComboBox* mode_combo() const { return _slideshow_mode_combo; }
    QLabel* resolution_label() const { return _slideshow_res_label; }

private:
    QLabel* _slideshow_folder_label = nullptr;
    QLineEdit* _slideshow_folder_edit = nullptr;
    QPushButton* _slideshow_browse_btn = nullptr;
    QPushButton* _slideshow_reset_btn = nullptr;
    QLabel* _slideshow_interval_label = nullptr;
    QDoubleSpinBox* _slideshow_interval_spin = nullptr;
    QLabel* _slideshow_mode_label = nullptr;
    QComboBox* _slideshow_mode_combo = nullptr;
    QLabel* _slideshow_res_label = nullptr;
};

}  // namespace lumetra
