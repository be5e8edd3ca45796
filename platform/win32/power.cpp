#include "platform/win32/power.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

namespace win32 {

namespace {

std::mutex g_mutex;
EXECUTION_STATE g_state = ES_CONTINUOUS;
int g_sleepLock = -1;
int g_idleLock = -1;

// Looked at before the bus is tried, so a machine without one never starts a bus connection.
bool SystemBusPresent() {
    std::string socket = "/run/dbus/system_bus_socket";
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && address[0] != '\0') {
        const std::string text = address, unixPath = "unix:path=";
        if (text.rfind(unixPath, 0) != 0) return true;  // another transport: let the bus library try
        socket = text.substr(unixPath.size(), text.find_first_of(",;") - unixPath.size());
    }
    std::error_code error;
    return std::filesystem::exists(socket, error);
}

// logind's Inhibit: the lock lasts while the descriptor it returns is open. -1 when there is
// no bus, no logind or no permission.
int TakeInhibitor(const char* what) {
    if (!SystemBusPresent()) return -1;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return -1;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QString::fromLatin1(what) << QString::fromLocal8Bit(program_invocation_short_name)
         << QStringLiteral("A continuous test run is in progress") << QStringLiteral("block");
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    return lock.isValid() ? dup(lock.fileDescriptor()) : -1;
}

void Hold(int& lock, bool wanted, const char* what) {
    if (wanted && lock < 0) lock = TakeInhibitor(what);
    if (!wanted && lock >= 0) {
        close(lock);
        lock = -1;
    }
}

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    std::lock_guard<std::mutex> guard(g_mutex);
    EXECUTION_STATE previous = g_state;
    if (flags & ES_CONTINUOUS) {
        Hold(g_sleepLock, flags & ES_SYSTEM_REQUIRED, "sleep");
        Hold(g_idleLock, flags & ES_DISPLAY_REQUIRED, "idle");
        g_state = flags & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    }
    return previous;
}

}  // namespace win32
