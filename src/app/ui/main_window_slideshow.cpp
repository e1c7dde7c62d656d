// The two display modes (style themes or the photo slideshow) and the
// slideshow panel: folder, interval and play mode.
#include "app/ui/main_window.h"

#include "app/control/stream_control.h"
#include "app/core/slideshow/slideshow.h"
#include "app/core/text/i18n.h"
#include "app/themes/loader.h"
#include "app/ui/panels/slideshow_panel.h"
#include "app/ui/panels/theme_list_panel.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>

#include <array>

namespace lumetra {

using i18n::tq;

namespace {

constexpr const char* MODE_THEMES = "themes";
// Like the theme loader's own messages, a fixed text: it names a file the
// user has to put back.
constexpr const char* SLIDESHOW_MISSING = "未在 %1 加载到照片轮播模板（id=%2）。";
constexpr const char* MODE_SLIDESHOW = "slideshow";

struct ComboEntry {
    const char* key;
    const char* data;
};

constexpr std::array<ComboEntry, 2> DISPLAY_MODES{{
    {"display_mode_themes", MODE_THEMES},
    {"display_mode_slideshow", MODE_SLIDESHOW},
}};

template <std::size_t N>
void fill_combo(QComboBox* combo, const std::array<ComboEntry, N>& entries,
                const std::string& selected) {
    const QSignalBlocker block(combo);
    combo->clear();
    int index = 0;
    for (const auto& entry : entries) {
        if (selected == entry.data) index = combo->count();
        combo->addItem(tq(entry.key), QString::fromUtf8(entry.data));
    }
    combo->setCurrentIndex(index);
}

QString default_folder_text() {
    return QDir::toNativeSeparators(default_photos_dir());
}

QString trimmed_folder(const std::string& folder) {
    return QString::fromStdString(folder).trimmed();
}

}  // namespace

bool MainWindow::_is_slideshow_mode() const {
    return _settings.theme_id == SLIDESHOW_THEME_ID;
}

void MainWindow::_fill_display_mode_combo() {
    fill_combo(_display_mode_combo, DISPLAY_MODES,
               _is_slideshow_mode() ? MODE_SLIDESHOW : MODE_THEMES);
}

void MainWindow::_update_mode_panels() {
    const bool slideshow = _is_slideshow_mode();
    _theme_panel->setVisible(!slideshow);
    _slideshow_group->setVisible(slideshow);
}

void MainWindow::_on_display_mode_changed(int /*index*/) {
    _guarded([this] {
        const std::string mode = _display_mode_combo->currentData().toString().toStdString();
        if (mode.empty()) return;
        if (!_display_mode_may_change()) {
            _fill_display_mode_combo();
            return;
        }
        const bool to_slideshow = mode == MODE_SLIDESHOW;
        if (to_slideshow == _is_slideshow_mode()) {
            _update_mode_panels();
            return;
        }
        if (!(to_slideshow ? _enter_slideshow_mode() : _leave_slideshow_mode())) {
            _fill_display_mode_combo();
            return;
        }
        _update_mode_panels();
        _apply_theme_labels();
        refresh_preview();
    });
}

bool MainWindow::_display_mode_may_change() {
    if (is_streaming()) {
        QMessageBox::information(this, tq("tip"), tq("stop_before_mode"));
        return false;
    }
    return _library->ready();
}

bool MainWindow::_enter_slideshow_mode() {
    if (_current) {
        const std::string id = _current->id();
        if (id != SLIDESHOW_THEME_ID) _settings.style_theme_id = id;
    }
    ThemeHandle theme;
    try {
        theme = theme_cache().get_theme(SLIDESHOW_THEME_ID);
    } catch (const NoThemesError& e) {
        QMessageBox::warning(this, tq("cannot_start"), QString::fromUtf8(e.what()));
        return false;
    }
    // The lookup falls back to the first theme; slideshow mode with a style
    // theme current would leave the mode and the theme at odds.
    if (theme.id() != SLIDESHOW_THEME_ID) {
        const QString text = QString::fromUtf8(SLIDESHOW_MISSING)
                                 .arg(QDir::toNativeSeparators(theme_cache().themes_path()),
                                      QString::fromUtf8(SLIDESHOW_THEME_ID));
        QMessageBox::warning(this, tq("cannot_start"), text);
        return false;
    }
    _current = theme;
    _settings.theme_id = SLIDESHOW_THEME_ID;
    _save_settings();
    _apply_slideshow_to_theme();
    return true;
}

bool MainWindow::_leave_slideshow_mode() {
    std::string style_id = _settings.style_theme_id;
    if (style_id.empty() || style_id == SLIDESHOW_THEME_ID) style_id = DEFAULT_THEME_ID;
    ThemeHandle theme;
    try {
        theme = theme_cache().get_theme(style_id);
    } catch (const NoThemesError&) {
        _status_label->setText(tq("no_themes"));
        return false;
    }
    // Only the slideshow theme is left: there is no style theme to return
    // to, so the window stays in slideshow mode.
    if (theme.id() == SLIDESHOW_THEME_ID) {
        _status_label->setText(tq("no_themes"));
        return false;
    }
    _make_style_theme_current(theme, false);
    _populate_theme_list();
    // Scripts may have changed while the slideshow ran: the list is refilled
    // again once a discovery has run them afresh.
    _library->refresh();
    return true;
}

void MainWindow::_sync_slideshow_folder_edit() {
    const QString folder = trimmed_folder(_settings.slideshow_folder);
    _slideshow_folder_edit->setText(folder.isEmpty() ? default_folder_text() : folder);
}

void MainWindow::_apply_slideshow_to_theme() {
    // Only the slideshow needs the default folder (and its note); a style
    // theme streams from a read-only install that has none.
    if (_is_slideshow_mode()) resolve_folder(QString::fromStdString(_settings.slideshow_folder));
    shared_album().apply_settings(_settings);
    // The hooks run on their own thread, in order, so the window never
    // waits for a script.
    if (_current) _stream->push_hook(*_current, _settings);
    const auto& streamed = _stream->stream_theme();
    if (is_streaming() && streamed) _stream->push_hook(*streamed, _settings);
}

void MainWindow::_on_slideshow_browse() {
    _guarded([this] {
        QString start = trimmed_folder(_settings.slideshow_folder);
        if (start.isEmpty()) start = default_folder_text();
        // A folder that is not there (the default one of a read-only
        // install, a chosen one since removed) would be offered as a name to
        // type; its parent is offered instead.
        if (!QFileInfo(start).isDir()) start = QFileInfo(start).absolutePath();
        const QString chosen =
            QFileDialog::getExistingDirectory(this, tq("slideshow_pick_folder"), start);
        if (chosen.isEmpty()) return;
        _settings.slideshow_folder = chosen.toStdString();
        _save_settings();
        _sync_slideshow_folder_edit();
        _apply_slideshow_to_theme();
        _refresh_preview_now();
    });
}

void MainWindow::_on_slideshow_reset() {
    _guarded([this] {
        _settings.slideshow_folder.clear();
        _save_settings();
        _sync_slideshow_folder_edit();
        _apply_slideshow_to_theme();
        _refresh_preview_now();
    });
}

void MainWindow::_on_slideshow_interval(double value) {
    _guarded([&] {
        _settings.slideshow_interval_s = normalize_slideshow_interval(value);
        _save_settings();
        _apply_slideshow_to_theme();
        _refresh_preview_now();
    });
}

void MainWindow::_on_slideshow_mode(int /*index*/) {
    _guarded([this] {
        const QString mode = _slideshow_mode_combo->currentData().toString();
        if (mode.isEmpty()) return;
        _settings.slideshow_mode = normalize_slideshow_mode(Value(mode.toStdString()));
        _save_settings();
        _apply_slideshow_to_theme();
        _refresh_preview_now();
    });
}

}  // namespace lumetra
