#pragma once

// The program's main routine: brings the application up in its fixed order,
// decides between a normal and a monitor run, hands a second start's command
// line to the running instance, runs the event loop and ends the run. The
// application object must exist before it starts.

#include "uFinderService.Linux.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// What a test replaces; every empty member takes the real behaviour.
struct TStartupHooks
{
    // The question about settings of another version: the 1-based number of
    // the button pressed ("Yes" 1, "No" 2), 0 when none was. The real one is
    // the application's message dialog (TAppDialog::ShowMsgDialog).
    std::function<int(const QString& Text)> AskLeftoverSettings;
    // Whether no other instance runs (IsSingleInstance).
    std::function<bool()> IsSingleInstance;
    // Hands the command line to the running instance (HandOverToRunningInstance).
    std::function<bool(THandOverKind Kind, const QString& Payload)> HandOver;
    // The main window (CreateMainWindow).
    std::function<std::unique_ptr<QWidget>()> CreateMainWindow;
    // Local time now.
    std::function<QDateTime()> Now;
    // Whether the hand-over service is started for later starts.
    bool StartFinderService = true;
    // Installs the update service that verifies downloads with PublisherKey,
    // the key the settings hold at start-up. The real one installs a
    // TWebUpdateService.
    std::function<void(const QString& PublisherKey)> InstallUpdateService;
};

class TAppStartup final
{
public:
    // Args: the program's arguments without its own name; they become the
    // process's command line (CommandLineArguments).
    explicit TAppStartup(const QStringList& Args, TStartupHooks Hooks = {});
    ~TAppStartup();
    TAppStartup(const TAppStartup&) = delete;
    TAppStartup& operator=(const TAppStartup&) = delete;

    // Languages, settings, the mode, the monitor gate, the command line and
    // its hand-over, the leftover settings, the log and the font. False when
    // the process ends here, with exit code 0 and without a log line (a closed
    // monitor gate, or a command line the running instance took over).
    bool Prepare();
    // The hash cache, the main window (shown) and the hand-over service. The
    // style books are the application's (TAppStyles) from the start.
    void CreateForms();
    // The event loop until the main window closes; then the closing log line.
    int Run();

    bool IsMonitorRun() const { return FMonitor; }
    // The main window ended the run at its creation (a monitor run with
    // nothing to report): nothing is shown and Run ends at once.
    bool EndedByWindow() const { return FEndedByWindow; }
    bool HandedOver() const { return FHandedOver; }
    // The scan file named on the command line, stored for the main window.
    const QString& ScanFile() const { return FScanFile; }
    QWidget* MainWindow() const { return FMainWindow.get(); }
    TQVLFinderMenu* FinderService() const { return FFinderService.get(); }

private:
    QString SettingsFileName() const;
    // Loads the settings; a file that cannot be loaded is moved aside, the
    // user is told through the message dialog and the run goes on with the
    // defaults.
    void LoadSettingsOrDefaults();
    bool MonitorGateOpen() const;
    bool HandOverCommandLine(const QStringList& FileParams);
    void AskAboutLeftoverSettings();
    void InstallUpdateService() const;
    int AskLeftoverSettings(const QString& Text) const;
    bool IsSingleInstanceNow() const;
    // Tells, once, what became of the moves a killed run left half done.
    void TellRecoveredMoves();

    QStringList FArgs;
    TStartupHooks FHooks;
    bool FMonitor = false;
    bool FNewVersion = false;
    bool FSettingsFileExisted = false;
    bool FHandedOver = false;
    bool FEndedByWindow = false;
    QString FScanFile;
    // Why the settings could not be loaded; logged once the log is set up.
    QString FSettingsFailure;
    // Why the command line stayed with this start; logged the same way.
    QString FHandOverFailure;
    QStringList FRecoveredMoves;
    std::unique_ptr<QWidget> FMainWindow;
    std::unique_ptr<TQVLFinderMenu> FFinderService;
};

// The whole run for the program's entry: Prepare, CreateForms, Run.
int RunKorvane(const QStringList& Args);

// The arguments of argv after the program's name, decoded as file names are.
QStringList ArgumentsOf(int Argc, char** Argv);
