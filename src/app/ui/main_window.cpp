// The window's frame: construction and the widget tree, sizing the preview
// to the left column, language, closing, quitting and shutdown.
#include "app/ui/main_window.h"

#include "app/core/device_service.h"
#include "app/core/i18n.h"
#include "app/core/orientation.h"
#include "app/core/session_service.h"
#include "app/core/stream_keeper.h"
#include "app/core/stream_worker.h"
#include "app/core/theme_folder_watch.h"
#include "app/core/virtual_display_options.h"
#include "app/platform/autostart.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"
#include "app/script/deadline.h"
#include "app/script/device_backend.h"
#include "app/themes/loader.h"
#include "app/ui/about_dialog.h"
#include "app/ui/preview_pane.h"
#include "app/ui/preview_worker.h"
#include "app/ui/status_line.h"
#include "app/ui/text_colour.h"
#include "app/ui/tray.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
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
// The language box's width, in letters: room for "English".
constexpr int LANGUAGE_LETTERS = 7;
constexpr double THREAD_POLL_S = 0.005;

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

// Gives a freshly made child the object name tests find it by.
template <class T>
T* named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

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

// Written as a style sheet so that it is read like the other labels'.
QString colour_sheet(const QColor& colour, const QString& rest = {}) {
    return QStringLiteral("color:%1;%2").arg(colour.name(), rest);
}

// Waits for a thread through the injectable clock, so that tests of the
// shutdown bound run without real waiting. Gives false when time ran out.
bool wait_for_thread(const QThread& thread, int timeout_ms) {
    Clock& c = clock();
    const double deadline = c.monotonic_s() + timeout_ms / 1000.0;
    while (thread.isRunning()) {
        if (c.monotonic_s() >= deadline) return false;
        c.sleep_s(THREAD_POLL_S);
    }
    return true;
}

}  // namespace

MainWindow::MainWindow(AppSettings& settings, QWidget* parent)
    : MainWindow(settings, Services{}, parent) {}

MainWindow::MainWindow(AppSettings& record, Services services, QWidget* parent)
    : QMainWindow(parent), _settings(record) {
    _layout_syncing = false;
    i18n::set_language(_settings.language);

    _metrics = services.metrics ? std::move(services.metrics) : std::make_unique<MetricsHub>();
    if (services.device) {
        _device = std::move(services.device);
    } else {
        // The vendor's package when it imports; without it the service
        // reports itself unavailable and Start says so.
        DeviceBackend backend = make_device_backend({});
        _device = std::make_unique<DeviceService>(std::move(backend.sdk),
                                                  std::move(backend.sdk_missing_reason));
    }
    _session =
        services.session ? std::move(services.session) : std::make_unique<NoSessionService>();
    _watch_themes = services.watch_themes;
    _keeper = std::make_unique<StreamKeeper>(*_device);
    try {
        _display = DisplaySettings::load();
        if (!_display.load_error.empty()) {
            _pending_status = tq("display_settings_error", {{"msg", _display.load_error}});
        }
    } catch (const std::exception& e) {
        _pending_status = tq("display_settings_error", {{"msg", std::string(e.what())}});
    }
    _keeper->set_display_settings(_display);
    _keeper->follow(*_session);
    connect(_keeper.get(), &StreamKeeper::resume_requested, this, &MainWindow::_on_keeper_resume);
    connect(_keeper.get(), &StreamKeeper::status, this, &MainWindow::_show_status);

    _hooks = new HookRunner(this);
    // The themes are found on a thread of their own; the window shows that
    // they are loading and picks its theme once they are there.
    _build_ui();
    connect(_hooks, &HookRunner::failed, this, [this](const QString& msg) { _show_error(msg); });
    _root_layout->addWidget(_left_panel, 0);
    _root_layout->addWidget(_preview, 0);

    _preview_timer = named(new QTimer(this), "preview_timer");
    _preview_timer->setInterval(PREVIEW_INTERVAL_MS);
    connect(_preview_timer, &QTimer::timeout, this, &MainWindow::refresh_preview);
    _sync_previews(_seen());
    _watch_timer = new QTimer(this);
    _watch_timer->setInterval(WATCH_INTERVAL_MS);
    connect(_watch_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _watch_workers(); }); });
    _watch_timer->start();

    retranslate_ui();
    _populate_theme_list();
    _apply_theme_labels();
    _status_label->setText(tq("themes_loading"));
    if (!_pending_status.isEmpty()) _show_status(_pending_status);

    QTimer::singleShot(0, this, [this] { _guarded([this] { _initial_layout(); }); });
    // Watched from before the first discovery, so that a change made while
    // it runs is loaded after it; a folder that does not exist yet is
    // watched once that discovery has made it.
    if (QFileInfo(theme_cache().themes_path()).isDir()) _guarded([this] { _make_folder_watch(); });
    _start_discovery();

    // Rewritten at every launch so that a moved program still starts.
    if (_settings.autostart) Autostart::set_enabled(true);
}

MainWindow::~MainWindow() {
    if (_preview_timer) _preview_timer->stop();
    if (_watch_timer) _watch_timer->stop();
    // Destroying a running QThread aborts the process, and a running thread
    // still uses the hub, the device service and its theme: leave them all
    // to the process's end.
    if (has_running_workers()) {
        if (_worker && _worker->isRunning()) (void)_worker.release();
        for (auto& w : _abandoned_streams) {
            if (w && w->isRunning()) (void)w.release();
        }
        if (_preview_worker && _preview_worker->isRunning()) _preview_worker->setParent(nullptr);
        if (_discovery_worker && _discovery_worker->isRunning())
            _discovery_worker->setParent(nullptr);
        for (const auto& t : _left_behind) {
            if (t && t->isRunning()) t->setParent(nullptr);
        }
        (void)_metrics.release();
        (void)_device.release();
    }
}

void MainWindow::_start_discovery() {
    if (_discovery) return;
    _discovery = std::make_shared<DiscoveryProgress>();
    auto* w = new DiscoveryWorker(_discovery, 0, this);
    connect(w, &QThread::finished, this, [this, w] {
        _guarded([this, w] { _on_discovery_finished(w); });
        w->deleteLater();
    });
    _discovery_worker = w;
    _reload_btn->setEnabled(false);
    w->start();
}

void MainWindow::_on_discovery_finished(DiscoveryWorker* finished) {
    if (!_discovery) return;
    DiscoveryResult result;
    std::vector<QString> files;
    std::vector<QString> error_files;
    QStringList entries;
    {
        std::lock_guard lock(_discovery->mutex);
        // A thread left behind that ends after all: its work was redone.
        if (finished->generation() != _discovery->generation || !_discovery->done) return;
        result = std::move(_discovery->result);
        files = std::move(_discovery->theme_files);
        error_files = std::move(_discovery->error_files);
        entries = _discovery->entries;
        if (!_discovery->failure.isEmpty())
            result.errors.push_back(_discovery->failure.toStdString());
    }
    _discovery.reset();
    _discovery_worker = nullptr;
    _reload_btn->setEnabled(!is_streaming());
    const bool live = std::exchange(_reload_running, false);
    if (live) {
        _keep_last_good(result, files, error_files, entries);
    } else {
        // Any other discovery is a fresh look: a failing script costs its
        // entry, as it does at start-up.
        _kept_errors.clear();
        _slideshow_script_gone = false;
    }
    _themes_by_file.clear();
    for (std::size_t i = 0; i < result.themes.size() && i < files.size(); ++i) {
        _themes_by_file[files[i]].push_back(result.themes[i]);
    }
    theme_cache().commit(std::move(result));
    // Loading every theme leaves much of the C heap free again; a program
    // that runs for days gives that back instead of keeping it resident.
    platform::release_free_heap();

    if (!_themes_ready) {
        _themes_ready = true;
        if (!_folder_watch) _make_folder_watch();
        _on_first_themes();
        _run_queued_discovery();
        return;
    }
    if (live) {
        _after_live_reload();
        _run_queued_discovery();
        return;
    }
    // The end of a rescan, or of the discovery on the way back from the
    // slideshow.
    const bool rescan = std::exchange(_rescan_pending, false);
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
    if (rescan) _report_rescan();
    _run_queued_discovery();
}

void MainWindow::_run_queued_discovery() {
    if (_discovery || _shut_down) return;
    if (std::exchange(_rescan_queued, false) && !is_streaming()) {
        // A rescan loads every script afresh, the changes that came
        // meanwhile included.
        _reload_queued = false;
        _rescan_pending = true;
        _start_discovery();
        _status_label->setText(tq("themes_loading"));
        return;
    }
    if (std::exchange(_reload_queued, false)) {
        _reload_running = true;
        _start_discovery();
    }
}

void MainWindow::_on_first_themes() {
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
    if (_start_when_loaded) {
        _start_when_loaded = false;
        start_stream();
    }
}

void MainWindow::_leave_behind(QThread* thread) {
    if (!thread) return;
    std::erase_if(_left_behind, [](const QPointer<QThread>& t) { return t.isNull(); });
    _left_behind.emplace_back(thread);
}

void MainWindow::_watch_workers() {
    const double now = clock().monotonic_s();
    const double stuck_after = RENDER_DEADLINE_S + script::STUCK_GRACE_S;
    const auto report = [this](const std::string& name) {
        _status_label->setText(script::interpreter_blocked()
                                   ? tq("interpreter_busy")
                                   : tq("theme_not_responding", {{"name", name}}));
    };

    // Python held for good by a script stuck in C: nothing else can draw
    // until it lets go, which the status line says once.
    const bool blocked = script::interpreter_blocked();
    if (blocked && !_said_busy) _status_label->setText(tq("interpreter_busy"));
    _said_busy = blocked;

    // A stop that the stream has not honoured within the bounded wait: the
    // stream is left behind and the controls come back.
    if (_worker && _worker->isRunning() && _stop_asked_s > 0.0 &&
        now - _stop_asked_s >= STREAM_WAIT_MS / 1000.0) {
        _stop_asked_s = 0.0;
        _abandoned_streams.push_back(std::move(_worker));
        _on_worker_finished();
    }
    if (_worker && _worker->isRunning()) {
        const double since = _worker->render_since_s();
        if (since > 0.0 && now - since >= stuck_after) {
            if (!_reported_stuck && _stop_asked_s == 0.0) {
                report(_worker_theme ? _worker_theme->name() : std::string());
            }
            _reported_stuck = true;
        } else {
            _reported_stuck = false;
        }
    }

    if (_preview_worker && _preview_worker->isRunning()) {
        const double since = _preview_worker->render_since_s();
        if (since > 0.0 && now - since >= stuck_after) {
            PreviewWorker* stuck = _preview_worker;
            _unresponsive.push_back(stuck->theme());
            _preview_worker = nullptr;
            _leave_behind(stuck);
            report(stuck->theme().name());
            // The pane says so too, instead of promising a preview.
            if (_current && stuck->theme() == *_current) {
                _preview->clear_image(
                    tq("theme_not_responding", {{"name", stuck->theme().name()}}));
            }
            if (_preview_wanted) {
                _preview_wanted = false;
                refresh_preview();
            }
        }
    }

    if (_discovery) {
        bool restart = false;
        {
            std::lock_guard lock(_discovery->mutex);
            const double since = _discovery->entry_started_s;
            if (since > 0.0 && now - since >= LOAD_DEADLINE_S + script::STUCK_GRACE_S) {
                if (script::interpreter_blocked()) {
                    _status_label->setText(tq("interpreter_busy"));
                } else {
                    // Stuck in C code without Python's lock: the next
                    // scripts load on a new thread.
                    ++_discovery->generation;
                    const QString& entry = _discovery->entries[_discovery->next];
                    _discovery->result.errors.push_back(entry.toStdString() + ": " +
                                                        i18n::t("load_not_responding"));
                    _discovery->result.error_locations.emplace_back();
                    _discovery->error_files.push_back(entry);
                    ++_discovery->next;
                    _discovery->entry_started_s = 0.0;
                    restart = true;
                }
            }
        }
        if (restart) {
            _leave_behind(_discovery_worker);
            int generation = 0;
            {
                std::lock_guard lock(_discovery->mutex);
                generation = _discovery->generation;
            }
            auto* w = new DiscoveryWorker(_discovery, generation, this);
            connect(w, &QThread::finished, this, [this, w] {
                _guarded([this, w] { _on_discovery_finished(w); });
                w->deleteLater();
            });
            _discovery_worker = w;
            w->start();
        }
    }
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

    _build_header(column);
    _display_mode_combo = named(new QComboBox(_left_panel), "display_mode_combo");
    connect(_display_mode_combo, &QComboBox::currentIndexChanged, this,
            &MainWindow::_on_display_mode_changed);
    column->addWidget(_display_mode_combo);
    _build_theme_panel(column);
    _build_slideshow_group(column);
    _sync_slideshow_folder_edit();
    _fill_slideshow_mode_combo();
    _fill_display_mode_combo();
    // A photos folder that cannot be made (a read-only install) must not
    // keep the window from opening; the status line tells.
    try {
        _apply_slideshow_to_theme();
    } catch (const std::exception& e) {
        _show_error(QString::fromUtf8(e.what()));
    }
    _build_display_group(column);
    _build_options(column);

    _preview = named(new PreviewPane(central), "preview");
}

void MainWindow::_build_header(QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    _mode_label = named(new QLabel(_left_panel), "mode_label");
    _lang_combo = named(new QComboBox(_left_panel), "lang_combo");
    // As wide as a few letters rather than its widest name: measuring
    // "中文" would load a Chinese font (about 3 MB) into a window that may
    // stay in the tray all along.
    _lang_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _lang_combo->setMinimumContentsLength(LANGUAGE_LETTERS);
    _quit_btn = named(new QPushButton(_left_panel), "quit_btn");
    _about_btn = named(new QPushButton(_left_panel), "about_btn");
    row->addWidget(_mode_label);
    row->addStretch(1);
    row->addWidget(_lang_combo);
    row->addWidget(_quit_btn);
    row->addWidget(_about_btn);
    column->addLayout(row);

    int current = 0;
    for (const auto& choice : i18n::LANG_CHOICES) {
        const QString code = QString::fromUtf8(choice.code.data(), choice.code.size());
        if (code.toStdString() == _settings.language) current = _lang_combo->count();
        _lang_combo->addItem(QString::fromUtf8(choice.label.data(), choice.label.size()), code);
    }
    _lang_combo->setCurrentIndex(current);
    connect(_lang_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_language_changed);
    connect(_quit_btn, &QPushButton::clicked, this, &MainWindow::quit_app);
    connect(_about_btn, &QPushButton::clicked, this, &MainWindow::show_about);
}

void MainWindow::_build_theme_panel(QVBoxLayout* column) {
    _theme_panel = named(new QWidget(_left_panel), "theme_panel");
    auto* panel = new QVBoxLayout(_theme_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);

    _list = named(new QListWidget(_theme_panel), "list");
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    panel->addWidget(_list, 0);
    connect(_list, &QListWidget::currentItemChanged, this, &MainWindow::_on_theme_changed);
    connect(_list, &QListWidget::itemChanged, this, &MainWindow::_on_theme_favorite_toggled);

    _reload_btn = named(new QPushButton(_theme_panel), "reload_btn");
    connect(_reload_btn, &QPushButton::clicked, this, &MainWindow::reload_themes);
    panel->addWidget(_reload_btn);

    _path_label = named(new QLabel(_theme_panel), "path_label");
    _path_label->setWordWrap(true);
    // The folder's green and the description's grey-blue, dark enough to be
    // read on the window's background.
    const QColor window_bg = palette().color(QPalette::Window);
    _path_label->setStyleSheet(
        colour_sheet(readable_on(QColor(0x66, 0xaa, 0x88), window_bg), " font-size:11px;"));
    panel->addWidget(_path_label);

    _res_label = named(new QLabel(_theme_panel), "res_label");
    _res_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    panel->addWidget(_res_label);

    _desc_label = named(new QLabel(_theme_panel), "desc_label");
    _desc_label->setWordWrap(true);
    _desc_label->setStyleSheet(colour_sheet(readable_on(QColor(0x88, 0xaa, 0xaa), window_bg)));
    panel->addWidget(_desc_label);

    column->addWidget(_theme_panel);
}

void MainWindow::_build_slideshow_group(QVBoxLayout* column) {
    _slideshow_group = named(new QGroupBox(_left_panel), "slideshow_group");
    auto* group = new QVBoxLayout(_slideshow_group);
    group->setContentsMargins(8, 8, 8, 8);
    group->setSpacing(6);

    _slideshow_folder_label = named(new QLabel(_slideshow_group), "slideshow_folder_label");
    group->addWidget(_slideshow_folder_label);
    _slideshow_folder_edit = named(new QLineEdit(_slideshow_group), "slideshow_folder_edit");
    _slideshow_folder_edit->setReadOnly(true);
    group->addWidget(_slideshow_folder_edit);

    auto* buttons = new QHBoxLayout();
    _slideshow_browse_btn = named(new QPushButton(_slideshow_group), "slideshow_browse_btn");
    _slideshow_reset_btn = named(new QPushButton(_slideshow_group), "slideshow_reset_btn");
    buttons->addWidget(_slideshow_browse_btn);
    buttons->addWidget(_slideshow_reset_btn);
    group->addLayout(buttons);
    connect(_slideshow_browse_btn, &QPushButton::clicked, this, &MainWindow::_on_slideshow_browse);
    connect(_slideshow_reset_btn, &QPushButton::clicked, this, &MainWindow::_on_slideshow_reset);

    auto* interval = new QHBoxLayout();
    _slideshow_interval_label = named(new QLabel(_slideshow_group), "slideshow_interval_label");
    _slideshow_interval_spin =
        named(new QDoubleSpinBox(_slideshow_group), "slideshow_interval_spin");
    _slideshow_interval_spin->setRange(1.0, 3600.0);
    _slideshow_interval_spin->setSingleStep(1.0);
    _slideshow_interval_spin->setDecimals(0);
    _slideshow_interval_spin->setValue(
        normalize_slideshow_interval(_settings.slideshow_interval_s));
    interval->addWidget(_slideshow_interval_label);
    interval->addWidget(_slideshow_interval_spin, 1);
    group->addLayout(interval);
    connect(_slideshow_interval_spin, &QDoubleSpinBox::valueChanged, this,
            &MainWindow::_on_slideshow_interval);

    auto* mode = new QHBoxLayout();
    _slideshow_mode_label = named(new QLabel(_slideshow_group), "slideshow_mode_label");
    _slideshow_mode_combo = named(new QComboBox(_slideshow_group), "slideshow_mode_combo");
    mode->addWidget(_slideshow_mode_label);
    mode->addWidget(_slideshow_mode_combo, 1);
    group->addLayout(mode);
    connect(_slideshow_mode_combo, &QComboBox::currentIndexChanged, this,
            &MainWindow::_on_slideshow_mode);

    _slideshow_res_label = named(new QLabel(_slideshow_group), "slideshow_res_label");
    _slideshow_res_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    group->addWidget(_slideshow_res_label);

    column->addWidget(_slideshow_group);
}

void MainWindow::_build_options(QVBoxLayout* column) {
    _source_label = named(new QLabel(_left_panel), "source_label");
    column->addWidget(_source_label);

    auto* options = new QHBoxLayout();
    _autostart_cb = named(new QCheckBox(_left_panel), "autostart_cb");
    _autorun_cb = named(new QCheckBox(_left_panel), "autorun_cb");
    _live_preview_cb = named(new QCheckBox(_left_panel), "live_preview_cb");
    _autostart_cb->setChecked(_settings.autostart);
    _autorun_cb->setChecked(_settings.auto_run);
    _live_preview_cb->setChecked(_settings.live_preview);
    connect(_autostart_cb, &QCheckBox::toggled, this, &MainWindow::_on_autostart);
    connect(_autorun_cb, &QCheckBox::toggled, this, &MainWindow::_on_autorun);
    connect(_live_preview_cb, &QCheckBox::toggled, this, &MainWindow::_on_live_preview);
    options->addWidget(_autostart_cb);
    options->addWidget(_autorun_cb);
    options->addWidget(_live_preview_cb);
    options->addStretch(1);
    column->addLayout(options);

    auto* orientation = new QHBoxLayout();
    _orient_label = named(new QLabel(_left_panel), "orient_label");
    orientation->addWidget(_orient_label);
    _orient_group = named(new QButtonGroup(this), "orient_group");
    _orient_group->setExclusive(true);
    for (const int angle : ORIENTATIONS) {
        auto* radio = new QRadioButton(_left_panel);
        radio->setObjectName(QStringLiteral("orient_radio_%1").arg(angle));
        _orient_radios[angle] = radio;
        _orient_group->addButton(radio, angle);
        orientation->addWidget(radio);
    }
    orientation->addStretch(1);
    column->addLayout(orientation);
    _orient_radios.at(normalize_orientation(_settings.orientation))->setChecked(true);
    connect(_orient_group, &QButtonGroup::idToggled, this, &MainWindow::_on_orientation_toggled);

    auto* buttons = new QHBoxLayout();
    _start_btn = named(new QPushButton(_left_panel), "start_btn");
    _stop_btn = named(new QPushButton(_left_panel), "stop_btn");
    _stop_btn->setEnabled(false);
    connect(_start_btn, &QPushButton::clicked, this, &MainWindow::start_stream);
    connect(_stop_btn, &QPushButton::clicked, this, &MainWindow::stop_stream);
    buttons->addWidget(_start_btn);
    buttons->addWidget(_stop_btn);
    column->addLayout(buttons);

    _status_label = named(new StatusLine(_left_panel), "status_label");
    column->addWidget(_status_label);
    column->addStretch(1);
}

void MainWindow::set_tray(AppTray* tray) {
    _tray = tray;
}

void MainWindow::retranslate_ui() {
    _guarded([this] {
        const QString themes_folder = QDir::toNativeSeparators(theme_cache().themes_path());
        const i18n::Args path{{"path", themes_folder.toStdString()}};

        setWindowTitle(tq("app_title"));
        _mode_label->setText(tq("display_mode"));
        _display_mode_combo->setToolTip(tq("display_mode_tip"));
        _quit_btn->setText(tq("quit"));
        _about_btn->setText(tq("about"));
        _lang_combo->setToolTip(tq("language"));
        _reload_btn->setText(tq("rescan_themes"));
        _reload_btn->setToolTip(tq("rescan_tip", path));
        _list->setToolTip(tq("themes_list_tip"));
        _path_label->setText(tq("themes_dir", path));

        _fill_display_mode_combo();
        _refresh_theme_item_texts();
        _fit_theme_list_height();

        _autostart_cb->setText(tq("autostart"));
        _autorun_cb->setText(tq("auto_run"));
        _live_preview_cb->setText(tq("live_preview"));
        _live_preview_cb->setToolTip(tq("live_preview_tip"));
        _orient_label->setText(tq("orientation"));
        _orient_label->setToolTip(tq("orientation_tip"));
        for (const auto& [angle, radio] : _orient_radios) {
            radio->setText(tq("orient_" + std::to_string(angle)));
            radio->setToolTip(tq("orientation_tip"));
        }
        _start_btn->setText(tq("start"));
        _stop_btn->setText(tq("stop"));
        _slideshow_group->setTitle(tq("slideshow_group"));
        _slideshow_folder_label->setText(tq("slideshow_folder"));
        _slideshow_folder_edit->setToolTip(tq("slideshow_folder_tip"));
        _slideshow_browse_btn->setText(tq("slideshow_browse"));
        _slideshow_reset_btn->setText(tq("slideshow_reset"));
        _slideshow_interval_label->setText(tq("slideshow_interval"));
        _slideshow_mode_label->setText(tq("slideshow_mode"));

        _fill_slideshow_mode_combo();
        _retranslate_display_group();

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
        const QString code = _lang_combo->currentData().toString();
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

void MainWindow::_expect_width(int width) {
    // A handful is plenty; a window system that drops a resize must not
    // make the list grow.
    if (_requested_widths.size() >= 8) _requested_widths.erase(_requested_widths.begin());
    _requested_widths.push_back(width);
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
        if (aspect != _cap_aspect) {
            // Another shape of picture: the window may grow for it again.
            _pane_cap_w = 0;
            _cap_aspect = aspect;
        }
        int max_w = room.width() - (_content_width_for_preview(0));
        if (_pane_cap_w > 0) max_w = std::min(max_w, _pane_cap_w);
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
                _expect_width(target.width());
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
        _expect_width(w);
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
    const auto ours = std::find(_requested_widths.begin(), _requested_widths.end(), w);
    if (ours != _requested_widths.end()) {
        _requested_widths.erase(_requested_widths.begin(), ours + 1);
    } else if (old_w > 0 && w != old_w) {
        // The user (or the window manager) chose this width: the preview
        // fits into it, keeping its shape, instead of pushing it back.
        _pane_cap_w = std::max(MIN_PREVIEW_W, w - _content_width_for_preview(0));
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
        _folder_watch.reset();
        // Quit wins over any resume.
        _keeper->user_stopped();
        _preview_timer->stop();
        _watch_timer->stop();
        if (_preview_worker && _preview_worker->isRunning()) {
            wait_for_thread(*_preview_worker, PREVIEW_WAIT_MS);
        }
        if (_worker && _worker->isRunning()) {
            _worker->stop();
            wait_for_thread(*_worker, STREAM_WAIT_MS);
        }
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
    const auto running = [](const QThread* t) { return t && t->isRunning(); };
    if (running(_worker.get()) || running(_preview_worker) || running(_discovery_worker))
        return true;
    for (const auto& w : _abandoned_streams) {
        if (running(w.get())) return true;
    }
    for (const auto& t : _left_behind) {
        if (running(t)) return true;
    }
    return hooks_busy();
}

bool MainWindow::themes_loading() const {
    return static_cast<bool>(_discovery);
}

bool MainWindow::hooks_busy() const {
    return _hooks && _hooks->busy();
}

bool MainWindow::is_streaming() const {
    return _worker && _worker->isRunning();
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
