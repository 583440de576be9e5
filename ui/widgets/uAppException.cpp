/*
 * Delivers exceptions that escape an event handler to one process-wide event. notify catches what
 * delivery throws and passes it to HandleAppException, which calls the installed event or logs if
 * there is none. One slot holds the event, and its mutex guards both installing and reading it.
 */
#include "uAppException.h"

#include "Common.AppLog.h"

#include <mutex>

namespace {

struct TEventSlot
{
    std::mutex Lock;
    TAppExceptionEvent Event;
};

TEventSlot& Slot()
{
    static TEventSlot slot;
    return slot;
}

} // namespace

void SetAppExceptionEvent(TAppExceptionEvent AEvent)
{
    std::lock_guard guard(Slot().Lock);
    Slot().Event = std::move(AEvent);
}

void HandleAppException(const QObject* Sender, const std::exception& E) noexcept
{
    try {
        TAppExceptionEvent event;
        {
            // The call below works on a copy with the lock released, so the event may itself call
            // SetAppExceptionEvent without deadlock.
            std::lock_guard guard(Slot().Lock);
            event = Slot().Event;
        }
        if (event)
            event(Sender, E);
        else
            AppLog().WriteLogException(QStringLiteral("AppException"), E);
    } catch (...) {
        // The backstop itself must never throw; there is nothing left to tell.
    }
}

bool TAppExceptionApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        HandleAppException(Receiver, e);
    } catch (...) {
        HandleAppException(Receiver, std::runtime_error("Unknown exception"));
    }
    return false;
}
