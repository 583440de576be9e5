#pragma once

#include <QString>

#include <memory>
#include <mutex>

class QDBusUnixFileDescriptor;

// Holds off shutdown and sleep through a logind inhibitor lock
// (org.freedesktop.login1.Manager.Inhibit, "shutdown:sleep", mode "block"):
// the lock lasts as long as the descriptor logind returned stays open.
class TShutdownInhibitor final
{
public:
    TShutdownInhibitor();
    ~TShutdownInhibitor();
    TShutdownInhibitor(const TShutdownInhibitor&) = delete;
    TShutdownInhibitor& operator=(const TShutdownInhibitor&) = delete;

    // Takes the lock with Reason shown to the user (a lock already held is
    // kept). Raises std::runtime_error when logind cannot be reached or refuses.
    void Prevent(const QString& Reason);
    // Gives the lock back; nothing when none is held.
    void Allow();
    bool IsHeld() const;

    // Whether logind answers on the system bus (asked once, then remembered).
    static bool IsAvailable();

    // The process-wide guard.
    static TShutdownInhibitor& Instance();

private:
    mutable std::mutex FLock;
    std::unique_ptr<QDBusUnixFileDescriptor> FDescriptor;
};
