/*
 * Lets the user edit the screen's dark and dimming choices and hands them back as a
 * DisplaySettings. The constructor copies the stored values into the widgets, and from then on the
 * widgets themselves hold the choices: choices() reads them back when asked. The captions stay
 * empty until retranslate() runs, so it is needed once after construction and again after each
 * change of language.
 */
#include "app/ui/panels/screen_options_panel.h"

#include "app/core/text/i18n.h"
#include "app/ui/panels/named.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace lumetra {

using i18n::tq;

namespace {

// Turns minutes since midnight into a time of day: 1350 gives 22:30, and 1440 wraps to 00:00. The
// count must not be negative, because the remainder keeps its sign and QTime would then be
// invalid.
QTime time_of(int minutes) {
    return QTime(minutes / 60 % 24, minutes % 60);
}

// The way back from time_of: 22:30 gives 22 * 60 + 30 = 1350. The result lies in 0 to 1439, so a
// stored 1440 comes back as 0.
int minutes_of(const QTime& time) {
    return time.hour() * 60 + time.minute();
}

}  // namespace

ScreenOptionsPanel::ScreenOptionsPanel(const DisplaySettings& choices, QWidget* parent)
    : QGroupBox(parent) {
    setObjectName(QStringLiteral("display_group"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(4);

    _dark_away_cb = named(new QCheckBox(this), "dark_away_cb");
    rows->addWidget(_dark_away_cb);

    auto* dim_row = new QHBoxLayout();
    _dim_cb = named(new QCheckBox(this), "dim_cb");
    _dim_from_label = new QLabel(this);
    _dim_from_edit = named(new QTimeEdit(this), "dim_from_edit");
    _dim_to_label = new QLabel(this);
    _dim_to_edit = named(new QTimeEdit(this), "dim_to_edit");
    for (QTimeEdit* edit : {_dim_from_edit, _dim_to_edit}) {
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        // With wrapping, stepping the hour up from 23 goes on at 00, which suits a span that
        // crosses midnight.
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
    _dim_brightness_label = new QLabel(this);
    _dim_brightness_spin = named(new QSpinBox(this), "dim_brightness_spin");
    _dim_brightness_spin->setRange(0, 100);
    _dim_brightness_spin->setSingleStep(5);
    _dim_brightness_spin->setSuffix(QStringLiteral(" %"));
    brightness_row->addStretch(1);
    brightness_row->addWidget(_dim_brightness_label);
    brightness_row->addWidget(_dim_brightness_spin);
    rows->addLayout(brightness_row);

    _dark_away_cb->setChecked(choices.dark_while_away);
    _dim_cb->setChecked(choices.dim.enabled);
    _dim_from_edit->setTime(time_of(choices.dim.from_minutes));
    _dim_to_edit->setTime(time_of(choices.dim.to_minutes));
    // The spin box holds the value to the range set above: a stored 120 becomes 100, and choices()
    // then returns 100.
    _dim_brightness_spin->setValue(choices.dim.brightness);

    // Connected only after the stored values are in place, so filling the widgets does not emit
    // changed. The new values the widgets send are dropped, as changed carries none; a receiver
    // calls choices() for them.
    connect(_dark_away_cb, &QCheckBox::toggled, this, &ScreenOptionsPanel::changed);
    connect(_dim_cb, &QCheckBox::toggled, this, &ScreenOptionsPanel::changed);
    connect(_dim_from_edit, &QTimeEdit::timeChanged, this, &ScreenOptionsPanel::changed);
    connect(_dim_to_edit, &QTimeEdit::timeChanged, this, &ScreenOptionsPanel::changed);
    connect(_dim_brightness_spin, &QSpinBox::valueChanged, this, &ScreenOptionsPanel::changed);
}

void ScreenOptionsPanel::retranslate() {
    setTitle(tq("display_group"));
    _dark_away_cb->setText(tq("dark_while_away"));
    // The same rule as in set_session_news(), repeated here so that a change of language also
    // translates the tooltip. Keep the two in step.
    _dark_away_cb->setToolTip(_session_news ? QString() : tq("dark_while_away_unavailable"));
    _dim_cb->setText(tq("dim_at_night"));
    _dim_from_label->setText(tq("dim_from"));
    _dim_to_label->setText(tq("dim_to"));
    _dim_brightness_label->setText(tq("dim_brightness"));
}

void ScreenOptionsPanel::set_session_news(bool available) {
    _session_news = available;
    _dark_away_cb->setEnabled(available);
    _dark_away_cb->setToolTip(available ? QString() : tq("dark_while_away_unavailable"));
}

// Works on its own copy of base, so fields without a widget here pass through untouched. The times
// are not put in order: 22:30 to 07:00 comes back as 1350 and 420.
DisplaySettings ScreenOptionsPanel::choices(DisplaySettings base) const {
    base.dark_while_away = _dark_away_cb->isChecked();
    base.dim.enabled = _dim_cb->isChecked();
    base.dim.from_minutes = minutes_of(_dim_from_edit->time());
    base.dim.to_minutes = minutes_of(_dim_to_edit->time());
    base.dim.brightness = _dim_brightness_spin->value();
    return base;
}

}  // namespace lumetra
