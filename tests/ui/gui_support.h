#pragma once

// Helpers for driving the main window under the offscreen platform: theme
// scripts in a temporary folder, message boxes closed from the test, the
// settings file as it is on disk.

#include "app/control/preview_worker.h"
#include "app/control/stream_control.h"
#include "app/control/theme_folder_watch.h"
#include "app/core/device/device_service.h"
#include "app/core/settings/settings.h"
#include "app/core/slideshow/slideshow.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "app/ui/main_window.h"
#include "fake_sdk.h"
#include "test_support.h"
#include "theme_scripts.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra {

// What the tests look at through the window's children, found by object
// name: the stream control and the theme library, whose signals stand in
// for what a worker reports. Only the sizing pass and the source line's
// wording are reached inside the window.
struct MainWindowTestAccess {
    static constexpr int STREAM_WAIT_MS = StreamControl::STREAM_WAIT_MS;

    static StreamControl& control(const MainWindow& w) {
        auto* found = w.findChild<StreamControl*>(QStringLiteral("stream_control"));
        if (!found) throw std::runtime_error("no stream_control");
        return *found;
    }
    static ThemeLibrary& library(const MainWindow& w) {
        auto* found = w.findChild<ThemeLibrary*>(QStringLiteral("theme_library"));
        if (!found) throw std::runtime_error("no theme_library");
        return *found;
    }
    static StreamWorker* worker(const MainWindow& w) { return control(w).worker().get(); }
    static PreviewWorker* preview_worker(const MainWindow& w) {
        return control(w).preview_worker();
    }
    // Every thread the window's children hold that may still run: the
    // stream worker, previews and discoveries (those left behind included).
    static std::vector<QThread*> threads(const MainWindow& w) {
        std::vector<QThread*> all{worker(w)};
        for (QThread* t : w.findChildren<QThread*>()) all.push_back(t);
        std::erase(all, nullptr);
        return all;
    }
    static const std::optional<ThemeHandle>& current(const MainWindow& w) {
        return w.current_theme();
    }
    static DeviceService& device(const MainWindow& w) { return control(w).device(); }
    // The watch over the themes folder; null when the window does not watch.
    static ThemeFolderWatch* folder_watch(const MainWindow& w) { return library(w).folder_watch(); }
    static void watch_workers(MainWindow& w) {
        control(w).watch_threads();
        library(w).watch_threads();
    }
    static void on_failed(MainWindow& w, const QString& text) { Q_EMIT control(w).failed(text); }
    static void on_frame(MainWindow& w, qint64 frames, double rate) {
        Q_EMIT control(w).frame_sent(frames, rate);
    }
    static void show_pil(MainWindow& w, const QImage& image) {
        Q_EMIT control(w).preview_frame(image);
    }

    static bool layout_syncing(const MainWindow& w) { return w._layout_syncing; }
    static void sync_preview_to_left(MainWindow& w, bool fit_window_width) {
        w._sync_preview_to_left(fit_window_width);
    }
    static QString source_text(MainWindow& w, const SysSnapshot& sample) {
        return w._source_text(sample);
    }
};

}  // namespace lumetra

namespace lumetra::test {

// The child of `parent` of type T with object name `name`. A missing one
// fails the test with the name it looked for and ends it (by an exception
// the test runner reports), instead of crashing on a null pointer.
template <class T>
T* child(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found) {
        const std::string what = std::string("no ") + T::staticMetaObject.className() +
                                 " named \"" + name.toStdString() + "\" in " +
                                 parent.metaObject()->className();
        ADD_FAILURE() << what;
        throw std::runtime_error(what);
    }
    return found;
}

// The window's radio button for the screen turned by `angle` degrees.
inline QRadioButton* orient_radio(const MainWindow& w, int angle) {
    return child<QRadioButton>(w, QStringLiteral("orient_radio_%1").arg(angle));
}

// What a modal dialog showed before the test closed it.
struct SeenDialog {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Watches for modal dialogs while alive and closes each one, so that a
// message box never blocks a test. `act` may handle a dialog itself (a
// folder chooser, say) and return true; otherwise it is rejected.
class ModalCloser {
public:
    using Action = std::function<bool(QWidget*)>;

    explicit ModalCloser(Action act = {}) : _act(std::move(act)) {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start();
    }

    std::vector<SeenDialog> seen;

    int count() const { return static_cast<int>(seen.size()); }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == _last) return;
        _last = modal;
        SeenDialog entry{modal->windowTitle(), {}, QMessageBox::NoIcon};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            entry.text = box->text();
            entry.icon = box->icon();
        }
        seen.push_back(entry);
        if (_act && _act(modal)) return;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }

    Action _act;
    QTimer _timer;
    // Guarded: a later dialog may be allocated where a closed one was.
    QPointer<QWidget> _last;
};

// A few rounds: a resize of a shown window arrives as a window-system
// event, and the window's own answer to it is one more.
inline void process_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs the event loop until the window's stream has ended and the window
// has heard of it. A thread counts as not running from the moment it
// begins to finish, a little before its finished signal is queued: waiting
// on the thread itself closes that gap.
inline bool wait_stream_end(const MainWindow& w, int timeout_ms = 10000) {
    QThread* worker = nullptr;
    const bool ended = wait_until(
        [&] {
            worker = MainWindowTestAccess::worker(w);
            return !w.is_streaming();
        },
        timeout_ms);
    if (!ended || (worker && !worker->wait(QDeadlineTimer(timeout_ms)))) return false;
    process_events();
    return true;
}

// Runs Python source in the embedded interpreter's main module.
inline void run_python(const std::string& code) {
    pybind11::gil_scoped_acquire gil;
    pybind11::exec(code);
}

// The settings record as the file on disk holds it now.
inline AppSettings saved_settings() {
    return AppSettings::load();
}

inline QByteArray settings_file_bytes() {
    QFile f(AppSettings::_settings_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds a thread (a scripted SDK's hook, say) until the test opens it. The
// gate opens itself when it goes away, so that a test that ends early (a
// failed assertion) never leaves a worker waiting; the waiter that the hook
// keeps stays valid after that.
class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // What the held thread calls; it returns once the gate is open.
    std::function<void()> waiter() const {
        return [state = _state] { state->wait(); };
    }
    void open() { _state->open(); }
    // True once a thread waits (or has waited) at the gate.
    bool reached() { return _state->reached(); }

private:
    struct State {
        void wait() {
            std::unique_lock lock(mutex);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [this] { return is_open; });
        }
        void open() {
            {
                std::lock_guard lock(mutex);
                is_open = true;
            }
            cv.notify_all();
        }
        bool reached() {
            std::lock_guard lock(mutex);
            return waiting > 0;
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool is_open = false;
        int waiting = 0;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// A window over theme scripts in a temporary folder and a temporary home,
// torn down only once its worker threads have ended.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("zh_CN");
        settings.autostart = false;
        settings.auto_run = false;
    }

    void TearDown() override { close(); }

    // A theme script `<id>.py` with one class of that id and size.
    void add_theme(const std::string& id, int w, int h, const std::string& extra = {}) {
        themes.write(QString::fromStdString(id) + ".py",
                     theme_script(theme_class("T_" + id, id, w, h, extra)));
    }

    MainWindow& open(MainWindow::Services services = {}) {
        themes.discover();
        services.watch_themes = watch_themes;
        win = std::make_unique<MainWindow>(settings, std::move(services));
        // The window finds its themes on a thread of its own.
        EXPECT_TRUE(wait_until([&] { return !win->themes_loading(); }));
        return *win;
    }

    // Opens the window on a fake SDK, kept in `fake`; with `with_display`
    // a ready 90 x 160 display is plugged in first.
    MainWindow& open_on_fake_sdk(bool with_display = true) {
        auto sdk = std::make_unique<FakeSdk>();
        fake = sdk.get();
        if (with_display) fake->plug(1, FakeSdk::ready(90, 160));
        MainWindow::Services services;
        services.device = std::make_unique<DeviceService>(std::move(sdk));
        return open(std::move(services));
    }

    // Lets the deferred first layout and preview run to their end, and the
    // window hear of each end (a thread stops counting as running a little
    // before its finished signal is queued; waiting on it closes the gap).
    void settle() {
        process_events();
        ASSERT_TRUE(wait_until([&] {
            if (win->has_running_workers()) return false;
            for (QThread* t : MainWindowTestAccess::threads(*win)) t->wait();
            process_events();
            return !win->has_running_workers();
        }));
    }

    // Runs whatever way the test ended, a failed assertion included: the
    // hooks that refer to the test's locals go first, the workers are
    // stopped and awaited in real time (under a fake clock shutdown's
    // bounded waits end at once), and the window always goes, so that
    // nothing of this test runs on into the next.
    void close() {
        if (!win) return;
        if (fake) fake->set_hook({});
        win->shutdown();
        EXPECT_TRUE(wait_until([&] { return !win->has_running_workers(); }, 60000))
            << "a worker outlived the window's shutdown";
        win.reset();
    }

    ScopedHome home;
    ThemeFolder themes;
    AppSettings settings;
    // The window's own watch over the themes folder: off unless a test
    // drives it, so that the scripts a test writes are loaded only when
    // the test says.
    bool watch_themes = false;
    std::unique_ptr<MainWindow> win;
    FakeSdk* fake = nullptr;  // set by open_on_fake_sdk
};

}  // namespace lumetra::test
