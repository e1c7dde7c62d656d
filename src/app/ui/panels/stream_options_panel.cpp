/*
 * Builds the streaming controls from the stored settings and gives them their texts. The
 * constructor sets the states of the boxes and the angle, and retranslate() must follow to fill in
 * the captions. Each angle's radio button is registered in the group under the angle itself, and
 * that id links the stored setting, the button and its translation key. The source and status
 * lines get no text here.
 */
#include "app/ui/panels/stream_options_panel.h"

#include "app/core/orientation.h"
#include "app/core/settings/settings.h"
#include "app/core/text/i18n.h"
#include "app/platform/autostart.h"
#include "app/platform/os.h"
#include "app/ui/panels/named.h"
#include "app/ui/status_line.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string>

namespace lumetra {

using i18n::tq;

StreamOptionsPanel::StreamOptionsPanel(const AppSettings& settings, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("stream_options"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    _source_label = named(new QLabel(this), "source_label");
    column->addWidget(_source_label);

    auto* options = new QHBoxLayout();
    _autostart_cb = named(new QCheckBox(this), "autostart_cb");
    _autorun_cb = named(new QCheckBox(this), "autorun_cb");
    _live_preview_cb = named(new QCheckBox(this), "live_preview_cb");
    // Where the system has no way to start programs at login, the box says
    // so instead of promising it.
    _autostart_cb->setChecked(settings.autostart && Autostart::supported());
    // Without support the box is unchecked even when settings.autostart is true, so its state
    // there does not tell what is stored.
    _autostart_cb->setEnabled(Autostart::supported());
    _autorun_cb->setChecked(settings.auto_run);
    _live_preview_cb->setChecked(settings.live_preview);
    options->addWidget(_autostart_cb);
    options->addWidget(_autorun_cb);
    options->addWidget(_live_preview_cb);
    options->addStretch(1);
    column->addLayout(options);

    auto* orientation = new QHBoxLayout();
    _orient_label = named(new QLabel(this), "orient_label");
    orientation->addWidget(_orient_label);
    // The group is no widget and takes no place in the layout; it only ties the radio buttons
    // together, so each of them is added to both.
    _orient_group = named(new QButtonGroup(this), "orient_group");
    _orient_group->setExclusive(true);
    for (const int angle : ORIENTATIONS) {
        auto* radio = new QRadioButton(this);
        radio->setObjectName(QStringLiteral("orient_radio_%1").arg(angle));
        // The angle serves as the button's id, so button(angle) finds the button and id(button)
        // gives the angle back.
        _orient_group->addButton(radio, angle);
        orientation->addWidget(radio);
    }
    orientation->addStretch(1);
    column->addLayout(orientation);
    // Has to follow the loop that adds the buttons. The normalized angle must be one of
    // ORIENTATIONS, because button() returns null for an id that no button has.
    _orient_group->button(normalize_orientation(settings.orientation))->setChecked(true);

    auto* buttons = new QHBoxLayout();
    _start_btn = named(new QPushButton(this), "start_btn");
    _stop_btn = named(new QPushButton(this), "stop_btn");
    // Stop starts out disabled, and nothing in this class enables it: that is done through
    // stop_button().
    _stop_btn->setEnabled(false);
    buttons->addWidget(_start_btn);
    buttons->addWidget(_stop_btn);
    column->addLayout(buttons);

    _status_label = named(new StatusLine(this), "status_label");
    column->addWidget(_status_label);
}

void StreamOptionsPanel::retranslate() {
    // Only the caption depends on the platform; whether the box can be used depends on
    // Autostart::supported().
    _autostart_cb->setText(tq(platform::running_on_windows() ? "autostart" : "autostart_login"));
    _autostart_cb->setToolTip(Autostart::supported() ? QString() : tq("autostart_unavailable"));
    _autorun_cb->setText(tq("auto_run"));
    _live_preview_cb->setText(tq("live_preview"));
    _live_preview_cb->setToolTip(tq("live_preview_tip"));
    _orient_label->setText(tq("orientation"));
    _orient_label->setToolTip(tq("orientation_tip"));
    for (QAbstractButton* radio : _orient_group->buttons()) {
        // The key is made from the id: the button for 90 asks for "orient_90". An angle added to
        // ORIENTATIONS therefore needs a translation under its own key.
        radio->setText(tq("orient_" + std::to_string(_orient_group->id(radio))));
        radio->setToolTip(tq("orientation_tip"));
    }
    _start_btn->setText(tq("start"));
    _stop_btn->setText(tq("stop"));
}

}  // namespace lumetra
