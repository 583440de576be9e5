#pragma once

// Helpers shared by the engine's source files; not part of its interface.

#include "Common.AppLog.h"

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

// Runs ABody; an exception is logged with AFailure and answered by
// AFallback. Nothing leaves the engine but "Unknown scan mode".
template <typename TResult, typename TBody>
TResult Guarded(const char* AFailure, TResult AFallback, TBody&& ABody)
{
    try {
        return std::forward<TBody>(ABody)();
    } catch (const std::exception& e) {
        LogFailure(QString::fromLatin1(AFailure), e);
    } catch (...) {
        LogFailure(QString::fromLatin1(AFailure));
    }
    return AFallback;
}

template <typename TBody>
void GuardedVoid(const char* AFailure, TBody&& ABody)
{
    try {
        std::forward<TBody>(ABody)();
    } catch (const std::exception& e) {
        LogFailure(QString::fromLatin1(AFailure), e);
    } catch (...) {
        LogFailure(QString::fromLatin1(AFailure));
    }
}
}
