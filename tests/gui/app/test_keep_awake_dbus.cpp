// The platform's keep-awake call against freedesktop services on a private D-Bus daemon: the
// login manager's sleep/idle inhibitor (held as an open descriptor) and the screen saver's
// inhibit cookie, taken once and released together; no service answering means failure.
#include "platform/child_process.h"
#include "platform/keep_awake.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <poll.h>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::platform;
using namespace std::chrono_literals;

// Plays the desktop's side of the keep-awake call: two objects exported on a private dbus-daemon
// record what they are asked and answer with a cookie or a pipe end. The suite starts the daemon
// and directs this process's bus addresses to it. Each call runs on a worker thread while the
// test's thread pumps events, because the fakes answer from that thread's event loop. What one
// call takes is held until a later call releases it, so the steps of the second test depend on
// their order.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList inhibits;
    QList<uint> uninhibited;
    int activity = 0;

public slots:
    uint Inhibit(const QString& application, const QString&) {
        inhibits << application;
        return 4242;
    }
    void UnInhibit(uint cookie) { uninhibited << cookie; }
    void SimulateUserActivity() { ++activity; }
};

class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList whats;
    // Read end of the newest pipe, or -1 before the first Inhibit. The object owns it and closes
    // it on the next Inhibit or on destruction.
    int read_end = -1;

    ~FakeLogin1() override {
        if (read_end >= 0) ::close(read_end);
    }

public slots:
    // The caller gets the write end of a pipe and holds the lock as long as it stays open; the
    // read end kept here lets the test see it close.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode) {
        whats << what + "/" + mode;
        int fds[2];
        if (::pipe(fds) != 0) return {};
        if (read_end >= 0) ::close(read_end);
        read_end = fds[0];
        // The original must be closed afterwards, or this process would keep the pipe open and
        // inhibitor_held would stay true after the release.
        QDBusUnixFileDescriptor out(fds[1]);  // keeps its own copy
        ::close(fds[1]);
        return out;
    }
};

namespace {

std::unique_ptr<ChildProcess> g_daemon;
std::string g_address;

// Runs the call on a worker thread (as a run does) while this thread serves the fake services.
bool call_from_worker(std::uint32_t flags) {
    auto result = std::async(std::launch::async, [flags] { return set_thread_execution_state(flags); });
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Waits in 5 ms slices, since a plain get() would block the thread that has to answer the
    // worker's D-Bus calls.
    while (result.wait_for(5ms) != std::future_status::ready) {
        QCoreApplication::processEvents();
        if (std::chrono::steady_clock::now() > deadline) ADD_FAILURE() << "the call did not return";
    }
    return result.get();
}

// True while some process still holds the write end of the inhibitor's pipe.
bool inhibitor_held(int read_end) {
    // The zero timeout makes this a snapshot. poll reports POLLHUP without being asked for it,
    // once the last write end is closed.
    pollfd p{read_end, POLLIN, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

}  // namespace

class KeepAwakeDbus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ChildOptions o;
        o.pipe_stdout = true;
        o.new_process_group = true;
        g_daemon = ChildProcess::start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}, o);
        if (!g_daemon) return;
        // The daemon prints its address on descriptor 1, hence the piped stdout. If no line comes
        // within 10 s the address stays empty and SetUp skips the tests.
        g_address = g_daemon->read_line(10s).value_or("");
        // Both buses of this process are the private daemon (set before their first use).
        ::setenv("DBUS_SESSION_BUS_ADDRESS", g_address.c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", g_address.c_str(), 1);
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-services"));
        if (g_daemon) g_daemon->stop(0ms, 2000ms);
        g_daemon.reset();
    }
    void SetUp() override {
        if (g_address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    }
};

TEST_F(KeepAwakeDbus, FailsWhenNoServiceAnswers) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call_from_worker(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_TRUE(call_from_worker(ES_CONTINUOUS)) << "releasing nothing succeeds";
}

TEST_F(KeepAwakeDbus, TakesBothInhibitorsOnceAndReleasesThem) {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(g_address), QStringLiteral("fake-services"));
    ASSERT_TRUE(bus.isConnected());
    FakeScreenSaver screensaver;
    FakeLogin1 login1;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screensaver,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1, QDBusConnection::ExportAllSlots));

    const std::uint32_t hold = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
    EXPECT_TRUE(call_from_worker(hold));
    EXPECT_EQ(screensaver.inhibits, QStringList{"Quorrel"});
    EXPECT_EQ(login1.whats, QStringList{"sleep:idle/block"});
    ASSERT_GE(login1.read_end, 0);
    EXPECT_TRUE(inhibitor_held(login1.read_end));

    // The repeat comes from another worker thread, so the held state must outlive the thread that
    // took it.
    EXPECT_TRUE(call_from_worker(hold));
    EXPECT_EQ(screensaver.inhibits.size(), 1) << "a held inhibitor is not taken again";
    EXPECT_EQ(login1.whats.size(), 1);

    EXPECT_TRUE(call_from_worker(ES_CONTINUOUS));
    EXPECT_EQ(screensaver.uninhibited, QList<uint>{4242});
    EXPECT_FALSE(inhibitor_held(login1.read_end)) << "the descriptor was closed";

    // Without ES_CONTINUOUS nothing is held; the call is expected to reach SimulateUserActivity
    // once.
    EXPECT_TRUE(call_from_worker(ES_DISPLAY_REQUIRED)) << "a one-shot reset of the idle timers";
    EXPECT_EQ(screensaver.activity, 1);
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
}

#include "test_keep_awake_dbus.moc"
