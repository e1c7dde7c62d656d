// The window's frame: construction and the widget tree, sizing the preview
// to the left column, language, closing, quitting and shutdown.
#include "app/ui/main_window.h"

#include "app/control/stream_control.h"
#include "app/core/device/device_service.h"
#include "app/core/orientation.h"
#include "app/core/slideshow/slideshow.h"
#include "app/core/stream/stream_keeper.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/platform/autostart.h"
#include "app/script/deadline.h"
#include "app/script/device_backend.h"
#include "app/themes/loader.h"
#include "app/ui/about_dialog.h"
#include "app/ui/panels/header_row.h"
#include "app/ui/panels/named.h"
#include "app/ui/panels/screen_options_panel.h"
#include "app/ui/panels/slideshow_panel.h"
#include "app/ui/panels/stream_options_panel.h"
#include "app/ui/panels/theme_list_panel.h"
#include "app/ui/preview_pane.h"
#include "app/ui/status_line.h"
#include "app/ui/tray.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace lumetra {

using i18n::tq;

namespace {

constexpr int MIN_LEFT_HEIGHT = 560;
// Below this the left panel has not been laid out yet.
constexpr int UNLAID_LEFT_HEIGHT = 80;
// Rounding may leave the window a pixel or two off; resizing for that would
// bounce the window back and forth.
constexpr int FIT_TOLERANCE = 2;

// Sets a flag for the life of the object and clears it on every way out.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagGuard() { _flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
};

constexpr int MIN_PREVIEW_W = 100;

int preview_width_for(int height, std::pair<int, int> aspect) {
    const long long w = static_cast<long long>(height) * aspect.first / aspect.second;
    return std::max(MIN_PREVIEW_W, static_cast<int>(std::min<long long>(w, 1 << 20)));
}

// The pane as tall as the left column and as wide as the aspect asks, or,
// when that is wider than `max_w`, as wide as allowed and as tall as the
// aspect then gives: the picture keeps its shape either way.
QSize pane_size_for(int left_h, int max_w, std::pair<int, int> aspect) {
    const int natural = preview_width_for(left_h, aspect);
    const int w = std::max(MIN_PREVIEW_W, std::min(natural, max_w));
    if (w >= natural) return {natural, left_h};
    const long long h = static_cast<long long>(w) * aspect.second / aspect.first;
    return {w, static_cast<int>(std::clamp<long long>(h, 1, left_h))};
}

std::unique_ptr<MetricsHub> metrics_of(MainWindow::Services& services) {
    return services.metrics ? std::move(services.metrics) : std::make_unique<MetricsHub>();
}

std::unique_ptr<DeviceService> device_of(MainWindow::Services& services) {
    if (services.device) return std::move(services.device);
    // The vendor's package when it imports; without it the service reports
    // itself unavailable and Start says so.
    DeviceBackend backend = make_device_backend({});
    return std::make_unique<DeviceService>(std::move(backend.sdk),
                                           std::move(backend.sdk_missing_reason));
}

}  // namespace

MainWindow::MainWindow(AppSettings& settings, QWidget* parent)
    : MainWindow(settings, Services{}, parent) {}

MainWindow::MainWindow(AppSettings& record, Services services, QWidget* parent)
    : QMainWindow(parent),
      _settings(record),
      _metrics(metrics_of(services)),
      _device(device_of(services)),
      _session(services.session ? std::move(services.session)
                                : std::make_unique<NoSessionService>()),
      _library(std::make_unique<ThemeLibrary>(services.watch_themes)),
      _stream(std::make_unique<StreamControl>(*_metrics, *_device)),
      _worker(_stream->worker()),
      _preview_worker(_stream->preview_worker()) {
    _library->setObjectName(QStringLiteral("theme_library"));
    _library->setParent(this);
    _stream->setObjectName(QStringLiteral("stream_control"));
    _stream->setParent(this);
    _layout_syncing = false;
    i18n::set_language(_settings.language);

    try {
        _display = DisplaySettings::load();
        if (!_display.load_error.empty()) {
            _pending_status = tq("display_settings_error", {{"msg", _display.load_error}});
        }
    } catch (const std::exception& e) {
        _pending_status = tq("display_settings_error", {{"msg", std::string(e.what())}});
    }
    _stream->set_display_settings(_display);
    _stream->follow(*_session);

    // The themes are found on a thread of their own; the window shows that
    // they are loading and picks its theme once they are there.
    _build_ui();
    _connect_controls();
    _root_layout->addWidget(_left_panel, 0);
    _root_layout->addWidget(_preview, 0);

    _preview_timer = named(new QTimer(this), "preview_timer");
    _preview_timer->setInterval(PREVIEW_INTERVAL_MS);
    connect(_preview_timer, &QTimer::timeout, this, &MainWindow::refresh_preview);
    _sync_previews(_seen());

    retranslate_ui();
    _populate_theme_list();
    _apply_theme_labels();
    _status_label->setText(tq("themes_loading"));
    if (!_pending_status.isEmpty()) _show_status(_pending_status);

    QTimer::singleShot(0, this, [this] { _guarded([this] { _initial_layout(); }); });
    _library->start();
    // The pane agrees with the status line while the first discovery runs.
    if (themes_loading() && !_preview->has_image()) _preview->clear_image(tq("preview_loading"));

    // Rewritten at every launch so that a moved program still starts.
    if (_settings.autostart && Autostart::supported()) Autostart::set_enabled(true);
}

MainWindow::~MainWindow() {
    if (_preview_timer) _preview_timer->stop();
    // The control objects go first: a thread that still runs is left to the
    // process's end by them, and with it the hub and the device service it
    // uses.
    const bool running = has_running_workers();
    _stream.reset();
    _library.reset();
    if (running) {
        (void)_metrics.release();
        (void)_device.release();
    }
}

void MainWindow::_connect_controls() {
    connect(_library.get(), &ThemeLibrary::loading_started, this,
            [this] { _reload_btn->setEnabled(false); });
    connect(_library.get(), &ThemeLibrary::loaded, this, [this](ThemeLibrary::Load kind) {
        _guarded([this, kind] { _on_themes_loaded(kind); });
    });
    connect(_library.get(), &ThemeLibrary::interpreter_busy, this,
            [this] { _status_label->setText(tq("interpreter_busy")); });
    _library->set_rescan_gate([this] { return !is_streaming(); });

    StreamControl* s = _stream.get();
    connect(s, &StreamControl::status, this, &MainWindow::_show_status);
    connect(s, &StreamControl::failed, this, &MainWindow::_on_failed);
    connect(s, &StreamControl::frame_sent, this, &MainWindow::_on_frame);
    connect(s, &StreamControl::frame_failed, this, &MainWindow::_on_frame_failed);
    connect(s, &StreamControl::frame_recovered, this, &MainWindow::_on_frame_recovered);
    connect(s, &StreamControl::preview_frame, this, &MainWindow::_show_pil);
    connect(s, &StreamControl::stream_finished, this, &MainWindow::_on_worker_finished);
    connect(s, &StreamControl::preview_ready, this,
            [this](const QImage& image, const SysSnapshot& sample, const ThemeHandle& theme,
                   int orient) {
                if (_wants_preview(theme, orient)) _on_preview_ready(image, sample);
            });
    connect(s, &StreamControl::preview_failed, this,
            [this](const QString& msg, const ThemeHandle& theme, int orient, bool unusable) {
                if (_wants_preview(theme, orient))
                    _status_label->setText(tq(unusable ? "preview_show_fail" : "preview_fail",
                                              {{"msg", msg.toStdString()}}));
            });
    connect(s, &StreamControl::preview_wanted, this, &MainWindow::refresh_preview);
    connect(s, &StreamControl::preview_recovered, this, [this](const ThemeHandle& theme) {
        // The theme, or Python, responds again: the pane is brought up to
        // date.
        if (_current && theme == *_current) refresh_preview();
    });
    connect(s, &StreamControl::preview_stuck, this, [this](const ThemeHandle& theme) {
        // The pane says so too, instead of promising a preview.
        if (_current && theme == *_current) {
            _preview->clear_image(tq("theme_not_responding", {{"name", theme.name()}}));
        }
    });
    connect(s, &StreamControl::theme_not_responding, this, &MainWindow::_on_not_responding);
    connect(s, &StreamControl::interpreter_busy, this,
            [this] { _status_label->setText(tq("interpreter_busy")); });
    connect(s, &StreamControl::hook_failed, this, &MainWindow::_show_error);
    connect(&s->keeper(), &StreamKeeper::resume_requested, this, &MainWindow::_on_keeper_resume);
    connect(&s->keeper(), &StreamKeeper::status, this, &MainWindow::_show_status);
}

void MainWindow::_on_not_responding(const std::string& name) {
    _status_label->setText(tq("theme_not_responding", {{"name", name}}));
}

void MainWindow::_on_themes_loaded(ThemeLibrary::Load kind) {
    _reload_btn->setEnabled(!is_streaming());
    switch (kind) {
        case ThemeLibrary::Load::First:
            _on_first_themes();
            return;
        case ThemeLibrary::Load::Reload:
            _after_live_reload();
            return;
        case ThemeLibrary::Load::Rescan:
        case ThemeLibrary::Load::Refresh:
            break;
    }
    // Any other discovery is a fresh look.
    _slideshow_script_gone = false;
    // The end of a rescan, or of the discovery on the way back from the
    // slideshow.
    _populate_theme_list();
    if (_is_slideshow_mode()) {
        try {
            _current = theme_cache().get_theme(SLIDESHOW_THEME_ID);
        } catch (const NoThemesError& e) {
            _status_label->setText(QString::fromUtf8(e.what()));
        }
    }
    _apply_theme_labels();
    refresh_preview();
    if (kind == ThemeLibrary::Load::Rescan) _report_rescan();
}

void MainWindow::_on_first_themes() {
    _slideshow_script_gone = false;
    _status_label->setText(tq("ready"));
    // A damaged display.json stays in view until a choice replaces it.
    if (!_display.load_error.empty()) {
        _status_label->setText(tq("display_settings_error", {{"msg", _display.load_error}}));
    }
    _choose_initial_theme();
    if (_current) {
        const auto [cw, ch] = _current->canvas_size(normalize_orientation(_settings.orientation));
        _preview->set_aspect(cw, ch);
    }
    _populate_theme_list();
    _apply_theme_labels();
    try {
        _apply_slideshow_to_theme();
    } catch (const std::exception& e) {
        _show_error(QString::fromUtf8(e.what()));
    }
    refresh_preview();
}

void MainWindow::_choose_initial_theme() {
    try {
        ThemeHandle theme = theme_cache().get_theme(_settings.theme_id);
        _current = theme;
        const std::string id = theme.id();
        if (id != _settings.theme_id) {
            _settings.theme_id = id;
            _save_settings();
        }
        if (id != SLIDESHOW_THEME_ID) {
            _settings.style_theme_id = id;
            _save_settings();
        }
    } catch (const NoThemesError& e) {
        QMessageBox::critical(this, tq("no_theme_title"), QString::fromUtf8(e.what()));
        _current.reset();
    }
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    _root_layout = named(new QHBoxLayout(central), "root_layout");
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(10);
    _root_layout->setAlignment(Qt::AlignTop);

    _left_panel = named(new QWidget(central), "left_panel");
    _left_panel->setMinimumWidth(LEFT_MIN_W);
    _left_panel->setMaximumWidth(LEFT_MAX_W);
    _left_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(_left_panel);
    column->setContentsMargins(0, 0, 0, 0);

    _header = new HeaderRow(_settings.language, _left_panel);
    column->addWidget(_header);
    connect(_header->language_combo(), &QComboBox::currentIndexChanged, this,
            &MainWindow::_on_language_changed);
    connect(_header->quit_button(), &QPushButton::clicked, this, &MainWindow::quit_app);
    connect(_header->about_button(), &QPushButton::clicked, this, &MainWindow::show_about);

    _display_mode_combo = named(new QComboBox(_left_panel), "display_mode_combo");
    connect(_display_mode_combo, &QComboBox::currentIndexChanged, this,
            &MainWindow::_on_display_mode_changed);
    column->addWidget(_display_mode_combo);

    _theme_panel = new ThemeListPanel(_left_panel);
    _list = _theme_panel->list();
    _reload_btn = _theme_panel->reload_button();
    _res_label = _theme_panel->resolution_label();
    _desc_label = _theme_panel->description_label();
    connect(_list, &QListWidget::currentItemChanged, this, &MainWindow::_on_theme_changed);
    connect(_list, &QListWidget::itemChanged, this, &MainWindow::_on_theme_favorite_toggled);
    connect(_reload_btn, &QPushButton::clicked, this, &MainWindow::reload_themes);
    column->addWidget(_theme_panel);

    _slideshow_group = new SlideshowPanel(
        normalize_slideshow_interval(_settings.slideshow_interval_s), _left_panel);
    _slideshow_folder_edit = _slideshow_group->folder_edit();
    _slideshow_mode_combo = _slideshow_group->mode_combo();
    _slideshow_res_label = _slideshow_group->resolution_label();
    connect(_slideshow_group->browse_button(), &QPushButton::clicked, this,
            &MainWindow::_on_slideshow_browse);
    connect(_slideshow_group->reset_button(), &QPushButton::clicked, this,
            &MainWindow::_on_slideshow_reset);
    connect(_slideshow_group->interval_spin(), &QDoubleSpinBox::valueChanged, this,
            &MainWindow::_on_slideshow_interval);
    connect(_slideshow_mode_combo, &QComboBox::currentIndexChanged, this,
            &MainWindow::_on_slideshow_mode);
    column->addWidget(_slideshow_group);
    _sync_slideshow_folder_edit();
    _slideshow_group->fill_play_modes(normalize_slideshow_mode(Value(_settings.slideshow_mode)));
    _fill_display_mode_combo();
    // The default photos folder and its note are there from the first
    // start, where a user looks for where photos go; a read-only install
    // goes without them, and nothing needs saying about that.
    try {
        ensure_default_photos_dir();
    } catch (const std::exception&) {
    }
    // A photos folder that cannot be made (a read-only install) must not
    // keep the window from opening; the status line tells.
    try {
        _apply_slideshow_to_theme();
    } catch (const std::exception& e) {
        _show_error(QString::fromUtf8(e.what()));
    }

    _display_group = new ScreenOptionsPanel(_display, _left_panel);
    connect(_display_group, &ScreenOptionsPanel::changed, this, &MainWindow::_on_display_choice);
    // The system's answer comes later, from the listener's thread; until
    // then the choice stays open.
    _display_group->set_session_news(!_session->unavailable());
    connect(_session.get(), &SessionService::reach_changed, _display_group,
            [this] { _display_group->set_session_news(!_session->unavailable()); });
    column->addWidget(_display_group);

    _options = new StreamOptionsPanel(_settings, _left_panel);
    _source_label = _options->source_label();
    _orient_group = _options->orientation_group();
    _start_btn = _options->start_button();
    _stop_btn = _options->stop_button();
    _status_label = _options->status_line();
    connect(_options->autostart_box(), &QCheckBox::toggled, this, &MainWindow::_on_autostart);
    connect(_options->autorun_box(), &QCheckBox::toggled, this, &MainWindow::_on_autorun);
    connect(_options->live_preview_box(), &QCheckBox::toggled, this, &MainWindow::_on_live_preview);
    connect(_orient_group, &QButtonGroup::idToggled, this, &MainWindow::_on_orientation_toggled);
    connect(_start_btn, &QPushButton::clicked, this, &MainWindow::start_stream);
    connect(_stop_btn, &QPushButton::clicked, this, &MainWindow::stop_stream);
    column->addWidget(_options);
    column->addStretch(1);

    _preview = named(new PreviewPane(central), "preview");
}

void MainWindow::set_tray(AppTray* tray) {
    _tray = tray;
}

void MainWindow::retranslate_ui() {
    _guarded([this] {
        setWindowTitle(tq("app_title"));
        _header->retranslate();
        _display_mode_combo->setToolTip(tq("display_mode_tip"));
        // Themes are added to the user's folder; Rescan reads both.
        _theme_panel->retranslate(theme_cache().user_themes_path(), theme_cache().theme_folders());

        _fill_display_mode_combo();
        _refresh_theme_item_texts();
        _fit_theme_list_height();

        _options->retranslate();
        _slideshow_group->retranslate();
        _slideshow_group->fill_play_modes(
            normalize_slideshow_mode(Value(_settings.slideshow_mode)));
        _display_group->retranslate();

        if (!is_streaming())
            _status_label->setText(tq(themes_loading() ? "themes_loading" : "ready"));
        if (!_preview->has_image())
            _preview->clear_image(
                tq(_current || themes_loading() ? "preview_loading" : "preview_none"));
        _apply_theme_labels();
        if (_tray) _tray->retranslate_ui();
    });
}

void MainWindow::_on_language_changed(int /*index*/) {
    _guarded([this] {
        const QString code = _header->language_combo()->currentData().toString();
        if (code.isEmpty() || code.toStdString() == i18n::language()) return;
        i18n::set_language(code.toStdString());
        _settings.language = code.toStdString();
        _save_settings();
        retranslate_ui();
        Q_EMIT language_changed(code);
    });
}

std::pair<int, int> MainWindow::_aspect() const {
    // The picture shown, else the frame the current theme is expected to
    // draw (the pane holds its canvas size until the first frame arrives).
    return _preview->aspect();
}

int MainWindow::_content_width_for_preview(int preview_w) const {
    int left = _left_panel->width();
    if (left == 0) left = LEFT_MIN_W;
    left = std::max(left, LEFT_MIN_W);
    const QMargins m = _root_layout->contentsMargins();
    return left + preview_w + m.left() + m.right() + _root_layout->spacing();
}

QSize MainWindow::_available_client_size() const {
    const QScreen* s = screen();
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return {1 << 20, 1 << 20};
    QSize room = s->availableGeometry().size();
    // The title bar and borders, known once the window is shown.
    if (isVisible()) room -= frameGeometry().size() - geometry().size();
    return room;
}

void MainWindow::Fit::expect_width(int width) {
    // A handful is plenty; a window system that drops a resize must not
    // make the list grow.
    if (requested_widths.size() >= 8) requested_widths.erase(requested_widths.begin());
    requested_widths.push_back(width);
}

void MainWindow::_keep_on_screen() {
    if (!isVisible() || isMaximized() || isFullScreen()) return;
    const QScreen* s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint at = frame.topLeft();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft()) move(at);
}

void MainWindow::_sync_preview_to_left(bool fit_window_width) {
    if (_layout_syncing) return;
    FlagGuard syncing(_layout_syncing);
    _guarded([&] {
        const QMargins m = _root_layout->contentsMargins();
        const int gaps = m.left() + m.right() + _root_layout->spacing();
        const QSize room = _available_client_size();
        int left_h = _left_panel->height();
        if (left_h < UNLAID_LEFT_HEIGHT) {
            left_h = std::max(_left_panel->sizeHint().height(), MIN_LEFT_HEIGHT);
            left_h = std::min(left_h, room.height() - m.top() - m.bottom());
        }
        const auto aspect = _aspect();
        if (aspect != _fit.cap_aspect) {
            // Another shape of picture: the window may grow for it again.
            _fit.pane_cap_w = 0;
            _fit.cap_aspect = aspect;
        }
        int max_w = room.width() - (_content_width_for_preview(0));
        if (_fit.pane_cap_w > 0) max_w = std::min(max_w, _fit.pane_cap_w);
        const QSize pane = pane_size_for(left_h, max_w, aspect);
        if (_preview->size() != pane) _preview->setFixedSize(pane);
        // Down to what the left column needs, beside the smallest preview.
        setMinimumSize(LEFT_MIN_W + MIN_PREVIEW_W + gaps,
                       _left_panel->minimumSizeHint().height() + m.top() + m.bottom());
        if (fit_window_width) {
            QSize target = size();
            const int needed = _content_width_for_preview(pane.width());
            if (std::abs(width() - needed) > FIT_TOLERANCE) target.setWidth(needed);
            if (target.height() > room.height()) {
                target.setHeight(std::max(room.height(), minimumHeight()));
            }
            if (target != size()) {
                _fit.expect_width(target.width());
                resize(target);
            }
            _keep_on_screen();
        }
    });
}

void MainWindow::_initial_layout() {
    _fit_theme_list_height();
    _left_panel->adjustSize();
    const QMargins m = _root_layout->contentsMargins();
    const QSize room = _available_client_size();
    // As tall as the column would like, but no taller than the screen
    // allows (and never below what the column needs).
    const int left_h =
        std::max(std::min(std::max(_left_panel->sizeHint().height(), MIN_LEFT_HEIGHT),
                          room.height() - m.top() - m.bottom()),
                 _left_panel->minimumSizeHint().height());
    const QSize pane =
        pane_size_for(left_h, room.width() - _content_width_for_preview(0), _aspect());
    _preview->setFixedSize(pane);
    {
        FlagGuard syncing(_layout_syncing);
        const int w = _content_width_for_preview(pane.width());
        _fit.expect_width(w);
        resize(w, left_h + m.top() + m.bottom());
    }
    _sync_preview_to_left(true);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    _sync_previews(!isMinimized());
    if (_layout_syncing) return;
    QTimer::singleShot(0, this, [this] {
        // Shown, the window knows its frame and so the room it has.
        _guarded([this] { _fit_theme_list_height(); });
        _sync_preview_to_left(true);
    });
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    _sync_previews(false);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) _sync_previews(_seen());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (_layout_syncing) return;
    const int w = event->size().width();
    const int old_w = event->oldSize().width();
    // Resizes arrive from the window system some time after they were
    // asked for, possibly several at once.
    const auto ours = std::find(_fit.requested_widths.begin(), _fit.requested_widths.end(), w);
    if (ours != _fit.requested_widths.end()) {
        _fit.requested_widths.erase(_fit.requested_widths.begin(), ours + 1);
    } else if (old_w > 0 && w != old_w) {
        // The user (or the window manager) chose this width: the preview
        // fits into it, keeping its shape, instead of pushing it back.
        _fit.pane_cap_w = std::max(MIN_PREVIEW_W, w - _content_width_for_preview(0));
    }
    _sync_preview_to_left(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The program lives on in the tray; only Quit ends it.
    event->ignore();
    hide();
}

void MainWindow::show_about() {
    _guarded([this] { AboutDialog(this).exec(); });
}

void MainWindow::quit_app() {
    _guarded([this] {
        if (_tray) {
            _tray->quit_app();
            return;
        }
        shutdown();
        // exit(), not quit(): since Qt 6 quit() first asks every window to close,
        // and this window only hides on close, which would cancel the quit.
        QCoreApplication::exit(0);
    });
}

void MainWindow::shutdown() {
    _guarded([this] {
        // The waits happen once: a second shutdown (start-up's, after the
        // tray's) only saves again.
        if (_shut_down) {
            _save_settings();
            return;
        }
        _shut_down = true;
        _library->shutdown();
        _preview_timer->stop();
        _stream->shutdown();
        // Saved before the SDK is stopped, so that nothing the user chose
        // depends on the SDK returning.
        _save_settings();
        // The vendor's SDK is reached through the interpreter, which a theme
        // stuck in one C call may hold for good: stopping it then would wait
        // without bound. The stuck thread keeps the process from running
        // destructors at exit, and the display simply stops receiving frames.
        if (!script::interpreter_blocked()) _device->stop_sdk();
    });
}

bool MainWindow::has_running_workers() const {
    return (_stream && _stream->has_running_threads()) ||
           (_library && _library->has_running_threads());
}

bool MainWindow::themes_loading() const {
    return _library->loading();
}

bool MainWindow::hooks_busy() const {
    return _stream->hooks_busy();
}

bool MainWindow::is_streaming() const {
    return _stream->streaming();
}

bool MainWindow::_save_settings() {
    try {
        if (const auto kept = _settings.save()) {
            _show_status(
                tq("settings_kept_bad", {{"path", QDir::toNativeSeparators(*kept).toStdString()}}));
        }
        return true;
    } catch (const std::exception& e) {
        _show_error(QString::fromUtf8(e.what()));
        return false;
    }
}

void MainWindow::_show_error(const QString& message) {
    _show_status(tq("error", {{"msg", message.toStdString()}}));
}

void MainWindow::_show_status(const QString& text) {
    if (!_status_label) {
        // Still being built: shown once the status line exists.
        _pending_status = text;
        return;
    }
    _status_label->setText(text);
}

}  // namespace lumetra
