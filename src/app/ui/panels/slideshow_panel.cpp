/*
 * Lays out the slideshow's controls and fills the ones whose content is known here. Building takes
 * three calls: the constructor makes the widgets and sets the interval, retranslate() gives them
 * their captions, and fill_play_modes() fills the mode box. A change of language needs the last
 * two again. The folder's path and the resolution text are set from outside through the accessors.
 */
#include "app/ui/panels/slideshow_panel.h"

#include "app/core/text/i18n.h"
#include "app/ui/panels/named.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>

namespace lumetra {

using i18n::tq;

namespace {

// One entry of the play mode box: key is looked up for the translated text, data is the
// language-independent value kept with the item.
struct PlayMode {
    const char* key;
    const char* data;
};

// The order here is the order in the box, and the first entry is also the one chosen for an
// unknown mode.
constexpr std::array<PlayMode, 3> PLAY_MODES{{
    {"slideshow_mode_sequential", "sequential"},
    {"slideshow_mode_shuffle", "shuffle"},
    {"slideshow_mode_single", "single"},
}};

}  // namespace

SlideshowPanel::SlideshowPanel(double interval_s, QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("slideshow_group"));
    auto* group = new QVBoxLayout(this);
    group->setContentsMargins(8, 8, 8, 8);
    group->setSpacing(6);

    _slideshow_folder_label = named(new QLabel(this), "slideshow_folder_label");
    group->addWidget(_slideshow_folder_label);
    _slideshow_folder_edit = named(new QLineEdit(this), "slideshow_folder_edit");
    // The path can be selected and copied but not typed; setText() from code still works.
    _slideshow_folder_edit->setReadOnly(true);
    group->addWidget(_slideshow_folder_edit);

    auto* buttons = new QHBoxLayout();
    _slideshow_browse_btn = named(new QPushButton(this), "slideshow_browse_btn");
    _slideshow_reset_btn = named(new QPushButton(this), "slideshow_reset_btn");
    buttons->addWidget(_slideshow_browse_btn);
    buttons->addWidget(_slideshow_reset_btn);
    group->addLayout(buttons);

    auto* interval = new QHBoxLayout();
    _slideshow_interval_label = named(new QLabel(this), "slideshow_interval_label");
    _slideshow_interval_spin = named(new QDoubleSpinBox(this), "slideshow_interval_spin");
    // Range and decimals come before the value, since setValue() rounds and clamps by them. With
    // the default upper limit of 99.99, an interval of 300 would be cut short; now 300 stays and
    // 7200 becomes 3600.
    _slideshow_interval_spin->setRange(1.0, 3600.0);
    _slideshow_interval_spin->setSingleStep(1.0);
    _slideshow_interval_spin->setDecimals(0);
    _slideshow_interval_spin->setValue(interval_s);
    interval->addWidget(_slideshow_interval_label);
    interval->addWidget(_slideshow_interval_spin, 1);
    group->addLayout(interval);

    auto* mode = new QHBoxLayout();
    _slideshow_mode_label = named(new QLabel(this), "slideshow_mode_label");
    _slideshow_mode_combo = named(new QComboBox(this), "slideshow_mode_combo");
    mode->addWidget(_slideshow_mode_label);
    mode->addWidget(_slideshow_mode_combo, 1);
    group->addLayout(mode);

    _slideshow_res_label = named(new QLabel(this), "slideshow_res_label");
    _slideshow_res_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    group->addWidget(_slideshow_res_label);
}

// Leaves the items of the mode box alone: their texts change language only through
// fill_play_modes().
void SlideshowPanel::retranslate() {
    setTitle(tq("slideshow_group"));
    _slideshow_folder_label->setText(tq("slideshow_folder"));
    _slideshow_folder_edit->setToolTip(tq("slideshow_folder_tip"));
    _slideshow_browse_btn->setText(tq("slideshow_browse"));
    _slideshow_reset_btn->setText(tq("slideshow_reset"));
    _slideshow_interval_label->setText(tq("slideshow_interval"));
    _slideshow_mode_label->setText(tq("slideshow_mode"));
}

void SlideshowPanel::fill_play_modes(const std::string& mode) {
    // Clearing the box, adding its first item and choosing an index can each emit
    // currentIndexChanged, which a listener would take for the user's choice.
    const QSignalBlocker block(_slideshow_mode_combo);
    _slideshow_mode_combo->clear();
    int index = 0;
    for (const auto& entry : PLAY_MODES) {
        // The count before the item is added is the index it is about to get: for "shuffle" one
        // item is already there, so index becomes 1. A mode that matches nothing leaves index at
        // 0, "sequential".
        if (mode == entry.data) index = _slideshow_mode_combo->count();
        _slideshow_mode_combo->addItem(tq(entry.key), QString::fromUtf8(entry.data));
    }
    _slideshow_mode_combo->setCurrentIndex(index);
}

}  // namespace lumetra
