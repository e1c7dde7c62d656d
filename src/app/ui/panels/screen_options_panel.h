#pragma once

#include "app/core/settings/display_settings.h"

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QSpinBox;
class QTimeEdit;

namespace lumetra {

// The screen's choices kept in display.json: dark while the session is
// locked or the system sleeps, and dimmed at night from one time to
// another. Every change the user makes is announced with `changed`.
class ScreenOptionsPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit ScreenOptionsPanel(const DisplaySettings& choices, QWidget* parent = nullptr);

    void retranslate();
    // Whether the system tells the program of locks and sleeps. Without
    // that news "dark while locked or asleep" cannot act: its box is
    // disabled, keeps the user's choice, and its tooltip says why.
    void set_session_news(bool available);
    // `base` with the panel's choices written into it.
    DisplaySettings choices(DisplaySettings base) const;

Q_SIGNALS:
    void changed();

private:
    QCheckBox* _dark_away_cb = nullptr;
    QCheckBox* _dim_cb = nullptr;
    QLabel* _dim_from_label = nullptr;
    QTimeEdit* _dim_from_edit = nullptr;
    QLabel* _dim_to_label = nullptr;
    QTimeEdit* _dim_to_edit = nullptr;
    QLabel* _dim_brightness_label = nullptr;
    QSpinBox* _dim_brightness_spin = nullptr;
    bool _session_news = true;
};

}  // namespace lumetra
