#pragma once

// The parts of the program's start-up that need no window: the mode of the
// run, the monitor gate, the log set-up and the log lines. The sequence itself
// is the user interface's (TAppStartup), since it creates windows.

#include <QDateTime>
#include <QString>
#include <QStringList>

class TAppSettings;

// A monitor run that finds the hash cache quiet for this long after the user
// last dismissed the notice goes on.
inline constexpr qint64 MonitorQuietSeconds = 3600;

// Whether a monitor run goes on: never while monitoring is switched off
// (DisableMonitor, whose marker is ".lockmon"); otherwise when no other
// instance runs, or when IgnoreExternal lies at least MonitorQuietSeconds away
// from Now (whole seconds, either direction; a time never set lies infinitely
// far).
bool MonitorRunGoesOn(bool DisableMonitor, const QDateTime& IgnoreExternal, const QDateTime& Now,
                      bool SingleInstance);

// "Starting application (monitor)" or "Starting application (normal)".
QString StartingApplicationLogLine(bool Monitor);
// "Startup params:" and, for each argument, a blank and the argument.
QString StartupParamsLogLine(const QStringList& Args);

inline const QString TerminatedLogLine = QStringLiteral("The application has terminated");
inline const QString LeftoverSettingsQuestion = QStringLiteral(
    "Korvane has detected settings left over from previous installations of the application. "
    "Do you want to keep and use them?");

// The log takes its folder, days to keep and level from ASettings.
void ConfigureLogFromSettings(const TAppSettings& ASettings);

// The language folder: the resources folder + "Languages".
QString LanguagesFolder();

// Moves a settings file that cannot be loaded (or whatever stands at its name)
// aside within its folder: FileName + ".damaged", or + ".damaged.N" with the
// first free N from 1, so nothing that exists is replaced. Answers the new
// name, or an empty text with the errno value in Error when nothing was moved.
QString KeepDamagedFileAside(const QString& FileName, int& Error);

// The text shown when the settings could not be loaded: the reason (which
// names the file), and where the file was kept (KeptAs), or that it could not
// be moved aside.
QString DamagedSettingsMessage(const QString& Reason, const QString& KeptAs);
