// The Linux session service against a private bus: a dbus-daemon started
// for the test with its own configuration (never the system bus), and a
// small stand-in for logind on it that answers the two calls the service
// makes and sends the signals a real one sends.
#include "app/core/stream/session_service_logind.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {
namespace {

// The one session the fake knows. It is both the answer to the lookup by process and the path the
// session's signals are sent from.
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/c7";

// Runs the event loop until the condition holds, for at most 20 seconds. Replies and signals reach
// objects on this thread only while events are processed, so a plain sleep would wait in vain. It
// returns false on a timeout and leaves the failing to the caller's assertion.
bool process_until(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Answers GetSessionByPID with SESSION_PATH (or an error) and the
// session's LockedHint.
class FakeLogin1 final : public QDBusVirtualObject {
public:
    // Both answers have to be set before the service is made, because it asks for them as it
    // starts. The calls list takes the name of each method call, answered or refused, and lets a
    // test wait until a question has arrived.
    bool knows_process = true;
    bool locked_hint = false;
    std::vector<std::string> calls;

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells Qt the message was dealt with. Other calls get an error reply, so the
    // caller learns at once instead of waiting for its timeout.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        calls.push_back(message.member().toStdString());
        if (message.member() == "GetSessionByPID" &&
            message.path() == LogindSessionService::MANAGER_PATH) {
            // The reply is typed as an object path, not a string, as D-Bus tells the two apart.
            connection.send(knows_process
                                ? message.createReply(QVariant::fromValue(
                                      QDBusObjectPath(QString::fromLatin1(SESSION_PATH))))
                                : message.createErrorReply("org.freedesktop.login1.NoSessionForPID",
                                                           "no session"));
            return true;
        }
        // A property read answers with a variant, so the flag is wrapped in one. The arguments are
        // not looked at: any property asked of this path gets the lock flag.
        if (message.member() == "Get" && message.path() == SESSION_PATH) {
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant(locked_hint)))));
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, "not here"));
        return true;
    }
};

class LogindSession : public ::testing::Test {
protected:
    // Brings things up in the order they depend on each other: the daemon, its address, the fake's
    // connection, its object and last its service name, so whoever finds the name also finds the
    // object. A failure or skip here still leads to TearDown, which must cope with a half-built
    // fixture.
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bus listens on a socket in the temporary directory, and its policy lets any client
        // own any name, which the fake needs to take logind's.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir.path())
                       .toUtf8());
        file.close();
        // The daemon prints its address on standard output. Without forking it stays this
        // process's child, so killing it in TearDown ends the bus.
        bus_daemon.start(daemon, {"--config-file=" + config, "--print-address", "--nofork"});
        ASSERT_TRUE(bus_daemon.waitForStarted(10000));
        ASSERT_TRUE(process_until([&] { return bus_daemon.canReadLine(); }))
            << bus_daemon.readAllStandardError().toStdString();
        address = QString::fromUtf8(bus_daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());

        logind_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("fake-login1")));
        ASSERT_TRUE(logind_bus->isConnected()) << logind_bus->lastError().message().toStdString();
        // SubPath makes the one object answer for the paths below the manager's too, among them
        // the session's.
        ASSERT_TRUE(logind_bus->registerVirtualObject(LogindSessionService::MANAGER_PATH, &login1,
                                                      QDBusConnection::SubPath));
        ASSERT_TRUE(logind_bus->registerService(LogindSessionService::SERVICE));
    }

    // The service goes first, while its bus still runs. The fake's object is unregistered and its
    // handle dropped before the connection is closed by name, since a connection stays open while
    // a handle refers to it. Closing both names lets the next test connect under them to its own
    // daemon.
    void TearDown() override {
        service.reset();
        if (logind_bus) {
            logind_bus->unregisterObject(LogindSessionService::MANAGER_PATH,
                                         QDBusConnection::UnregisterTree);
            logind_bus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("lumetra-session"));
        if (bus_daemon.state() != QProcess::NotRunning) {
            bus_daemon.kill();
            bus_daemon.waitForFinished(10000);
        }
    }

    // The service under test, on its own connection to the private bus,
    // with every piece of news it passes on recorded.
    void make_service() {
        service = std::make_unique<LogindSessionService>(
            QDBusConnection::connectToBus(address, QStringLiteral("lumetra-session")));
        ASSERT_TRUE(service->listening());
        // The handlers are attached after construction, so they hear what arrives once the event
        // loop runs.
        QObject::connect(service.get(), &SessionService::away_changed,
                         [this](bool away) { news.push_back(away ? "away" : "back"); });
        QObject::connect(service.get(), &SessionService::sleeping,
                         [this] { news.push_back("sleeping"); });
        QObject::connect(service.get(), &SessionService::woke, [this] { news.push_back("woke"); });
    }

    // Signals leave on the connection that also carries the fake's replies, so the service
    // receives both in the order they were sent.
    void send_signal(const char* path, const char* interface, const char* name,
                     const QVariantList& args = {}) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        ASSERT_TRUE(logind_bus->send(signal));
    }
    // True announces the sleep and false the wake.
    void prepare_for_sleep(bool start) {
        send_signal(LogindSessionService::MANAGER_PATH, LogindSessionService::MANAGER_INTERFACE,
                    "PrepareForSleep", {start});
    }
    // The arguments are the interface, the changed properties with their values, and the names of
    // those invalidated without a value, here none.
    void locked_hint(bool locked) {
        send_signal(SESSION_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    {QString::fromLatin1(LogindSessionService::SESSION_INTERFACE),
                     QVariantMap{{"LockedHint", locked}}, QStringList{}});
    }
    // Waits for at least this many entries; the tests then compare the whole list, so a surplus
    // one already received fails them.
    bool news_reaches(std::size_t count) {
        return process_until([&] { return news.size() >= count; });
    }

    // Members are destroyed in reverse order, so the directory holding the configuration and
    // socket outlasts the daemon's process object.
    QTemporaryDir dir;
    QProcess bus_daemon;
    QString address;
    std::unique_ptr<QDBusConnection> logind_bus;
    FakeLogin1 login1;
    std::unique_ptr<LogindSessionService> service;
    std::vector<std::string> news;
};

TEST_F(LogindSession, PrepareForSleepBracketsTheSleep) {
    make_service();
    // Each half brings two entries: sleeping comes before away, and woke before back.
    prepare_for_sleep(true);
    ASSERT_TRUE(news_reaches(2));
    EXPECT_TRUE(service->asleep());
    prepare_for_sleep(false);
    ASSERT_TRUE(news_reaches(4));
    EXPECT_EQ(news, (std::vector<std::string>{"sleeping", "away", "woke", "back"}));
    EXPECT_FALSE(service->away());
}

TEST_F(LogindSession, TheSessionsLockStateFromItsHintAndItsSignals) {
    make_service();
    ASSERT_TRUE(process_until([&] { return !service->session_path().isEmpty(); }));
    EXPECT_EQ(service->session_path(), SESSION_PATH);
    // Once Get has been counted, its unlocked answer is already sent and stays ahead of the lock
    // signal below on the same connection, so it cannot undo that lock.
    ASSERT_TRUE(process_until(
        [&] { return std::count(login1.calls.begin(), login1.calls.end(), "Get") == 1; }));

    locked_hint(true);
    ASSERT_TRUE(news_reaches(1));
    EXPECT_TRUE(service->locked());
    // Lock while locked, and a sleep and wake inside the lock: the screen
    // stays away until the unlock.
    send_signal(SESSION_PATH, LogindSessionService::SESSION_INTERFACE, "Lock");
    // The four entries are away from the hint, sleeping and woke from the sleep, and back from the
    // unlock. The repeated Lock adds nothing, and waking brings no back while the lock still
    // holds.
    prepare_for_sleep(true);
    prepare_for_sleep(false);
    send_signal(SESSION_PATH, LogindSessionService::SESSION_INTERFACE, "Unlock");
    ASSERT_TRUE(news_reaches(4));
    EXPECT_EQ(news, (std::vector<std::string>{"away", "sleeping", "woke", "back"}));
    EXPECT_FALSE(service->locked());

    // Another session's lock, and other properties, are not this one's.
    send_signal("/org/freedesktop/login1/session/c9", LogindSessionService::SESSION_INTERFACE,
                "Lock");
    send_signal(SESSION_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                {QString::fromLatin1(LogindSessionService::SESSION_INTERFACE),
                 QVariantMap{{"IdleHint", true}}, QStringList{}});
    locked_hint(true);
    ASSERT_TRUE(news_reaches(5));
    EXPECT_EQ(news.back(), "away");
    EXPECT_EQ(news.size(), 5u);
}

TEST_F(LogindSession, AProgramStartedWhileLockedStartsAway) {
    // No signal is sent in this test: away comes from the answer to the first property read alone.
    login1.locked_hint = true;
    make_service();
    ASSERT_TRUE(news_reaches(1));
    EXPECT_EQ(news, std::vector<std::string>{"away"});
    EXPECT_TRUE(service->locked());
}

// Outside any session only the sleep is heard; nothing fails.
TEST_F(LogindSession, AProcessWithoutASessionHearsOnlyTheSleep) {
    login1.knows_process = false;
    make_service();
    ASSERT_TRUE(process_until([&] { return !login1.calls.empty(); }));
    // Sent ahead of the sleep on the same connection. Had this lock been heard, away would stand
    // before sleeping in the list.
    locked_hint(true);
    prepare_for_sleep(true);
    ASSERT_TRUE(news_reaches(2));
    EXPECT_EQ(news, (std::vector<std::string>{"sleeping", "away"}));
    EXPECT_TRUE(service->session_path().isEmpty());
    EXPECT_FALSE(service->locked());
}

}  // namespace
}  // namespace lumetra
