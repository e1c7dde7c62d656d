#include "app/ui/app_main.h"

#include "app/core/device/device_service.h"
#include "app/core/device/virtual_display_options.h"
#include "app/core/metrics/metrics.h"
#include "app/core/settings/settings.h"
#include "app/core/stream/session_service.h"
#include "app/core/text/i18n.h"
#include "app/platform/meta.h"
#include "app/platform/os.h"
#include "app/script/device_backend.h"
#include "app/ui/main_window.h"
#include "app/ui/tray.h"
#include "app/ui/virtual_display_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QSharedMemory>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace lumetra {

namespace {

constexpr int AUTO_RUN_DELAY_MS = 600;
constexpr int TRAY_NOTICE_MS = 2000;

void set_default_env(const char* name, const char* value) {
    // Present, even empty, means the user chose.
    if (std::getenv(name) == nullptr) qputenv(name, value);
}

// What must be in place before Qt starts.
void prepare_process(bool windows) {
    platform::limit_heap_arenas();
    set_default_env("QT_LOGGING_RULES", "qt.qpa.window=false");
    // The Windows platform plugin with its awareness option exists only on
    // Windows; elsewhere Qt would refuse to start with that default.
    if (windows) set_default_env("QT_QPA_PLATFORM", "windows:dpiawareness=1");
    platform::set_dpi_awareness();
}

// Qt's argc and argv. QApplication keeps references to both for its whole
// life, so they live as long as the process.
struct QtArgs {
    int argc = 0;
    std::vector<char*> argv;
};

QtArgs& qt_args_for(const std::vector<std::string>& all, bool windows) {
    static std::vector<QByteArray> bytes;
    static QtArgs args;
    for (const QString& a : AppMain::qt_arguments(all, windows)) bytes.push_back(a.toLocal8Bit());
    for (auto& b : bytes) args.argv.push_back(b.data());
    args.argv.push_back(nullptr);
    args.argc = static_cast<int>(bytes.size());
    return args;
}

// Claims the single-instance guard in `guard`, to be held until the process
// ends: releasing it early lets a second copy in. One per user: another
// user's copy on the same machine is no reason to refuse. False when
// another copy holds it.
bool claim_single_instance(QSharedMemory& guard) {
    {
        // A copy that was killed leaves its segment behind on Unix, where it
        // would refuse every later start. Attaching and detaching removes
        // such an orphan; a segment that a running copy holds stays, since
        // that copy is still attached.
        QSharedMemory orphan(guard.key());
        if (orphan.attach()) orphan.detach();
    }
    return guard.create(1);
}

// The session ending (SIGTERM, SIGINT, a log-off) takes the same road as
// Quit in the tray: workers stopped, settings saved, icon removed.
std::unique_ptr<QSocketNotifier> quit_on_session_end(QApplication& app, MainWindow& window,
                                                     AppTray& tray) {
    std::unique_ptr<QSocketNotifier> term;
    if (const int fd = platform::termination_fd(); fd >= 0) {
        term = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(term.get(), &QSocketNotifier::activated, &tray, [&tray] {
            platform::drain_termination_fd();
            tray.quit_app();
        });
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window] { window.shutdown(); });
    return term;
}

// The window or the tray's notice, then streaming when the settings ask
// for it at start.
void show_first(MainWindow& window, AppTray& tray, const AppSettings& settings,
                const LaunchOptions& opts) {
    if (settings.start_minimized || opts.minimized) {
        window.hide();
        tray.showMessage(i18n::tq("app_title"), i18n::tq("tray_running"),
                         QSystemTrayIcon::Information, TRAY_NOTICE_MS);
    } else {
        window.show();
    }
    if (settings.auto_run && !opts.no_auto_run) {
        QTimer::singleShot(AUTO_RUN_DELAY_MS, &window, &MainWindow::start_stream);
    }
}

// From a started QApplication to the exit code: the windows, the event
// loop and the final shutdown.
int run_program(QApplication& app, const LaunchOptions& opts,
                const VirtualDisplayOptions& virtual_display) {
    AppSettings settings = AppSettings::load();
    i18n::set_language(settings.language);

    QSharedMemory guard(QString::fromStdString(platform::per_user_name(SINGLE_INSTANCE_KEY)));
    if (!claim_single_instance(guard)) {
        QMessageBox::information(nullptr, i18n::tq("already_running_title"),
                                 i18n::tq("already_running_body"));
        return 0;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, i18n::tq("tray_unavailable_title"),
                              i18n::tq("tray_unavailable_body"));
        return 1;
    }
    if (opts.minimized) settings.start_minimized = true;

    const QIcon icon = AppMain::_default_icon();
    QApplication::setWindowIcon(icon);

    DeviceBackend backend = make_device_backend(virtual_display);
    VirtualDisplay* simulated = backend.virtual_display;
    MainWindow::Services services;
    services.metrics = std::make_unique<MetricsHub>();
    services.device = std::make_unique<DeviceService>(std::move(backend.sdk),
                                                      std::move(backend.sdk_missing_reason));
    services.session = SessionService::create();
    MainWindow window(settings, std::move(services));
    AppTray tray(&window, icon);
    tray.show();

    std::unique_ptr<VirtualDisplayWindow> simulated_window;
    if (simulated && VirtualDisplayWindow::display_server_present()) {
        simulated_window = std::make_unique<VirtualDisplayWindow>(*simulated);
        simulated_window->show();
    }

    const auto term = quit_on_session_end(app, window, tray);
    show_first(window, tray, settings, opts);
    const int code = QApplication::exec();
    window.shutdown();
    if (window.has_running_workers()) {
        // A worker that outlived shutdown's waits may still be inside the
        // interpreter or the SDK: end without running destructors.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace

int AppMain::main(int argc, char** argv) {
    const bool windows = platform::running_on_windows();
    prepare_process(windows);

    const std::vector<std::string> all(argv, argv + argc);
    const ParsedArgs parsed =
        _parse_args(std::vector<std::string>(all.begin() + (argc > 0), all.end()));
    if (parsed.exit_code) {
        std::fputs(parsed.output.c_str(), *parsed.exit_code == 0 ? stdout : stderr);
        return *parsed.exit_code;
    }
    const LaunchOptions& opts = parsed.options;
    VirtualDisplayOptions virtual_display;
    try {
        virtual_display = virtual_display_options(opts.virtual_display, opts.virtual_display_dir);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra: error: --virtual-display: %s\n", e.what());
        return 2;
    }

    QtArgs& qt = qt_args_for(all, windows);
    try {
        QApplication app(qt.argc, qt.argv.data());
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
        return run_program(app, opts, virtual_display);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumetra: start-up failed: %s\n", e.what());
        return 1;
    }
}

}  // namespace lumetra
