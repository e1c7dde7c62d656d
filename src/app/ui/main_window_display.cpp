// The screen's choices: dark while locked or asleep, and dimmed at night.
// They live in display.json, are saved at every change, and reach the
// stream through the keeper, which also resumes streaming by itself.
#include "app/ui/main_window.h"

#include "app/core/i18n.h"
#include "app/core/session_service.h"
#include "app/core/stream_keeper.h"
#include "app/core/stream_worker.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace lumetra {

using i18n::tq;

namespace {

QTime time_of(int minutes) {
    return QTime(minutes / 60 % 24, minutes % 60);
}

int minutes_of(const QTime& time) {
    return time.hour() * 60 + time.minute();
}

}  // namespace

void MainWindow::_build_display_group(QVBoxLayout* column) {
    _display_group = new QGroupBox(_left_panel);
    _display_group->setObjectName(QStringLiteral("display_group"));
    auto* rows = new QVBoxLayout(_display_group);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(4);

    _dark_away_cb = new QCheckBox(_display_group);
    _dark_away_cb->setObjectName(QStringLiteral("dark_away_cb"));
    rows->addWidget(_dark_away_cb);

    auto* dim_row = new QHBoxLayout();
    _dim_cb = new QCheckBox(_display_group);
    _dim_cb->setObjectName(QStringLiteral("dim_cb"));
    _dim_from_label = new QLabel(_display_group);
    _dim_from_edit = new QTimeEdit(_display_group);
    _dim_from_edit->setObjectName(QStringLiteral("dim_from_edit"));
    _dim_to_label = new QLabel(_display_group);
    _dim_to_edit = new QTimeEdit(_display_group);
    _dim_to_edit->setObjectName(QStringLiteral("dim_to_edit"));
    for (QTimeEdit* edit : {_dim_from_edit, _dim_to_edit}) {
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        edit->setWrapping(true);
    }
    dim_row->addWidget(_dim_cb);
    dim_row->addStretch(1);
    dim_row->addWidget(_dim_from_label);
    dim_row->addWidget(_dim_from_edit);
    dim_row->addWidget(_dim_to_label);
    dim_row->addWidget(_dim_to_edit);
    rows->addLayout(dim_row);

    auto* brightness_row = new QHBoxLayout();
    _dim_brightness_label = new QLabel(_display_group);
    _dim_brightness_spin = new QSpinBox(_display_group);
    _dim_brightness_spin->setObjectName(QStringLiteral("dim_brightness_spin"));
    _dim_brightness_spin->setRange(0, 100);
    _dim_brightness_spin->setSingleStep(5);
    _dim_brightness_spin->setSuffix(QStringLiteral(" %"));
    brightness_row->addStretch(1);
    brightness_row->addWidget(_dim_brightness_label);
    brightness_row->addWidget(_dim_brightness_spin);
    rows->addLayout(brightness_row);
    column->addWidget(_display_group);

    _dark_away_cb->setChecked(_display.dark_while_away);
    _dim_cb->setChecked(_display.dim.enabled);
    _dim_from_edit->setTime(time_of(_display.dim.from_minutes));
    _dim_to_edit->setTime(time_of(_display.dim.to_minutes));
    _dim_brightness_spin->setValue(_display.dim.brightness);

    connect(_dark_away_cb, &QCheckBox::toggled, this, &MainWindow::_on_display_choice);
    connect(_dim_cb, &QCheckBox::toggled, this, &MainWindow::_on_display_choice);
    connect(_dim_from_edit, &QTimeEdit::timeChanged, this, &MainWindow::_on_display_choice);
    connect(_dim_to_edit, &QTimeEdit::timeChanged, this, &MainWindow::_on_display_choice);
    connect(_dim_brightness_spin, &QSpinBox::valueChanged, this, &MainWindow::_on_display_choice);
}

void MainWindow::_retranslate_display_group() {
    _display_group->setTitle(tq("display_group"));
    _dark_away_cb->setText(tq("dark_while_away"));
    _dim_cb->setText(tq("dim_at_night"));
    _dim_from_label->setText(tq("dim_from"));
    _dim_to_label->setText(tq("dim_to"));
    _dim_brightness_label->setText(tq("dim_brightness"));
}

void MainWindow::_on_display_choice() {
    _guarded([this] {
        _display.dark_while_away = _dark_away_cb->isChecked();
        _display.dim.enabled = _dim_cb->isChecked();
        _display.dim.from_minutes = minutes_of(_dim_from_edit->time());
        _display.dim.to_minutes = minutes_of(_dim_to_edit->time());
        _display.dim.brightness = _dim_brightness_spin->value();
        // The stream follows at once, even when the file cannot be written.
        _keeper->set_display_settings(_display);
        if (const auto kept = _display.save()) {
            _show_status(
                tq("settings_kept_bad", {{"path", QDir::toNativeSeparators(*kept).toStdString()}}));
        }
    });
}

void MainWindow::_on_keeper_resume() {
    _resuming = true;
    start_stream();
    _resuming = false;
}

bool MainWindow::_waits_for_display() const {
    if (!_worker || !_worker->display_gone() || _worker->stop_requested()) return false;
    // A user's start that found no display says so in a box, as before;
    // the keeper still waits for the display.
    return _worker_resumed || _worker->stats().streaming_since_s > 0.0;
}

}  // namespace lumetra
