// The screen's choices: dark while locked or asleep, and dimmed at night.
// They live in display.json, are saved at every change, and reach the
// stream through the keeper, which also resumes streaming by itself.
#include "app/ui/main_window.h"

#include "app/control/stream_control.h"
#include "app/core/text/i18n.h"
#include "app/ui/panels/screen_options_panel.h"

#include <QDir>

namespace lumetra {

using i18n::tq;

void MainWindow::_on_display_choice() {
    _guarded([this] {
        _display = _display_group->choices(_display);
        // The stream follows at once, even when the file cannot be written.
        _stream->set_display_settings(_display);
        if (const auto kept = _display.save()) {
            _show_status(tq("display_settings_kept_bad",
                            {{"path", QDir::toNativeSeparators(*kept).toStdString()}}));
        }
    });
}

void MainWindow::_on_keeper_resume() {
    _start(true);
}

}  // namespace lumetra
