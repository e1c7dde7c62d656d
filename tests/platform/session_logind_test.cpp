// The Linux session listener against a private bus: a dbus-daemon started
// for the test with its own configuration (never the system bus), and a
// small stand-in for logind on it that answers the two calls the listener
// makes and sends the signals a real one sends. Buses that cannot be heard
// (none there, one without logind, one that accepts and never says a word)
// are reported as such within the listener's time-out, read on a fake clock.
#include "app/platform/child_process.h"
#include "app/platform/session_events.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* SERVICE = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/c7";
// Only how long a broken test waits before it fails; a passing one never
// waits for it.
constexpr auto FAIL_AFTER = std::chrono::seconds(20);

using Events = std::vector<SessionEvent>;

// What a listener reported, from its own thread.
class Recorder {
public:
    SessionCallbacks callbacks() {
        return {[this](bool reachable) { _add([&] { _reach.push_back(reachable); }); },
                [this](SessionEvent event) { _add([&] { _events.push_back(event); }); }};
    }
    std::vector<bool> reach() {
        std::lock_guard lock(_mutex);
        return _reach;
    }
    Events events() {
        std::lock_guard lock(_mutex);
        return _events;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _reach.clear();
        _events.clear();
    }
    // Waits until `done` holds, running `between` (a bus to serve) in
    // between; false when it still fails after FAIL_AFTER.
    bool wait_until(const std::function<bool()>& done,
                    const std::function<void()>& between = nullptr) {
        const auto give_up = std::chrono::steady_clock::now() + FAIL_AFTER;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            if (between) {
                between();
            } else {
                std::unique_lock lock(_mutex);
                _changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        return true;
    }

private:
    void _add(const std::function<void()>& change) {
        {
            std::lock_guard lock(_mutex);
            change();
        }
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<bool> _reach;
    Events _events;
};

// Answers GetSessionByPID with SESSION_PATH (or logind's error for a
// process outside any session) and the session's LockedHint, and sends
// logind's signals. Served on the test's thread between its checks.
class FakeLogin1 {
public:
    bool knows_process = true;
    bool locked_hint = false;
    std::vector<std::string> calls;

    // Without `own_name` it is a client like any other, and the bus has no
    // logind.
    bool connect(const std::string& address, bool own_name) {
        return sd_bus_new(&_bus) >= 0 && sd_bus_set_address(_bus, address.c_str()) >= 0 &&
               sd_bus_set_bus_client(_bus, 1) >= 0 && sd_bus_start(_bus) >= 0 &&
               sd_bus_add_fallback(_bus, nullptr, MANAGER_PATH, &FakeLogin1::_handle, this) >= 0 &&
               (own_name ? sd_bus_request_name(_bus, SERVICE, 0)
                         : sd_bus_get_unique_name(_bus, &_unique_name)) >= 0;
    }
    ~FakeLogin1() {
        if (_bus) sd_bus_close_unref(_bus);
    }

    void serve() {
        while (sd_bus_process(_bus, nullptr) > 0) {
        }
        sd_bus_wait(_bus, 10'000);
    }
    int count(const std::string& member) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), member));
    }

    void prepare_for_sleep(bool start) {
        ASSERT_GE(sd_bus_emit_signal(_bus, MANAGER_PATH, MANAGER_INTERFACE, "PrepareForSleep", "b",
                                     static_cast<int>(start)),
                  0);
    }
    void session_signal(const char* path, const char* name) {
        ASSERT_GE(sd_bus_emit_signal(_bus, path, SESSION_INTERFACE, name, ""), 0);
    }
    void locked_hint_changed(bool locked) {
        ASSERT_GE(sd_bus_emit_signal(_bus, SESSION_PATH, PROPERTIES_INTERFACE, "PropertiesChanged",
                                     "sa{sv}as", SESSION_INTERFACE, 1, "LockedHint", "b",
                                     static_cast<int>(locked), 0),
                  0);
    }
    // Another property, a LockedHint that is no boolean, and another
    // interface's LockedHint in one go: none of them is news.
    void changes_that_are_no_news() {
        ASSERT_GE(sd_bus_emit_signal(_bus, SESSION_PATH, PROPERTIES_INTERFACE, "PropertiesChanged",
                                     "sa{sv}as", SESSION_INTERFACE, 2, "IdleHint", "b", 1,
                                     "LockedHint", "s", "yes", 0),
                  0);
        ASSERT_GE(sd_bus_emit_signal(_bus, SESSION_PATH, PROPERTIES_INTERFACE, "PropertiesChanged",
                                     "sa{sv}as", "org.example.Other", 1, "LockedHint", "b", 1, 0),
                  0);
    }

private:
    static int _handle(sd_bus_message* call, void* self_ptr, sd_bus_error*) {
        auto* self = static_cast<FakeLogin1*>(self_ptr);
        if (!sd_bus_message_is_method_call(call, nullptr, nullptr)) return 0;
        const int sent = self->_answer(call);
        return sent < 0 ? sent : 1;  // answered: no other handler runs
    }
    int _answer(sd_bus_message* call) {
        const std::string member = sd_bus_message_get_member(call);
        const std::string path = sd_bus_message_get_path(call);
        calls.push_back(member);
        if (member == "GetSessionByPID" && path == MANAGER_PATH) {
            if (knows_process) return sd_bus_reply_method_return(call, "o", SESSION_PATH);
            return sd_bus_reply_method_errorf(call, "org.freedesktop.login1.NoSessionForPID",
                                              "no session");
        }
        if (member == "Get" && path == SESSION_PATH) {
            return sd_bus_reply_method_return(call, "v", "b", static_cast<int>(locked_hint));
        }
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_UNKNOWN_METHOD, "not here");
    }

    sd_bus* _bus = nullptr;
    const char* _unique_name = nullptr;
};

class LogindListener : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "lumetra-bus-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        _dir = dir;
    }

    void TearDown() override {
        listener.reset();
        login1.reset();
        stop_bus();
        for (int* fd : {&_silent, &_accepted}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        std::error_code ignored;
        if (!_dir.empty()) fs::remove_all(_dir, ignored);
        _dir.clear();
    }

    void stop_bus() {
        if (_daemon <= 0) return;
        ::kill(_daemon, SIGTERM);
        ::waitpid(_daemon, nullptr, 0);
        _daemon = -1;
    }

    // A dbus-daemon of the test's own, listening in the test's folder, with
    // the stand-in for logind on it or none.
    void start_bus(bool with_logind = true) {
        const auto daemon = find_on_path("dbus-daemon");
        if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
        const fs::path config = _dir / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (_dir / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string program = daemon->string();
        const std::string config_arg = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config_arg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        ASSERT_EQ(posix_spawn(&_daemon, program.c_str(), nullptr, nullptr, argv, environ), 0);
        address = "unix:path=" + (_dir / "bus").string();
        // The bus is up once its socket takes a client that it answers.
        Recorder waiting;
        ASSERT_TRUE(waiting.wait_until([&] {
            login1 = std::make_unique<FakeLogin1>();
            if (login1->connect(address, with_logind)) return true;
            login1.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }));
    }

    // A socket that takes the connection and never says a word.
    void start_silent_socket() {
        const fs::path path = _dir / "silent";
        _silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(_silent, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof where.sun_path);
        std::strcpy(where.sun_path, path.c_str());
        ASSERT_EQ(::bind(_silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        ASSERT_EQ(::listen(_silent, 4), 0);
        address = "unix:path=" + path.string();
    }
    void accept_silently() {
        pollfd ready{_silent, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20'000), 1);
        _accepted = ::accept4(_silent, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(_accepted, 0);
    }

    void listen() {
        SessionListenerOptions options;
        options.bus_address = address;
        options.timeout_s = 5.0;
        options.clock = &clock;
        listener = start_session_listener(recorder.callbacks(), options);
    }
    bool serve_until(const std::function<bool()>& done) {
        return recorder.wait_until(done, [this] { login1->serve(); });
    }
    bool events_reach(std::size_t n) {
        return serve_until([&] { return recorder.events().size() >= n; });
    }

    std::string address;
    test::FakeClock clock;
    Recorder recorder;
    std::unique_ptr<FakeLogin1> login1;
    std::unique_ptr<SessionListener> listener;

private:
    fs::path _dir;
    pid_t _daemon = -1;
    int _silent = -1;
    int _accepted = -1;
};

TEST_F(LogindListener, PrepareForSleepBracketsTheSleep) {
    start_bus();
    listen();
    // The session's lock state is asked last: once it was, every match is
    // in place.
    ASSERT_TRUE(serve_until([&] { return login1->count("Get") == 1; }));
    login1->prepare_for_sleep(true);
    login1->prepare_for_sleep(false);
    ASSERT_TRUE(events_reach(2));
    EXPECT_EQ(recorder.events(), (Events{SessionEvent::Sleeping, SessionEvent::Woke}));
    EXPECT_EQ(recorder.reach(), std::vector<bool>{true});
}

TEST_F(LogindListener, TheSessionsLockStateFromItsHintAndItsSignals) {
    start_bus();
    listen();
    ASSERT_TRUE(serve_until([&] { return login1->count("Get") == 1; }));
    EXPECT_EQ(login1->count("GetSessionByPID"), 1);

    login1->locked_hint_changed(true);
    login1->session_signal(SESSION_PATH, "Lock");
    login1->changes_that_are_no_news();
    // Another session's lock is not this one's.
    login1->session_signal("/org/freedesktop/login1/session/c9", "Lock");
    login1->session_signal(SESSION_PATH, "Unlock");
    login1->locked_hint_changed(false);
    ASSERT_TRUE(events_reach(4));
    EXPECT_EQ(recorder.events(), (Events{SessionEvent::Locked, SessionEvent::Locked,
                                         SessionEvent::Unlocked, SessionEvent::Unlocked}));
}

TEST_F(LogindListener, AProgramStartedWhileLockedHearsItAtOnce) {
    start_bus();
    login1->locked_hint = true;
    listen();
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(recorder.events(), Events{SessionEvent::Locked});
}

// Outside any session only the sleep is heard; logind answered, so the
// listener listens.
TEST_F(LogindListener, AProcessWithoutASessionHearsOnlyTheSleep) {
    start_bus();
    login1->knows_process = false;
    listen();
    ASSERT_TRUE(serve_until([&] { return !recorder.reach().empty(); }));
    EXPECT_EQ(recorder.reach(), std::vector<bool>{true});
    login1->locked_hint_changed(true);
    login1->session_signal(SESSION_PATH, "Lock");
    login1->prepare_for_sleep(true);
    ASSERT_TRUE(events_reach(1));
    EXPECT_EQ(recorder.events(), Events{SessionEvent::Sleeping});
    EXPECT_EQ(login1->count("Get"), 0);
}

TEST_F(LogindListener, ABusThatGoesAwayTakesItsNewsWithIt) {
    start_bus();
    listen();
    ASSERT_TRUE(serve_until([&] { return login1->count("Get") == 1; }));
    ASSERT_EQ(recorder.reach(), std::vector<bool>{true});
    login1.reset();
    stop_bus();
    ASSERT_TRUE(recorder.wait_until([&] { return recorder.reach().size() == 2; }));
    EXPECT_EQ(recorder.reach(), (std::vector<bool>{true, false}));
}

// Whatever stands in the way, the listener says within its time-out that
// it cannot listen, and its end does not wait on the bus.
TEST_F(LogindListener, ABusThatCannotBeHeardIsReportedWithinTheTimeOut) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> after_listen;
    };
    const Case cases[] = {
        {"no socket there", [&] { address = "unix:path=/nonexistent/lumetra-test-bus"; }, {}},
        {"a bus without logind", [&] { start_bus(false); }, {}},
        {"a socket that accepts and never answers", [&] { start_silent_socket(); },
         [&] {
             accept_silently();
             // Nothing came in time yet: the clock stands still.
             EXPECT_TRUE(recorder.reach().empty());
             clock.advance(5.1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        if (HasFatalFailure() || IsSkipped()) return;
        listen();
        if (c.after_listen) c.after_listen();
        ASSERT_TRUE(recorder.wait_until([&] { return !recorder.reach().empty(); }));
        EXPECT_EQ(recorder.reach(), std::vector<bool>{false});
        EXPECT_TRUE(recorder.events().empty());
        listener.reset();
        TearDown();
        recorder.clear();
        SetUp();
    }
}

}  // namespace
}  // namespace lumetra::platform
