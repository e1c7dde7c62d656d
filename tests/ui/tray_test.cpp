// The tray icon's menu and its quit path, driven through the real window.
#include "app/ui/tray.h"
#include "app/core/device/device_service.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace lumetra {
namespace {

using test::FakeSdk;

class Tray : public test::WindowTest {
protected:
    MainWindow& open_with_display() {
        add_theme("classic_portrait", 90, 160);
        return open_on_fake_sdk();
    }

    // The menu as "text" entries, "-" for separators.
    static std::vector<std::string> entries(const AppTray& tray) {
        EXPECT_NE(tray.contextMenu(), nullptr);
        if (!tray.contextMenu()) return {};
        std::vector<std::string> out;
        for (QAction* a : tray.contextMenu()->actions()) {
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        }
        return out;
    }

    // Quit asks the application to leave its event loop. No such loop runs
    // under the tests, so the request would stay and end every later nested
    // loop (each message box of the tests after this one) at once: a short
    // run of the application's own loop takes it back.
    void TearDown() override {
        WindowTest::TearDown();
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    test::ScopedFakeClock fake_clock;
};

TEST_F(Tray, MenuFollowsTheWindowsLanguage) {
    MainWindow& w = open_with_display();
    AppTray tray(&w, QIcon());
    EXPECT_EQ(entries(tray), (std::vector<std::string>{"显示主界面", "-", "开始运行", "停止运行",
                                                       "-", "关于…", "-", "退出"}));
    EXPECT_EQ(tray.toolTip(), "Lumetra");

    test::child<QComboBox>(w, "lang_combo")->setCurrentIndex(1);  // English
    EXPECT_EQ(entries(tray), (std::vector<std::string>{"Show window", "-", "Start", "Stop", "-",
                                                       "About…", "-", "Quit"}));
    test::child<QComboBox>(w, "lang_combo")->setCurrentIndex(0);
    EXPECT_EQ(entries(tray).front(), "显示主界面");
}

TEST_F(Tray, ShowWindowRestoresAHiddenOrMinimizedWindow) {
    MainWindow& w = open_with_display();
    AppTray tray(&w, QIcon());
    w.hide();
    test::child<QAction>(*tray.contextMenu(), "show_action")->trigger();
    EXPECT_TRUE(w.isVisible());
    w.showMinimized();
    Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(w.isMinimized());
    w.hide();
    Q_EMIT tray.activated(QSystemTrayIcon::DoubleClick);  // only a single click shows it
    EXPECT_FALSE(w.isVisible());
}

// Quit from the window's button while streaming goes through the tray: the
// worker is stopped, the settings saved and the icon hidden. Under the fake
// clock shutdown's bounded waits end at once, so the workers' ends are
// awaited here in real time.
TEST_F(Tray, QuitButtonWhileStreamingTakesTheTraysPath) {
    MainWindow& w = open_with_display();
    AppTray tray(&w, QIcon());
    test::child<QAction>(*tray.contextMenu(), "start_action")->trigger();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() >= 2; }));
    ASSERT_TRUE(w.is_streaming());
    tray.show();
    settings.live_preview = true;  // a value only shutdown's save writes

    test::child<QPushButton>(w, "quit_btn")->click();
    EXPECT_TRUE(MainWindowTestAccess::worker(w)->stop_requested());
    EXPECT_TRUE(test::wait_until([&] { return !w.has_running_workers(); }));
    EXPECT_FALSE(tray.isVisible());
    EXPECT_TRUE(test::saved_settings().live_preview);
    EXPECT_EQ(fake->calls("stop"), 1);
}

}  // namespace
}  // namespace lumetra
