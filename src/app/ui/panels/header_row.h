#pragma once

#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace lumetra {

// The row above the controls: the display mode's caption, the language
// box, Quit and About. The window connects to the buttons and the box.
class HeaderRow : public QWidget {
    Q_OBJECT

public:
    // The language box starts at `language`'s entry.
    HeaderRow(const std::string& language, QWidget* parent = nullptr);

    void retranslate();

    QComboBox* language_combo() const { return _lang_combo; }
    QPushButton* quit_button() const { return _quit_btn; }
    QPushButton* about_button() const { return _about_btn; }

private:
    QLabel* _mode_label = nullptr;
    QComboBox* _lang_combo = nullptr;
    QPushButton* _quit_btn = nullptr;
    QPushButton* _about_btn = nullptr;
};

}  // namespace lumetra
