#pragma once

// The one guard for a step whose failure must stop where it is: a throw is
// logged as the failure text followed by the exception's text (one Errors
// entry, as TAppLog::WriteLogException writes it) and the step answers its
// fallback instead.

#include "Common.AppLog.h"

#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

// What the guard does with a throw that is no std::exception.
enum class TOtherThrow {
    Passes,         // not caught: it travels on to the caller
    Ignored,        // caught, nothing logged
    LoggedPlain,    // the failure text alone, at the Errors level
    LoggedUnknown,  // the failure text followed by "Unknown exception"
};

// A log of the caller's own for the failure, in place of the application
// log's entry (a cloud service also reports the failure to its scan). It is
// handed a null exception for a throw of another kind that is logged.
using TGuardLog = void (*)(const QString& AFailure, const std::exception* AException);

namespace GuardDetail
{
template <typename TBody>
using TBodyResult = std::invoke_result_t<TBody>;

// A step that answers nothing answers whether it ran through.
template <typename TBody>
using TGuardResult = std::conditional_t<std::is_void_v<TBodyResult<TBody>>, bool, TBodyResult<TBody>>;

// The text is made only when a failure is logged, so a caller on a hot path
// may hand a callable that builds it (a name joined to a path).
template <typename TText>
QString FailureText(const TText& AText)
{
    if constexpr (std::is_invocable_v<const TText&>)
        return QString(AText());
    else if constexpr (std::is_convertible_v<const TText&, const char*>)
        return QString::fromUtf8(AText);  // a literal of a UTF-8 source
    else
        return QString(AText);
}

inline void LogOther(const QString& AText, TOtherThrow AOther, TGuardLog ALog)
{
    if (ALog)
        ALog(AText, nullptr);
    else if (AOther == TOtherThrow::LoggedUnknown)
        AppLog().WriteLogException(AText, QStringLiteral("Unknown exception"));
    else
        AppLog().WriteLog(AText, TLogLevel::Errors);
}
}

// Runs ABody and answers its result (true for a body answering nothing);
// a throw is logged with AFailure (through ALog when given) and answered by
// AFallback, by default the result type's empty value (false, 0, null, an
// empty text).
template <typename TText, typename TBody, typename TResult = GuardDetail::TGuardResult<TBody>>
TResult Guarded(const TText& AFailure, TBody&& ABody, TOtherThrow AOther = TOtherThrow::Passes,
                TGuardLog ALog = nullptr, std::type_identity_t<TResult> AFallback = TResult{})
{
    try {
        if constexpr (std::is_void_v<GuardDetail::TBodyResult<TBody>>) {
            std::forward<TBody>(ABody)();
            return true;
        } else {
            return std::forward<TBody>(ABody)();
        }
    } catch (const std::exception& e) {
        if (ALog)
            ALog(GuardDetail::FailureText(AFailure), &e);
        else
            AppLog().WriteLogException(GuardDetail::FailureText(AFailure), e);
    } catch (...) {
        if (AOther == TOtherThrow::Passes)
            throw;
        if (AOther != TOtherThrow::Ignored)
            GuardDetail::LogOther(GuardDetail::FailureText(AFailure), AOther, ALog);
    }
    return AFallback;
}
