#pragma once

// The application log of a test process: started in a temporary folder at
// the most detailed level, and read back as text.

#include "TestEnvironment.h"

#include "Common.AppLog.h"

namespace korvane::test {

inline void StartTestLog()
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), MakeTempFolder(), 0, TLogLevel::All);
}

// Everything logged so far.
inline QString TestLogText()
{
    AppLog().Commit();
    const QByteArray raw = ReadFile(AppLog().LogFileName());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}

} // namespace korvane::test
