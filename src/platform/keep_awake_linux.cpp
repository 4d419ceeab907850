/*
 * Maps execution-state flags onto two D-Bus inhibitors, one from logind and one from the screen
 * saver service. What is held lives in two globals, a file descriptor and a cookie, both guarded
 * by one mutex that the public function takes before calling the helpers. Taking a hold that is
 * already there does nothing, so repeated requests do not pile up and a single release is enough.
 */
#include "platform/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

#include <unistd.h>

namespace quorrel::platform {

namespace {

// Applies to each call separately, and the mutex stays locked meanwhile, so other callers can wait
// through more than one of these.
constexpr int kCallTimeoutMs = 2000;
const QString kWho = QStringLiteral("Quorrel");
const QString kWhy = QStringLiteral("automation run in progress");

std::mutex g_mutex;
int g_login1_fd = -1;                 // held "sleep:idle" inhibitor, -1 when none
std::optional<quint32> g_screensaver;  // cookie of the screen saver inhibit

// Folds a missing connection, an error reply and a time-out into nullopt, so callers need to check
// only one thing.
std::optional<QDBusMessage> call(const QDBusConnection& bus, const QDBusMessage& message) {
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

bool take_login1_inhibitor() {
    if (g_login1_fd >= 0) return true;
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                    QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("Inhibit"));
    m << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    auto reply = call(QDBusConnection::systemBus(), m);
    if (!reply || reply->arguments().isEmpty()) return false;
    // A reply of another type casts to an invalid descriptor object, which the next check turns
    // into a failure.
    auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply->arguments().first());
    if (!fd.isValid()) return false;
    // The descriptor object closes its copy; the inhibitor lasts while ours stays open.
    g_login1_fd = ::dup(fd.fileDescriptor());
    // When dup() fails it returns -1, which is also the mark for "none held", so a later request
    // tries again.
    return g_login1_fd >= 0;
}

// Closing the descriptor is the whole release; logind needs no call for it. Resetting to -1
// prevents a second close of a number that may since have been reused.
void release_login1_inhibitor() {
    if (g_login1_fd >= 0) ::close(g_login1_fd);
    g_login1_fd = -1;
}

QDBusMessage screensaver_call(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

bool take_screensaver_inhibit() {
    if (g_screensaver) return true;
    QDBusMessage m = screensaver_call(QStringLiteral("Inhibit"));
    m << kWho << kWhy;
    auto reply = call(QDBusConnection::sessionBus(), m);
    if (!reply || reply->arguments().isEmpty()) return false;
    bool ok = false;
    // The cookie is the service's ticket for this inhibit and must be given back in UnInhibit;
    // without a readable number the hold is not recorded.
    const uint cookie = reply->arguments().first().toUInt(&ok);
    if (!ok) return false;
    g_screensaver = cookie;
    return true;
}

void release_screensaver_inhibit() {
    if (!g_screensaver) return;
    QDBusMessage m = screensaver_call(QStringLiteral("UnInhibit"));
    m << static_cast<uint>(*g_screensaver);
    // The cookie is forgotten before the call and the reply is ignored, so a silent service does
    // not leave a stale hold recorded here.
    g_screensaver.reset();
    call(QDBusConnection::sessionBus(), m);
}

}  // namespace

bool keep_awake_available() { return true; }

bool set_thread_execution_state(std::uint32_t flags) {
    try {
        std::lock_guard lock(g_mutex);
        const bool want_system = flags & ES_SYSTEM_REQUIRED;
        const bool want_display = flags & ES_DISPLAY_REQUIRED;
        // Without ES_CONTINUOUS nothing is held: either flag sends one activity pulse, and flags
        // of 0 give false without any call.
        if (!(flags & ES_CONTINUOUS)) {
            if (!want_system && !want_display) return false;
            return call(QDBusConnection::sessionBus(), screensaver_call(QStringLiteral("SimulateUserActivity")))
                .has_value();
        }
        if (!want_system && !want_display) {
            release_login1_inhibitor();
            release_screensaver_inhibit();
            return true;
        }
        // The system inhibitor covers idle actions too; the screen saver's keeps the display on
        // on desktops whose screen saver does not follow logind.
        const bool system_held = take_login1_inhibitor();
        // 0x80000001 takes the logind hold alone, while 0x80000003 and 0x80000002 ask for both.
        // The two are tried independently, so one failing service does not stop the other.
        const bool display_held = want_display && take_screensaver_inhibit();
        return system_held || display_held;
    } catch (...) {
        // Keeps the promise never to throw: an exception from locking or from building a message
        // becomes a plain failure.
        return false;
    }
}

}  // namespace quorrel::platform
