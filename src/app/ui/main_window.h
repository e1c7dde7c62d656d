#pragma once

#include "app/core/display_settings.h"
#include "app/core/metrics.h"
#include "app/core/session_service.h"
#include "app/core/settings.h"
#include "app/themes/theme.h"
#include "app/ui/preview_worker.h"
#include "app/ui/theme_tasks.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QTimer;
class QVBoxLayout;

namespace lumetra {

class AppTray;
class DeviceService;
class PreviewPane;
class StreamKeeper;
class StreamWorker;
class ThemeFolderWatch;

// The program's one window: the controls in a column on the left and the
// preview of the current frame on the right. It owns the run's metrics hub,
// device service and workers, and saves the settings record after every
// change the user makes. Its behaviour is split over several files by
// concern: frame and sizing, streaming and preview, theme list, slideshow.
//
// Every handler connected to a signal catches what it calls and reports the
// failure in the status line: an exception leaving a Qt slot would end the
// program.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The services the window owns for the run; an empty one is made with
    // its defaults. Start-up hands in a device service over the virtual
    // display when asked to, tests one over a scripted SDK.
    struct Services {
        std::unique_ptr<MetricsHub> metrics;
        std::unique_ptr<DeviceService> device;
        // The system's lock and sleep news; none when empty.
        std::unique_ptr<SessionService> session;
        // Whether the window watches the themes folder and loads a saved,
        // added, renamed or removed script by itself.
        bool watch_themes = true;
    };

    // `settings` is start-up's record; the window changes and saves it from
    // now on while start-up still reads it, so it must outlive the window.
    // A failure to register the Run value propagates: start-up reports it.
    explicit MainWindow(AppSettings& settings, QWidget* parent = nullptr);
    MainWindow(AppSettings& settings, Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_tray(AppTray* tray);
    void retranslate_ui();
    void quit_app();
    // Stops the timer, the workers (with bounded waits) and the SDK, and
    // saves the settings. Safe to call more than once.
    void shutdown();
    void show_about();

    void start_stream();
    void stop_stream();
    void refresh_preview();
    void reload_themes();

    // True while a worker thread still runs, typically because shutdown's
    // waits ran out. The window then leaves that thread and everything it
    // uses alive when destroyed, and the process must end without
    // finalising the interpreter.
    bool has_running_workers() const;
    bool is_streaming() const;
    // True while a discovery runs (at start-up, after Rescan and after a
    // change in the themes folder).
    bool themes_loading() const;
    // True while slideshow hooks are queued or one runs.
    bool hooks_busy() const;

Q_SIGNALS:
    void language_changed(const QString& code);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tests' one way to the steps below that no widget reaches.
    friend struct MainWindowTestAccess;

    static constexpr int LEFT_MIN_W = 340;
    static constexpr int LEFT_MAX_W = 420;
    static constexpr int THEME_LIST_VISIBLE = 10;
    static constexpr int PREVIEW_INTERVAL_MS = 1200;
    static constexpr int PREVIEW_WAIT_MS = 2000;
    static constexpr int STREAM_WAIT_MS = 3000;
    // How often the window looks at its threads for a theme that does not
    // respond, a stop that takes too long and a discovery that hangs.
    static constexpr int WATCH_INTERVAL_MS = 250;

    void _build_ui();
    void _build_header(QVBoxLayout* column);
    void _build_theme_panel(QVBoxLayout* column);
    void _build_slideshow_group(QVBoxLayout* column);
    void _build_options(QVBoxLayout* column);
    void _choose_initial_theme();
    void _set_streaming_controls(bool streaming);
    void _start_preview_worker(const ThemeHandle& theme, int orientation);
    void _report_rescan();
    // Runs a handler's body; whatever it throws ends up in the status line.
    template <class Fn>
    void _guarded(Fn&& body);

    // One preview now, of the theme a running stream draws when there is
    // one: after a slideshow change, which a stream's own previews would
    // show late or, with live preview off, never.
    void _refresh_preview_now();

    // Frame and sizing.
    std::pair<int, int> _aspect() const;
    int _content_width_for_preview(int preview_w) const;
    void _sync_preview_to_left(bool fit_window_width = true);
    void _initial_layout();
    // The room the screen leaves for the window's inside: its available
    // area less the window frame's share.
    QSize _available_client_size() const;
    // Moves a shown window that reaches past the screen's available area
    // back into it.
    void _keep_on_screen();
    void _expect_width(int width);
    void _on_language_changed(int index);

    // Streaming, preview and options.
    void _on_failed(const QString& text);
    void _on_frame(qint64 frames, double rate);
    void _on_worker_finished();
    void _on_preview_ready(const QImage& image, const SysSnapshot& sample);
    void _show_pil(const QImage& image);
    QString _source_text(const std::optional<SysSnapshot>& sample = std::nullopt);
    void _on_autostart(bool checked);
    void _on_autorun(bool checked);
    void _on_live_preview(bool checked);
    // Shown and not minimized.
    bool _seen() const;
    // Live previews, drawn by the window's timer or sent by the stream,
    // only while the window can be seen: in the tray they would only be
    // drawn and kept, a frame each, for nobody. Coming back into sight, the
    // window gets one at once.
    void _sync_previews(bool seen);
    void _on_orientation_toggled(int id, bool checked);
    void _set_orientation_ui(int degrees, bool save);

    // Theme discovery off the GUI thread, and the watch over threads that
    // run theme scripts.
    void _start_discovery();
    void _on_discovery_finished(DiscoveryWorker* finished);
    void _on_first_themes();
    // Starts the discovery that waited for the running one: a Rescan
    // pressed meanwhile, else a reload for a change that came meanwhile.
    void _run_queued_discovery();

    // Live reload: the themes folder is watched, and a settled change runs
    // a discovery whose result the list, the preview and a running stream
    // follow by theme id.
    void _make_folder_watch();
    void _on_scripts_changed();
    // A script that fails now and loaded before keeps its last good
    // objects in `result`, in its place in discovery order; `files` follow.
    void _keep_last_good(DiscoveryResult& result, std::vector<QString>& files,
                         const std::vector<QString>& error_files, const QStringList& entries);
    void _after_live_reload();
    // The style theme to select after a reload: the current one's id while
    // it is still there, else the one start-up would pick.
    void _follow_style_theme_id();
    // A running stream draws the current theme's new object from its next
    // frame, or stops when no theme is left.
    void _follow_in_stream();
    // The notes about scripts whose last good version is kept (or about a
    // slideshow script that is gone), or "".
    QString _kept_notice() const;
    void _watch_workers();
    // Moves a thread that no longer counts out of the way; it is deleted
    // when it ends, or left to the process's end.
    void _leave_behind(QThread* thread);

    // Theme list and favourites.
    void _fit_theme_list_height();
    std::vector<ThemeHandle> _style_themes(bool force);
    // With `prune`, favourites whose theme is missing are forgotten for
    // good; a live reload keeps them, as a script may be gone for a moment.
    std::vector<ThemeHandle> _ordered_themes(const std::vector<ThemeHandle>& themes,
                                             bool prune = true);
    QString _theme_item_text(const ThemeHandle& theme, bool favored) const;
    QString _theme_item_tooltip(const ThemeHandle& theme, bool favored) const;
    void _populate_theme_list(bool prune_favorites = true);
    // Makes `theme` the current style theme: both theme ids, its preferred
    // orientation (saved at once with `save_orientation`), then the file.
    void _make_style_theme_current(const ThemeHandle& theme, bool save_orientation);
    void _refresh_theme_item_texts();
    void _on_theme_favorite_toggled(QListWidgetItem* item);
    void _on_theme_changed(QListWidgetItem* current, QListWidgetItem* previous);
    void _apply_theme_labels();

    // Display modes and slideshow panel.
    bool _is_slideshow_mode() const;
    void _fill_display_mode_combo();
    void _on_display_mode_changed(int index);
    // False (after telling why, when the user should know) while a stream
    // runs or the themes are still loading.
    bool _display_mode_may_change();
    // Each makes the other mode's theme current, or says why it cannot and
    // gives false with nothing changed.
    bool _enter_slideshow_mode();
    bool _leave_slideshow_mode();
    void _update_mode_panels();
    void _sync_slideshow_folder_edit();
    void _fill_slideshow_mode_combo();
    void _apply_slideshow_to_theme();
    void _on_slideshow_browse();
    void _on_slideshow_reset();
    void _on_slideshow_interval(double value);
    void _on_slideshow_mode(int index);

    // Writes the record; a failure is shown in the status line and the
    // record keeps its values for the next save. Gives false on failure.
    // The save that keeps a damaged settings file beside says so there.
    bool _save_settings();
    // Shows an error's text through the catalogue's `error` line.
    void _show_error(const QString& message);
    void _show_status(const QString& text);

    bool _layout_syncing = false;
    // The widest preview the user has left room for by narrowing the
    // window (0: no limit), kept until the picture's shape changes.
    int _pane_cap_w = 0;
    std::pair<int, int> _cap_aspect{0, 0};
    // Widths the window has asked itself for and not yet seen arrive: their
    // resize events are not the user's.
    std::vector<int> _requested_widths;
    AppSettings& _settings;
    std::unique_ptr<MetricsHub> _metrics;
    std::unique_ptr<DeviceService> _device;
    std::unique_ptr<StreamWorker> _worker;
    // The theme object the latest stream worker was started with: the
    // slideshow settings reach a running stream through it.
    std::optional<ThemeHandle> _worker_theme;
    QPointer<PreviewWorker> _preview_worker;
    // A preview was asked for while one of another theme or angle ran.
    bool _preview_wanted = false;
    // Threads given up on: a stream that did not stop in time, a preview
    // or a discovery stuck in a script. Stream workers are owned here.
    std::vector<std::unique_ptr<StreamWorker>> _abandoned_streams;
    std::vector<QPointer<QThread>> _left_behind;
    // Theme objects whose left-behind preview still runs: no new preview
    // is started for them, so that a stuck theme does not pile up threads.
    std::vector<ThemeHandle> _unresponsive;
    std::shared_ptr<DiscoveryProgress> _discovery;
    QPointer<DiscoveryWorker> _discovery_worker;
    bool _themes_ready = false;       // the first discovery has ended
    bool _start_when_loaded = false;  // a start came while themes loaded
    bool _rescan_pending = false;     // the running discovery is a Rescan
    bool _rescan_queued = false;      // Rescan was pressed while one ran
    bool _reload_running = false;     // the running discovery is a live reload
    bool _reload_queued = false;      // the folder changed while one ran
    bool _watch_themes = true;
    std::unique_ptr<ThemeFolderWatch> _folder_watch;
    // The objects of the last discovery by script file name, and the
    // scripts whose last good objects a live reload kept, with where their
    // error arose ("file.py:LINE", else the file) and its message.
    std::map<QString, std::vector<ThemeHandle>> _themes_by_file;
    std::map<QString, std::pair<std::string, std::string>> _kept_errors;
    // In slideshow mode the slideshow script is gone, and the object loaded
    // before draws on.
    bool _slideshow_script_gone = false;
    // Shown instead of `ready` when the stream that ends was stopped by a
    // reload that left nothing to draw.
    QString _stream_end_note;
    bool _reported_stuck = false;  // the status line already says so
    bool _said_busy = false;       // ... that Python is held
    double _stop_asked_s = 0.0;    // clock time of the pending stop
    bool _shut_down = false;
    HookRunner* _hooks = nullptr;
    QTimer* _watch_timer = nullptr;
    QPointer<AppTray> _tray;
    std::optional<ThemeHandle> _current;

    // Each widget carries an object name (its member's name without the
    // underscore) by which tests find it.
    QHBoxLayout* _root_layout = nullptr;
    QWidget* _left_panel = nullptr;
    QLabel* _mode_label = nullptr;
    QComboBox* _lang_combo = nullptr;
    QPushButton* _quit_btn = nullptr;
    QPushButton* _about_btn = nullptr;
    QComboBox* _display_mode_combo = nullptr;
    QWidget* _theme_panel = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _reload_btn = nullptr;
    QLabel* _path_label = nullptr;
    QLabel* _res_label = nullptr;
    QLabel* _desc_label = nullptr;
    QGroupBox* _slideshow_group = nullptr;
    QLabel* _slideshow_folder_label = nullptr;
    QLineEdit* _slideshow_folder_edit = nullptr;
    QPushButton* _slideshow_browse_btn = nullptr;
    QPushButton* _slideshow_reset_btn = nullptr;
    QLabel* _slideshow_interval_label = nullptr;
    QDoubleSpinBox* _slideshow_interval_spin = nullptr;
    QLabel* _slideshow_mode_label = nullptr;
    QComboBox* _slideshow_mode_combo = nullptr;
    QLabel* _slideshow_res_label = nullptr;
    QLabel* _source_label = nullptr;
    QCheckBox* _autostart_cb = nullptr;
    QCheckBox* _autorun_cb = nullptr;
    QCheckBox* _live_preview_cb = nullptr;
    QLabel* _orient_label = nullptr;
    // Named "orient_radio_<angle>".
    std::map<int, QRadioButton*> _orient_radios;
    QButtonGroup* _orient_group = nullptr;
    QPushButton* _start_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    QLabel* _status_label = nullptr;
    PreviewPane* _preview = nullptr;
    QTimer* _preview_timer = nullptr;

    // What the status line is to show once it exists: errors and notices
    // met while the window is built.
    QString _pending_status;

    // The screen's choices (display.json), and what acts on them: the
    // keeper resumes streaming by itself and rests or dims the worker.
    void _build_display_group(QVBoxLayout* column);
    void _retranslate_display_group();
    void _on_display_choice();
    void _on_keeper_resume();
    // A failure the keeper answers by waiting for the display: no box.
    bool _waits_for_display() const;

    DisplaySettings _display;
    std::unique_ptr<SessionService> _session;
    std::unique_ptr<StreamKeeper> _keeper;
    // The start in progress was asked for by the keeper.
    bool _resuming = false;
    // The current worker was started by the keeper.
    bool _worker_resumed = false;
    QGroupBox* _display_group = nullptr;
    QCheckBox* _dark_away_cb = nullptr;
    QCheckBox* _dim_cb = nullptr;
    QLabel* _dim_from_label = nullptr;
    QTimeEdit* _dim_from_edit = nullptr;
    QLabel* _dim_to_label = nullptr;
    QTimeEdit* _dim_to_edit = nullptr;
    QLabel* _dim_brightness_label = nullptr;
    QSpinBox* _dim_brightness_spin = nullptr;
};

template <class Fn>
void MainWindow::_guarded(Fn&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        _show_error(QString::fromUtf8(e.what()));
    } catch (...) {
        _show_error(QStringLiteral("unknown error"));
    }
}

}  // namespace lumetra
