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
        return QString::fromLatin1(AText);
    else
        return QString(AText);
}
}

// Runs ABody and answers its result (true for a body answering nothing);
// a throw is logged with AFailure and answered by AFallback, by default the
// result type's empty value (false, 0, null, an empty text).
template <typename TText, typename TBody, typename TResult = GuardDetail::TGuardResult<TBody>>
TResult Guarded(const TText& AFailure, TBody&& ABody, TOtherThrow AOther = TOtherThrow::Passes,
                std::type_identity_t<TResult> AFallback = TResult{})
{
    try {
        if constexpr (std::is_void_v<GuardDetail::TBodyResult<TBody>>) {
            std::forward<TBody>(ABody)();
            return true;
        } else {
            return std::forward<TBody>(ABody)();
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(GuardDetail::FailureText(AFailure), e);
    } catch (...) {
        switch (AOther) {
        case TOtherThrow::Passes:
            throw;
        case TOtherThrow::Ignored:
            break;
        case TOtherThrow::LoggedPlain:
            AppLog().WriteLog(GuardDetail::FailureText(AFailure), TLogLevel::Errors);
            break;
        case TOtherThrow::LoggedUnknown:
            AppLog().WriteLogException(GuardDetail::FailureText(AFailure), QStringLiteral("Unknown exception"));
            break;
        }
    }
    return AFallback;
}
