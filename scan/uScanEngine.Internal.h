#pragma once

// Helpers shared by the engine's source files; not part of its interface.

#include "Common.AppLog.h"
#include "Common.Guard.h"

#include <QString>

#include <exception>
#include <utility>

namespace ScanEngineInternal
{
inline void LogInfo(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
}

// Logs a failure as "<text>" followed by the exception's text.
inline void LogFailure(const QString& AText, const std::exception& AException)
{
    AppLog().WriteLogException(AText, AException);
}

inline void LogFailure(const QString& AText)
{
    AppLog().WriteLogException(AText, QStringLiteral("Unknown exception"));
}

// The engine's names for the one guard, its fallback first: nothing leaves
// the engine but "Unknown scan mode", and a throw of any kind is logged.
template <typename TResult, typename TBody>
TResult Guarded(const char* AFailure, TResult AFallback, TBody&& ABody)
{
    return ::Guarded(AFailure, std::forward<TBody>(ABody), TOtherThrow::LoggedUnknown, nullptr, std::move(AFallback));
}

template <typename TBody>
void GuardedVoid(const char* AFailure, TBody&& ABody)
{
    ::Guarded(AFailure, std::forward<TBody>(ABody), TOtherThrow::LoggedUnknown);
}
}
