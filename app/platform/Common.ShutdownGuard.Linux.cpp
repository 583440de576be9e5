/*
 * Asks logind over the system bus for an inhibitor lock and keeps the file descriptor it returns;
 * holding that descriptor is the whole state, and dropping it gives the lock back. One mutex
 * covers taking, releasing and querying, so these may come from different threads. A failed
 * request raises and leaves nothing held.
 */
#include "Common.ShutdownGuard.Linux.h"

#include "uProductInfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <stdexcept>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
// In milliseconds. Prevent holds the mutex during the call, so Allow and IsHeld on other threads
// can wait this long too.
constexpr int kCallTimeoutMs = 5000;

} // namespace

// Defined here, where QDBusUnixFileDescriptor is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
TShutdownInhibitor::TShutdownInhibitor() = default;
TShutdownInhibitor::~TShutdownInhibitor() = default;

TShutdownInhibitor& TShutdownInhibitor::Instance()
{
    static TShutdownInhibitor guard;
    return guard;
}

bool TShutdownInhibitor::IsAvailable()
{
    // The answer is kept for the life of the process, a negative one included: a logind that
    // appears later is not noticed.
    static const bool available = [] {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected() || bus.interface() == nullptr)
            return false;
        const auto reply = bus.interface()->isServiceRegistered(kLogindService);
        return reply.isValid() && reply.value();
    }();
    return available;
}

void TShutdownInhibitor::Prevent(const QString& Reason)
{
    std::lock_guard guard(FLock);
    // A second call while the lock is held changes nothing, so the Reason of the first call stays
    // in force.
    if (FDescriptor && FDescriptor->isValid())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        throw std::runtime_error("no system bus: " + bus.lastError().message().toStdString());
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown:sleep") << ProductName << Reason << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // The arguments are checked before constFirst below, which must not be called on an empty
    // list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw std::runtime_error(reply.errorMessage().toStdString());
    auto descriptor = std::make_unique<QDBusUnixFileDescriptor>(
        reply.arguments().constFirst().value<QDBusUnixFileDescriptor>());
    // A reply whose first value is not a descriptor converts to an invalid one and is caught here.
    if (!descriptor->isValid())
        throw std::runtime_error("logind returned no inhibitor descriptor");
    // Stored only after all checks, so an exception above never makes IsHeld report a lock.
    FDescriptor = std::move(descriptor);
}

void TShutdownInhibitor::Allow()
{
    std::lock_guard guard(FLock);
    FDescriptor.reset();  // closing our copy of the descriptor releases the lock
}

bool TShutdownInhibitor::IsHeld() const
{
    std::lock_guard guard(FLock);
    return FDescriptor && FDescriptor->isValid();
}
