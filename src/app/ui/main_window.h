#pragma once

#include "app/control/preview_worker.h"
#include "app/control/theme_library.h"
#include "app/core/metrics/metrics.h"
#include "app/core/settings/display_settings.h"
#include "app/core/settings/settings.h"
#include "app/core/stream/session_service.h"
#include "app/themes/theme.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace lumetra {

class AppTray;
class DeviceService;
class HeaderRow;
class PreviewPane;
class ScreenOptionsPanel;
class SlideshowPanel;
class StreamControl;
class StreamOptionsPanel;
class StreamWorker;
class ThemeListPanel;

// The program's one window: the controls in a column on the left and the
// preview of the current frame on the right. It owns the run's metrics hub,
// device service, theme library and stream control, shows what they report,
// and saves the settings record after every change the user makes. The
// panels build the widgets; the logic of threads and discovery lives in the
// control layer. The window's own behaviour is split over several files by
// concern: frame and sizing, streaming and preview, theme list, slideshow,
// the screen's choices.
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
    // The current theme, or none before the first discovery or when no
    // theme could be loaded.
    const std::optional<ThemeHandle>& current_theme() const { return _current; }

Q_SIGNALS:
    void language_changed(const QString& code);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The sizing pass and the source line's wording, for the tests of their
    // arithmetic; everything else tests find by object name.
    friend struct MainWindowTestAccess;

    static constexpr int LEFT_MIN_W = 340;
    static constexpr int LEFT_MAX_W = 420;
    static constexpr int THEME_LIST_VISIBLE = 10;
    static constexpr int PREVIEW_INTERVAL_MS = 1200;

    void _build_ui();
    void _connect_controls();
    // Starts streaming: the user's start, or with `resumed` the keeper's.
    void _start(bool resumed);
    void _choose_initial_theme();
    void _set_streaming_controls(bool streaming);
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
    void _on_language_changed(int index);

    // Streaming, preview and options.
    void _on_failed(const QString& text);
    void _on_frame(qint64 frames, double rate);
    void _on_frame_failed(const QString& text);
    void _on_frame_recovered();
    void _on_worker_finished(const QString& note = {});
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
    // Whether a preview's result is still wanted: of the current theme at
    // the current angle.
    bool _wants_preview(const ThemeHandle& theme, int orientation) const;
    void _on_not_responding(const std::string& name);

    // What the theme library reports.
    void _on_themes_loaded(ThemeLibrary::Load kind);
    void _on_first_themes();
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
    void _apply_slideshow_to_theme();
    void _on_slideshow_browse();
    void _on_slideshow_reset();
    void _on_slideshow_interval(double value);
    void _on_slideshow_mode(int index);

    // The screen's choices (display.json), which the stream control's
    // keeper acts on: it resumes streaming by itself and rests or dims the
    // worker.
    void _on_display_choice();
    void _on_keeper_resume();

    // Writes the record; a failure is shown in the status line and the
    // record keeps its values for the next save. Gives false on failure.
    // The save that keeps a damaged settings file beside says so there.
    bool _save_settings();
    // Shows an error's text through the catalogue's `error` line.
    void _show_error(const QString& message);
    void _show_status(const QString& text);

    // Widths the window asked itself for and not yet seen arrive (their
    // resize events are not the user's), and the widest preview the user
    // has left room for by narrowing the window (0: no limit), kept until
    // the picture's shape changes.
    struct Fit {
        std::vector<int> requested_widths;
        int pane_cap_w = 0;
        std::pair<int, int> cap_aspect{0, 0};
        void expect_width(int width);
    };

    bool _layout_syncing = false;
    AppSettings& _settings;
    std::unique_ptr<MetricsHub> _metrics;
    std::unique_ptr<DeviceService> _device;
    std::unique_ptr<SessionService> _session;
    std::unique_ptr<ThemeLibrary> _library;
    std::unique_ptr<StreamControl> _stream;
    // The stream control's latest stream worker and running preview worker.
    const std::unique_ptr<StreamWorker>& _worker;
    const QPointer<PreviewWorker>& _preview_worker;
    QPointer<AppTray> _tray;
    std::optional<ThemeHandle> _current;
    DisplaySettings _display;
    Fit _fit;
    // In slideshow mode the slideshow script is gone, and the object loaded
    // before draws on.
    bool _slideshow_script_gone = false;
    bool _shut_down = false;
    // What the status line is to show once it exists: errors and notices
    // met while the window is built.
    QString _pending_status;
    // The stream's last frame count line, shown again when a theme that
    // failed frames draws again.
    QString _frame_line;

    // Widgets, found by tests by their object name (the member's name
    // without the underscore). The panels own them.
    QHBoxLayout* _root_layout = nullptr;
    QWidget* _left_panel = nullptr;
    HeaderRow* _header = nullptr;
    QComboBox* _display_mode_combo = nullptr;
    ThemeListPanel* _theme_panel = nullptr;
    QListWidget* _list = nullptr;
    QPushButton* _reload_btn = nullptr;
    QLabel* _res_label = nullptr;
    QLabel* _desc_label = nullptr;
    SlideshowPanel* _slideshow_group = nullptr;
    QLineEdit* _slideshow_folder_edit = nullptr;
    QComboBox* _slideshow_mode_combo = nullptr;
    QLabel* _slideshow_res_label = nullptr;
    ScreenOptionsPanel* _display_group = nullptr;
    StreamOptionsPanel* _options = nullptr;
    QLabel* _source_label = nullptr;
    QButtonGroup* _orient_group = nullptr;
    QPushButton* _start_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    QLabel* _status_label = nullptr;
    PreviewPane* _preview = nullptr;
    QTimer* _preview_timer = nullptr;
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
