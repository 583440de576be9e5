/*
 * Decides and words the steps of the start-up as free functions that keep no state between calls:
 * whether a monitor run goes on, how the log is set up, and what becomes of a settings file that
 * fails to load. For such a file KeepDamagedFileAside comes first, as its answer, empty or not,
 * selects the wording of DamagedSettingsMessage.
 */
#include "uAppStartup.h"

#include "Common.AppLog.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

bool MonitorRunGoesOn(bool DisableMonitor, const QDateTime& IgnoreExternal, const QDateTime& Now,
                      bool SingleInstance)
{
    // Switched off means off: the run at login is the one with no other
    // instance, and it must not show the notice the user turned off.
    if (DisableMonitor)
        return false;
    if (SingleInstance)
        return true;
    // msecsTo gives 0 for an invalid time, which would look like a notice dismissed just now and
    // end the run.
    if (!IgnoreExternal.isValid() || !Now.isValid())
        return true;
    // The division drops the fraction: 3,599,999 ms gives 3599 and ends the run, 3,600,000 ms
    // gives 3600 and lets it go on.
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

void ConfigureLogFromSettings(const TAppSettings& ASettings)
{
    // The setting is a plain number; clamping it first keeps the cast below within None to All.
    const int level = std::clamp(ASettings.LoggingLevel(), static_cast<int>(TLogLevel::None),
                                 static_cast<int>(TLogLevel::All));
    AppLog().Initialize(ProductName, QStringLiteral("qvl"), ASettings.LogDirectory(), ASettings.LoggingMaxDays(),
                        static_cast<TLogLevel>(level));
}

QString LanguagesFolder()
{
    return GetResourcesFolder() + QStringLiteral("Languages");
}

QString KeepDamagedFileAside(const QString& FileName, int& Error)
{
    // Enough names for years of damaged files; past that something loops.
    constexpr int kMaxNumber = 1000;
    Error = 0;
    const QString base = FileName + QStringLiteral(".damaged");
    for (int number = 0; number <= kMaxNumber; ++number) {
        const QString target = number == 0 ? base : base + QLatin1Char('.') + QString::number(number);
        // The rename is tried without testing for the name first, so a file created in between is
        // not overwritten. With ".damaged" and ".damaged.1" taken, the third try yields
        // ".damaged.2".
        Error = RenameNoReplace(FileName, target);
        if (Error == 0)
            return target;
        if (Error != EEXIST)
            return QString();
    }
    // All 1001 names were taken; Error still holds EEXIST.
    return QString();
}

QString DamagedSettingsMessage(const QString& Reason, const QString& KeptAs)
{
    // The arg call below applies to its own literal only, so a "%1" inside Reason stays as it is.
    QString text = QStringLiteral("The settings could not be loaded: ") + Reason;
    if (KeptAs.isEmpty())
        text += QStringLiteral("\n\nIt could not be moved aside. Korvane starts with the default settings.");
    else
        text += QStringLiteral("\n\nIt has been kept as \"%1\". Korvane starts with the default settings.").arg(KeptAs);
    return text;
}
