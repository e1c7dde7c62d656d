// The screen's choices in the window: kept in display.json beside the
// settings, handed to the stream, and streaming that resumes by itself.
#include "app/ui/main_window.h"

#include "app/core/settings/display_settings.h"
#include "app/core/stream/session_service.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>

namespace lumetra {
namespace {

using test::FakeSdk;
using test::ModalCloser;

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DisplayChoices : public test::WindowTest {
protected:
    // The opening preview has ended before the test goes on: a stream
    // that waits for its display moves the fake clock on by whole seconds,
    // and a preview still drawing would count them against its deadline.
    MainWindow& open_streaming() {
        add_theme("classic_portrait", 90, 160);
        MainWindow& w = open_on_fake_sdk(true);
        settle();
        return w;
    }
    template <class T>
    T* child(const char* name) {
        T* found = win->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool wait_for_frames(long long n) {
        return test::wait_until([&] { return fake->sent_count() >= n; });
    }
    QString status() { return test::child<QLabel>(*win, "status_label")->text(); }

    test::ScopedFakeClock fake_clock;
};

// Every control writes display.json at once and leaves settings.json as it
// was; the running stream follows, and a restart shows the same choices.
TEST_F(DisplayChoices, SavedBesideTheSettingsFollowedByTheStreamAndKeptOverARestart) {
    MainWindow& w = open_streaming();
    const QByteArray settings_bytes = read_all(AppSettings::_settings_path());
    ASSERT_FALSE(settings_bytes.isEmpty());
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));

    const QTime now = QTime::currentTime();
    child<QTimeEdit>("dim_from_edit")->setTime(now.addSecs(-3600));
    child<QTimeEdit>("dim_to_edit")->setTime(now.addSecs(3600));
    child<QSpinBox>("dim_brightness_spin")->setValue(0);
    child<QCheckBox>("dim_cb")->setChecked(true);
    child<QCheckBox>("dark_away_cb")->setChecked(true);

    const DisplaySettings saved = DisplaySettings::load();
    EXPECT_TRUE(saved.dark_while_away);
    EXPECT_TRUE(saved.dim.enabled);
    EXPECT_EQ(saved.dim.brightness, 0);
    EXPECT_EQ(saved.dim.from_minutes, (now.hour() * 60 + now.minute() + 1440 - 60) % 1440);
    EXPECT_EQ(read_all(AppSettings::_settings_path()), settings_bytes);

    // The next frames are black: 0 % inside the window.
    const long long sent = fake->sent_count();
    ASSERT_TRUE(wait_for_frames(sent + 2));
    const QImage frame = fake->last_picture().convertToFormat(QImage::Format_RGB888);
    int lit = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) lit += frame.pixel(x, y) != qRgb(0, 0, 0);
    }
    EXPECT_EQ(lit, 0);

    close();
    MainWindow& again = open_streaming();
    (void)again;
    EXPECT_TRUE(child<QCheckBox>("dark_away_cb")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("dim_cb")->isChecked());
    EXPECT_EQ(child<QSpinBox>("dim_brightness_spin")->value(), 0);
    EXPECT_EQ(child<QTimeEdit>("dim_to_edit")->time().toString("HH:mm"),
              now.addSecs(3600).toString("HH:mm"));
}

TEST_F(DisplayChoices, DamagedFileIsReportedAndKeptAtTheFirstChange) {
    const QString path = DisplaySettings::_display_path();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"dim_at_night\": tr");
    }
    ModalCloser closer;
    open_streaming();
    EXPECT_TRUE(status().contains("display.json")) << status().toStdString();
    EXPECT_FALSE(child<QCheckBox>("dim_cb")->isChecked());
    child<QCheckBox>("dim_cb")->setChecked(true);
    EXPECT_EQ(read_all(path + ".bad"), "{\"dim_at_night\": tr");
    EXPECT_TRUE(DisplaySettings::load().dim.enabled);
    EXPECT_EQ(closer.count(), 0);
}

// A display that goes away while streaming: the run gives up without a box
// (nobody may be there to close it), the line says it waits, and the next
// attach streams again. After the user's Stop an attach starts nothing.
TEST_F(DisplayChoices, GiveUpWaitsQuietlyResumesOnAttachAndStopWins) {
    MainWindow& w = open_streaming();
    ModalCloser closer;
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));

    fake->unplug(1);
    fake->detach(1);
    ASSERT_TRUE(test::wait_stream_end(w, 60000));
    EXPECT_EQ(closer.count(), 0);
    EXPECT_EQ(status(), i18n::tq("waiting_for_attach"));

    fake->plug(1, FakeSdk::ready(90, 160));
    fake->attach(1);
    const long long before = fake->sent_count();
    ASSERT_TRUE(wait_for_frames(before + 1));
    EXPECT_TRUE(w.is_streaming());

    w.stop_stream();
    ASSERT_TRUE(test::wait_stream_end(w));
    fake->unplug(1);
    fake->detach(1);
    fake->plug(1, FakeSdk::ready(90, 160));
    fake->attach(1);
    test::process_events();
    test::process_events();
    EXPECT_FALSE(w.is_streaming());
    EXPECT_EQ(closer.count(), 0);
}

// Without the system's news of locks and sleeps "dark while locked or
// asleep" cannot act: its box is disabled, keeps the choice, and says why
// in the window's language. While the system has not answered yet it stays
// open.
TEST_F(DisplayChoices, DarkWhileAwayIsDisabledAndSaysWhyWithoutTheSystemsNews) {
    class Silent final : public platform::SessionListener {};
    auto service = std::make_unique<SessionService>(
        platform::SessionListenerOptions{},
        [](platform::SessionCallbacks, const platform::SessionListenerOptions&) {
            return std::make_unique<Silent>();
        });
    SessionService& session = *service;
    add_theme("classic_portrait", 90, 160);
    MainWindow::Services services;
    services.session = std::move(service);
    open(std::move(services));
    QCheckBox* box = child<QCheckBox>("dark_away_cb");
    box->setChecked(true);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().isEmpty());

    session.set_reach(SessionService::Reach::Unavailable);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->toolTip(), i18n::tq("dark_while_away_unavailable"));
    auto* language = test::child<QComboBox>(*win, "lang_combo");
    const int first = language->currentIndex();
    for (int index : {1 - first, first}) {
        language->setCurrentIndex(index);
        EXPECT_EQ(box->toolTip(), i18n::tq("dark_while_away_unavailable"));
        EXPECT_TRUE(box->toolTip().contains(i18n::language() == "en_US" ? "Unavailable" : "不可用"))
            << box->toolTip().toStdString();
    }

    // The bus answered after all.
    session.set_reach(SessionService::Reach::Listening);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().isEmpty());
    close();

    // A window with no session service says so from the start.
    open_streaming();
    EXPECT_FALSE(child<QCheckBox>("dark_away_cb")->isEnabled());
}

}  // namespace
}  // namespace lumetra
