// The session's news on Linux: systemd-logind on the system bus, spoken to
// with sd-bus. The manager's PrepareForSleep(true/false) brackets a sleep;
// the program's own session (found by its process id) reports its lock
// state through its LockedHint property and its Lock and Unlock signals.
//
// Everything happens on the listener's thread, and nothing there waits on
// the bus: the connection, its authentication and every call are
// asynchronous, and the loop polls the bus's socket together with a wake-up
// descriptor for the destructor. A bus that accepts the connection and then
// never says a word is reported as one that cannot be heard once the
// time-out has passed on the listener's clock.
#include "app/platform/clock.h"
#include "app/platform/session_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace lumetra::platform {

namespace {

constexpr const char* SERVICE = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* SYSTEM_BUS = "unix:path=/run/dbus/system_bus_socket";
// Errors the bus itself gives (nobody owns the name, no answer in time, the
// connection went away, the call was refused): logind was not reached.
constexpr const char* BUS_ERROR_PREFIX = "org.freedesktop.DBus.Error.";
// A call left unanswered this long is dropped. What it means for the
// listener is decided sooner: the first answer has the listener's own
// time-out, on its clock.
constexpr std::uint64_t CALL_TIMEOUT_US = 25'000'000;
// While the first answer is awaited, the loop reads its clock this often
// (a test's clock moves without any real time passing).
constexpr int CLOCK_LOOK_MS = 20;

std::uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

const char* system_bus_address() {
    const char* given = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return given && *given ? given : SYSTEM_BUS;
}

class LogindListener final : public SessionListener {
public:
    LogindListener(SessionCallbacks callbacks, const SessionListenerOptions& options)
        : _callbacks(std::move(callbacks)),
          _clock(options.clock),
          _address(options.bus_address.empty() ? system_bus_address() : options.bus_address),
          _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // Counted from now, not from whenever the thread gets going.
        _deadline = _time().monotonic_s() + options.timeout_s;
        _thread = std::thread([this] { _run(); });
    }

    ~LogindListener() override {
        _stopping.store(true);
        if (_wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(_wake, &one, sizeof one);
        }
        _thread.join();
        if (_wake >= 0) ::close(_wake);
    }

private:
    Clock& _time() const { return _clock ? *_clock : clock(); }

    void _set_reach(bool reachable) {
        if (_reach == reachable) return;
        _reach = reachable;
        if (_callbacks.reach) _callbacks.reach(reachable);
    }

    void _event(SessionEvent event) const {
        if (_callbacks.event) _callbacks.event(event);
    }

    void _run() {
        sd_bus* bus = nullptr;
        const bool started = sd_bus_new(&bus) >= 0 &&
                             sd_bus_set_address(bus, _address.c_str()) >= 0 &&
                             sd_bus_set_bus_client(bus, 1) >= 0 &&
                             sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_US) >= 0 &&
                             sd_bus_start(bus) >= 0 && _ask(bus);
        if (started) {
            _loop(bus);
        } else {
            // No bus to speak of (no socket there, a malformed address).
            _set_reach(false);
        }
        if (bus) {
            // Closed without flushing: a bus that reads nothing must not
            // hold the end up.
            sd_bus_close(bus);
            sd_bus_unref(bus);
        }
        _wait_for_stop();
    }

    // Queues the sleep's match and the question for this process's
    // session; both go out once the connection is up.
    bool _ask(sd_bus* bus) {
        return sd_bus_match_signal_async(bus, nullptr, SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                         "PrepareForSleep", &LogindListener::_on_prepare_for_sleep,
                                         nullptr, this) >= 0 &&
               sd_bus_call_method_async(bus, nullptr, SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                        "GetSessionByPID", &LogindListener::_on_session_found, this,
                                        "u", static_cast<std::uint32_t>(::getpid())) >= 0;
    }

    void _loop(sd_bus* bus) {
        while (!_stopping.load()) {
            int processed = 0;
            while ((processed = sd_bus_process(bus, nullptr)) > 0 && !_stopping.load()) {
            }
            if (processed < 0) break;  // the connection broke or was refused
            if (!_reach && _time().monotonic_s() >= _deadline) _set_reach(false);

            const int events = sd_bus_get_events(bus);
            const int fd = sd_bus_get_fd(bus);
            if (events < 0 || fd < 0) break;
            int wait_ms = -1;
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now = monotonic_us();
                wait_ms = until > now ? static_cast<int>(std::min<std::uint64_t>(
                                            (until - now + 999) / 1000, 60'000))
                                      : 0;
            }
            if (!_reach.has_value() || _wake < 0) {
                wait_ms = wait_ms < 0 ? CLOCK_LOOK_MS : std::min(wait_ms, CLOCK_LOOK_MS);
            }
            pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {_wake, POLLIN, 0}};
            ::poll(fds, _wake >= 0 ? 2 : 1, wait_ms);
        }
        // A bus that went away takes its news with it.
        if (!_stopping.load()) _set_reach(false);
    }

    void _wait_for_stop() const {
        while (!_stopping.load()) {
            pollfd wake{_wake, POLLIN, 0};
            ::poll(&wake, _wake >= 0 ? 1 : 0, _wake >= 0 ? -1 : CLOCK_LOOK_MS);
        }
    }

    static int _on_session_found(sd_bus_message* reply, void* self_ptr, sd_bus_error*) {
        auto* self = static_cast<LogindListener*>(self_ptr);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            // A process outside any session (a service, a container) hears
            // only about sleep; a bus without logind hears nothing.
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            const bool bus_error =
                error && error->name &&
                std::strncmp(error->name, BUS_ERROR_PREFIX, std::strlen(BUS_ERROR_PREFIX)) == 0;
            self->_set_reach(!bus_error);
            return 0;
        }
        self->_set_reach(true);
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path && *path) {
            self->_watch_session(sd_bus_message_get_bus(reply), path);
        }
        return 0;
    }

    void _watch_session(sd_bus* bus, const char* path) {
        sd_bus_match_signal_async(bus, nullptr, SERVICE, path, SESSION_INTERFACE, "Lock",
                                  &LogindListener::_on_lock, nullptr, this);
        sd_bus_match_signal_async(bus, nullptr, SERVICE, path, SESSION_INTERFACE, "Unlock",
                                  &LogindListener::_on_unlock, nullptr, this);
        sd_bus_match_signal_async(bus, nullptr, SERVICE, path, PROPERTIES_INTERFACE,
                                  "PropertiesChanged", &LogindListener::_on_properties_changed,
                                  nullptr, this);
        // The lock state now, for a program started while the session is
        // locked. The bus handles the matches above before this call, so
        // no change after its answer goes unheard.
        sd_bus_call_method_async(bus, nullptr, SERVICE, path, PROPERTIES_INTERFACE, "Get",
                                 &LogindListener::_on_locked_hint, this, "ss", SESSION_INTERFACE,
                                 "LockedHint");
    }

    // A boolean inside the variant the message is at; nothing when the
    // variant holds anything else.
    static std::optional<bool> _read_bool_variant(sd_bus_message* message) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0 ||
            type != SD_BUS_TYPE_VARIANT || !contents || std::strcmp(contents, "b") != 0) {
            return std::nullopt;
        }
        int value = 0;
        if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "b") < 0 ||
            sd_bus_message_read(message, "b", &value) < 0) {
            return std::nullopt;
        }
        sd_bus_message_exit_container(message);
        return value != 0;
    }

    static int _on_locked_hint(sd_bus_message* reply, void* self_ptr, sd_bus_error*) {
        if (sd_bus_message_is_method_error(reply, nullptr)) return 0;
        if (_read_bool_variant(reply).value_or(false)) {
            static_cast<LogindListener*>(self_ptr)->_event(SessionEvent::Locked);
        }
        return 0;
    }

    static int _on_prepare_for_sleep(sd_bus_message* signal, void* self_ptr, sd_bus_error*) {
        int start = 0;
        if (sd_bus_message_read(signal, "b", &start) < 0) return 0;
        static_cast<LogindListener*>(self_ptr)->_event(start ? SessionEvent::Sleeping
                                                             : SessionEvent::Woke);
        return 0;
    }

    static int _on_lock(sd_bus_message*, void* self_ptr, sd_bus_error*) {
        static_cast<LogindListener*>(self_ptr)->_event(SessionEvent::Locked);
        return 0;
    }

    static int _on_unlock(sd_bus_message*, void* self_ptr, sd_bus_error*) {
        static_cast<LogindListener*>(self_ptr)->_event(SessionEvent::Unlocked);
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated): only
    // the session's LockedHint, and only as a boolean, is news.
    static int _on_properties_changed(sd_bus_message* signal, void* self_ptr, sd_bus_error*) {
        const char* interface = nullptr;
        if (sd_bus_message_read(signal, "s", &interface) < 0 || !interface ||
            std::strcmp(interface, SESSION_INTERFACE) != 0) {
            return 0;
        }
        if (sd_bus_message_enter_container(signal, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return 0;
        std::optional<bool> locked;
        while (sd_bus_message_enter_container(signal, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(signal, "s", &name) < 0) return 0;
            std::optional<bool> value;
            if (name && std::strcmp(name, "LockedHint") == 0) value = _read_bool_variant(signal);
            if (value) {
                locked = value;
            } else if (sd_bus_message_skip(signal, "v") < 0) {
                // Another property's value, or a LockedHint of another type.
                return 0;
            }
            if (sd_bus_message_exit_container(signal) < 0) return 0;
        }
        if (locked) {
            static_cast<LogindListener*>(self_ptr)->_event(*locked ? SessionEvent::Locked
                                                                   : SessionEvent::Unlocked);
        }
        return 0;
    }

    SessionCallbacks _callbacks;
    Clock* _clock;
    std::string _address;
    int _wake;
    double _deadline = 0;
    std::atomic<bool> _stopping{false};
    // What was last reported; nothing before the first report. Listener
    // thread only.
    std::optional<bool> _reach;
    std::thread _thread;
};

}  // namespace

std::unique_ptr<SessionListener> start_session_listener(SessionCallbacks callbacks,
                                                        const SessionListenerOptions& options) {
    return std::make_unique<LogindListener>(std::move(callbacks), options);
}

}  // namespace lumetra::platform
