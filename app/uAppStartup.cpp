/*
 * Small decisions and texts for program start: whether a monitor run may continue, what two log
 * lines say and where the language files lie. ConfigureLogFromSettings is the one that changes
 * shared state, setting up the process-wide log from the settings.
 */
#include "uAppStartup.h"

#include "Common.AppLog.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"

#include <algorithm>
#include <cstdlib>

bool MonitorRunGoesOn(bool DisableMonitor, const QDateTime& IgnoreExternal, const QDateTime& Now,
                      bool SingleInstance)
{
    // Tested first, so a single instance goes on even when the monitor is disabled.
    if (SingleInstance)
        return true;
    if (DisableMonitor)
        return false;
    if (!IgnoreExternal.isValid() || !Now.isValid())
        return true;
    // The distance counts in both directions: 1500 ms ahead or behind both give 1 whole second.
    const qint64 seconds = std::llabs(Now.msecsTo(IgnoreExternal)) / 1000;
    return seconds >= MonitorQuietSeconds;
}

QString StartingApplicationLogLine(bool Monitor)
{
    return QStringLiteral("Starting application (") + (Monitor ? QStringLiteral("monitor") : QStringLiteral("normal"))
           + QLatin1Char(')');
}

QString StartupParamsLogLine(const QStringList& Args)
{
    QString line = QStringLiteral("Startup params:");
    for (const QString& arg : Args)
        line += QLatin1Char(' ') + arg;
    return line;
}

void ConfigureLogFromSettings()
{
    TAppSettings& settings = AppSettings();
    // Clamped before the cast, so a stored number outside None to All cannot become an undefined
    // level.
    const int level = std::clamp(settings.LoggingLevel(), static_cast<int>(TLogLevel::None),
                                 static_cast<int>(TLogLevel::All));
    AppLog().Initialize(ProductName, QStringLiteral("qvl"), settings.LogDirectory(), settings.LoggingMaxDays(),
                        static_cast<TLogLevel>(level));
}

QString LanguagesFolder()
{
    return GetResourcesFolder() + QStringLiteral("Languages");
}
