// Streaming controls, the preview pane's pictures, the data-source line,
// the option check boxes and the orientation radios.
#include "app/ui/main_window.h"

#include "app/control/stream_control.h"
#include "app/core/device/device_service.h"
#include "app/core/metrics/metrics_source.h"
#include "app/core/orientation.h"
#include "app/core/stream/stream_keeper.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/platform/autostart.h"
#include "app/platform/clock.h"
#include "app/themes/loader.h"
#include "app/ui/preview_pane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>

#include <exception>
#include <utility>

namespace lumetra {

using i18n::tq;

void MainWindow::start_stream() {
    _start(false);
}

void MainWindow::_start(bool resumed) {
    _guarded([this, resumed] {
        if (!_library->ready()) {
            // The automatic start may come before the themes are loaded.
            _library->when_ready([this] { start_stream(); });
            return;
        }
        if (!_current) {
            const QString folder = QDir::toNativeSeparators(theme_cache().user_themes_path());
            QMessageBox::warning(this, tq("cannot_start"),
                                 tq("add_theme_first", {{"path", folder.toStdString()}}));
            return;
        }
        if (is_streaming()) return;
        if (!_device->available()) {
            const std::string& why = _device->unavailable_reason();
            QMessageBox::warning(
                this, tq("cannot_start"),
                why.empty() ? tq("tarrow_missing") : tq("tarrow_load_failed", {{"msg", why}}));
            return;
        }
        _device->invalidate_session();
        // A rescan may have left the cache without any theme; then the
        // lookup throws and nothing is started.
        _current = theme_cache().get_theme(_settings.theme_id);
        _apply_slideshow_to_theme();

        StreamControl::StartOptions options;
        options.interval_s = _settings.interval;
        options.encode_jpeg = _settings.encode_jpeg;
        options.live_preview = _settings.live_preview && _seen();
        options.orientation = _settings.orientation;
        options.resumed = resumed;
        // The hooks' thread may come to it after the first frame; the
        // stream calls the hook itself before drawing.
        if (_current->info().has_slideshow_hook) options.hook_settings = _settings;
        _stream->start(*_current, options);
        _set_streaming_controls(true);
    });
}

void MainWindow::stop_stream() {
    _guarded([this] {
        _stream->stop();
        if (!_worker) return;
        _status_label->setText(tq("stopping"));
    });
}

void MainWindow::_set_streaming_controls(bool streaming) {
    _start_btn->setEnabled(!streaming);
    _stop_btn->setEnabled(streaming);
    _list->setEnabled(!streaming);
    _reload_btn->setEnabled(!streaming);
    _display_mode_combo->setEnabled(!streaming);
}

void MainWindow::_on_failed(const QString& text) {
    _guarded([&] {
        _status_label->setText(tq("error", {{"msg", text.toStdString()}}));
        // A display that went away while streaming, or did not come for a
        // start of the keeper's, is waited for: a box nobody closes would
        // pile up over nights of replugging.
        if (_stream->waits_for_display()) return;
        QMessageBox::critical(this, tq("stream_failed"), text);
    });
}

void MainWindow::_on_frame(qint64 frames, double rate) {
    _guarded([&] {
        const int orient =
            normalize_orientation(_worker ? _worker->orientation() : _settings.orientation);
        const std::string res = _current ? _current->resolution_label() : std::string();
        QString line =
            tq("streaming", {{"ok", frames}, {"fps", rate}, {"res", res}, {"orient", orient}});
        // A script that fails after a save streams its last good version:
        // the line keeps saying so while it does.
        const QString kept = _kept_notice();
        if (!kept.isEmpty()) line += QStringLiteral("; ") + kept;
        _frame_line = line;
        _status_label->setText(line);
    });
}

void MainWindow::_on_frame_failed(const QString& text) {
    _guarded([&] {
        // No box: the stream goes on, and the next good frame clears it.
        _status_label->setText(tq("frame_failed", {{"msg", text.toStdString()}}));
    });
}

void MainWindow::_on_frame_recovered() {
    _guarded([&] { _status_label->setText(_frame_line.isEmpty() ? tq("ready") : _frame_line); });
}

void MainWindow::_on_worker_finished(const QString& note) {
    _guarded([&] {
        _set_streaming_controls(false);
        _reload_btn->setEnabled(!themes_loading());
        _status_label->setText(note.isEmpty() ? tq("ready") : note);
        // The stream's last preview may be long out of date (live preview
        // off shows only its first frame). The thread may not count as
        // ended yet while its finished signal is handled, so refresh_preview
        // would still see a stream.
        if (!_current) {
            if (!themes_loading()) _preview->clear_image(tq("preview_none"));
        } else {
            _stream->preview(*_current, normalize_orientation(_settings.orientation));
        }
    });
}

void MainWindow::refresh_preview() {
    _guarded([this] {
        if (!_current) {
            if (!themes_loading()) _preview->clear_image(tq("preview_none"));
            return;
        }
        if (is_streaming()) return;
        _stream->preview(*_current, normalize_orientation(_settings.orientation));
    });
}

void MainWindow::_refresh_preview_now() {
    _guarded([this] {
        if (!is_streaming()) {
            refresh_preview();
            return;
        }
        const auto& theme = _stream->stream_theme();
        if (!theme) return;
        _stream->preview(*theme, normalize_orientation(_worker->orientation()));
    });
}

bool MainWindow::_wants_preview(const ThemeHandle& theme, int orient) const {
    // Results of a preview that is no longer the current theme's are
    // dropped.
    return _current && theme == *_current && orient == normalize_orientation(_settings.orientation);
}

void MainWindow::_on_preview_ready(const QImage& image, const SysSnapshot& sample) {
    _guarded([&] {
        _show_pil(image);
        _source_label->setText(_source_text(sample));
    });
}

void MainWindow::_show_pil(const QImage& image) {
    try {
        // The pane keeps the image as it came (the stream's RGB888 shares
        // the worker's pixels, which the worker then leaves alone) and
        // scales it only while it can be seen.
        _preview->set_source(image);
        _preview->set_aspect(image.width(), image.height());
        _sync_preview_to_left(true);
    } catch (const std::exception& e) {
        _status_label->setText(tq("preview_show_fail", {{"msg", std::string(e.what())}}));
    }
}

QString MainWindow::_source_text(const std::optional<SysSnapshot>& sample) {
    return data_source_text(sample ? sample->source : _metrics->source_label(),
                            _metrics->sensor_names());
}

void MainWindow::_on_autostart(bool checked) {
    _guarded([&] {
        _settings.autostart = checked;
        _save_settings();
        Autostart::set_enabled(checked);
    });
}

void MainWindow::_on_autorun(bool checked) {
    _guarded([&] {
        _settings.auto_run = checked;
        _save_settings();
    });
}

void MainWindow::_on_live_preview(bool checked) {
    _guarded([&] {
        _settings.live_preview = checked;
        _save_settings();
        _sync_previews(_seen());
    });
}

bool MainWindow::_seen() const {
    return isVisible() && !isMinimized();
}

void MainWindow::_sync_previews(bool seen) {
    const bool live = _settings.live_preview && seen && !_shut_down;
    // Coming into sight, the pane shows the screen as it is now rather
    // than as it was when the window was hidden; so does a pane that holds
    // a picture it reduced while it could not be seen.
    bool fresh = seen && !_shut_down && _preview->reduced();
    if (live && !_preview_timer->isActive()) {
        _preview_timer->start();
        fresh = true;
    } else if (!live) {
        _preview_timer->stop();
    }
    if (_worker) {
        if (live && !_worker->live_preview()) fresh = true;
        _worker->set_live_preview(live);
    }
    if (!fresh) return;
    if (is_streaming()) {
        _worker->request_preview();
    } else {
        refresh_preview();
    }
}

void MainWindow::_on_orientation_toggled(int id, bool checked) {
    if (!checked) return;
    _guarded([&] {
        const int angle = normalize_orientation(id);
        _settings.orientation = angle;
        _save_settings();
        if (_worker) _worker->set_orientation(angle);
        _apply_theme_labels();
        refresh_preview();
    });
}

void MainWindow::_set_orientation_ui(int degrees, bool save) {
    const int angle = normalize_orientation(degrees);
    {
        const QSignalBlocker block(_orient_group);
        _orient_group->button(angle)->setChecked(true);
    }
    _settings.orientation = angle;
    if (save) _save_settings();
    if (_worker) _worker->set_orientation(angle);
}

}  // namespace lumetra
