#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

// The application's exception event: where an exception goes that would
// otherwise reach the event loop. Nothing may throw across a Qt slot or the
// event loop, so every handler body of a window runs inside
// CatchAppExceptions, and TAppExceptionApplication catches what still escapes
// an event handler.

using TAppExceptionEvent = std::function<void(const QObject* Sender, const std::exception& E)>;

// Installs the event (the main window installs its own); an empty one
// restores the default, which logs "AppException" with the exception.
void SetAppExceptionEvent(TAppExceptionEvent AEvent);

// Hands an exception to the event. Never throws; the application keeps running.
void HandleAppException(const QObject* Sender, const std::exception& E) noexcept;

// Runs Fn; an exception from it goes to the exception event.
template <typename F>
void CatchAppExceptions(const QObject* Sender, F&& Fn) noexcept
{
    try {
        std::forward<F>(Fn)();
    } catch (const std::exception& e) {
        HandleAppException(Sender, e);
    } catch (...) {
        HandleAppException(Sender, std::runtime_error("Unknown exception"));
    }
}

// The application object whose event delivery hands an escaping exception to
// the exception event, the receiver as its sender.
class TAppExceptionApplication final : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override;
};
