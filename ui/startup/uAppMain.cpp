#include "uAppMain.h"

#include "Common.AppLog.h"
#include "Common.MoveJournal.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppData.h"
#include "uAppDialog.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uAppStartup.h"
#include "uCloudSettings.h"
#include "uDesktopServices.h"
#include "uMainWindowFactory.h"
#include "uPlatformUtils.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.DropBox.h"
#include "uScanner.Filesystem.h"
#include "qvlMain.h"
#include "qvlUpdate.h"
#include "uScanner.Mail.Registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

constexpr int kNoButton = 2;

// No main window exists yet: the message dialog shows as the platform's own.
int AskThroughMessageDialog(const QString& Text)
{
    return TAppDialog::ShowMsgDialog(mtConfirmation, Text, {QStringLiteral("Yes"), QStringLiteral("No")}, 1);
}

} // namespace

QStringList ArgumentsOf(int Argc, char** Argv)
{
    QStringList args;
    for (int i = 1; i < Argc; ++i)
        args.append(QFile::decodeName(Argv[i]));
    return args;
}

TAppStartup::TAppStartup(const QStringList& Args, TStartupHooks Hooks) : FArgs(Args), FHooks(std::move(Hooks))
{
    SetCommandLineArguments(FArgs);
}

TAppStartup::~TAppStartup() = default;

bool TAppStartup::IsSingleInstanceNow() const
{
    return FHooks.IsSingleInstance ? FHooks.IsSingleInstance() : IsSingleInstance();
}

bool TAppStartup::MonitorGateOpen() const
{
    const TAppSettings& settings = AppSettings();
    const QDateTime now = FHooks.Now ? FHooks.Now() : QDateTime::currentDateTime();
    return MonitorRunGoesOn(settings.DisableMonitor(), settings.IgnoreExternal(), now, IsSingleInstanceNow());
}

bool TAppStartup::Prepare()
{
    LanguageController().SetLanguagesPath(LanguagesFolder());

    // Before the settings: their load sees folders given on the command line
    // and selects the content comparison for them.
    const bool fileParams = CollectFileParams();

    TAppSettings& settings = AppSettings();
    FSettingsFileExisted = QFileInfo::exists(SettingsFileName());
    LoadSettingsOrDefaults();
    FNewVersion = settings.IsNewVersion();

    FMonitor = CmdLineSwitchPresent(FArgs, MonitorSwitch);
    if (FMonitor && !MonitorGateOpen())
        return false;

    if (fileParams) {
        const QStringList params = GetFileParams(false);
        FScanFile = AnalyzeCommandLine(FArgs, QDir::currentPath(), ProbePath).ScanFile;
        if (!FScanFile.isEmpty())
            ClearFileParams();
        if (!FMonitor && HandOverCommandLine(params))
            return false;
    }

    if (!FMonitor && FNewVersion && FSettingsFileExisted)
        AskAboutLeftoverSettings();

    if (!FScanFile.isEmpty())
        settings.RawValues().insert(QStringLiteral("LoadScan"), FScanFile);
    InstallUpdateService();

    ConfigureLogFromSettings(settings);
    AppLog().WriteLog(StartingApplicationLogLine(FMonitor), TLogLevel::All);
    // Moves across drives record each step in the data folder; what a run
    // that was killed left half done is finished or undone now.
    MoveJournal::SetFolder(GetAppDataFolder());
    FRecoveredMoves = MoveJournal::RecoverInterrupted();
    AppLog().WriteLog(StartupParamsLogLine(FArgs), TLogLevel::All);
    if (!FSettingsFailure.isEmpty())
        AppLog().WriteLog(QStringLiteral("Failed to load settings: ") + FSettingsFailure, TLogLevel::Errors);
    if (!FHandOverFailure.isEmpty())
        AppLog().WriteLog(QStringLiteral("Failed to hand the command line to the running instance, so it is opened "
                                         "here: ")
                              + FHandOverFailure,
                          TLogLevel::Warnings);

    RegisterAppFonts();
    return true;
}

QString TAppStartup::SettingsFileName() const
{
    const QString& fileName = AppSettings().FileName();
    return fileName.isEmpty() ? DefaultSettingsFilePath() : fileName;
}

void TAppStartup::LoadSettingsOrDefaults()
{
    TAppSettings& settings = AppSettings();
    QString reason;
    try {
        settings.LoadSettings();
        return;
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    // The damaged file stays for the user to inspect or repair; the run goes
    // on with defaults that the next save writes to a fresh file.
    const QString fileName = SettingsFileName();
    int error = 0;
    const QString keptAs = IsPathGone(fileName) ? QString() : KeepDamagedFileAside(fileName, error);
    FSettingsFailure = reason;
    if (!keptAs.isEmpty())
        FSettingsFailure += QStringLiteral("; kept as ") + keptAs;
    else if (error != 0)
        FSettingsFailure += QStringLiteral("; not moved aside: ") + QString::fromLocal8Bit(std::strerror(error));
    FSettingsFileExisted = false;
    try {
        settings.ResetToDefaults(true);
    } catch (const std::exception& e) {
        FSettingsFailure += QStringLiteral("; reset: ") + QString::fromUtf8(e.what());
    }
    TAppDialog::ShowMsgDialog(mtError, DamagedSettingsMessage(reason, keptAs), {QStringLiteral("OK")}, 1);
}

bool TAppStartup::HandOverCommandLine(const QStringList& FileParams)
{
    if (IsSingleInstanceNow())
        return false;
    const bool scanFile = !FScanFile.isEmpty();
    const THandOverKind kind = scanFile ? THandOverKind::hoLoadScan : THandOverKind::hoFindDuplicates;
    // The paths travel joined by line feeds: a name holding one cannot.
    QStringList paths = FileParams;
    paths.removeIf([](const QString& Path) { return Path.contains(QLatin1Char('\n')); });
    if (!scanFile && paths.isEmpty())
        return false;
    const QString payload = scanFile ? FScanFile : paths.join(QLatin1Char('\n'));
    QString failure;
    FHandedOver = FHooks.HandOver ? FHooks.HandOver(kind, payload)
                                  : HandOverToRunningInstance(kind, payload, FinderServiceSocketPath(), 5000, &failure);
    // Opened here instead; the log, not yet started, tells why later.
    if (!FHandedOver)
        FHandOverFailure = failure.isEmpty() ? QStringLiteral("the running instance did not take it") : failure;
    return FHandedOver;
}

int TAppStartup::AskLeftoverSettings(const QString& Text) const
{
    return FHooks.AskLeftoverSettings ? FHooks.AskLeftoverSettings(Text) : AskThroughMessageDialog(Text);
}

void TAppStartup::AskAboutLeftoverSettings()
{
    TAppSettings& settings = AppSettings();
    try {
        if (AskLeftoverSettings(LeftoverSettingsQuestion) == kNoButton) {
            const QString fileName = settings.FileName();
            QFile::remove(fileName);
            settings.ResetToDefaults(true);
            // The reset's clean-up of the per-mode keys opens the file again;
            // nothing of the other version may stay behind.
            QFile::remove(fileName);
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to ask about the settings of another version"), e);
        settings.ResetToDefaults(true);
    }
}

void TAppStartup::InstallUpdateService() const
{
    // Taken now and kept for the run: a settings file rewritten later (by
    // anyone, read again when the settings dialog is cancelled) never
    // changes what an update must be signed with.
    const QString key = AppSettings().UpdatePublicKey().trimmed();
    if (FHooks.InstallUpdateService)
        FHooks.InstallUpdateService(key);
    else
        TUpdateService::Replace(std::make_unique<TWebUpdateService>(TPublisherKey{key}));
}

void TAppStartup::CreateForms()
{
    AppDataModule();
    // Below the window nothing reads the settings: the engine is given them
    // and hands on what each call needs.
    ScanEngine().SetUserOptions(SettingsUserOptions(AppSettings()));
    InstallCloudSettings(CloudSettingsOf(AppSettings()));
    // The window's mode menu lists what the engine knows, so the modes come first.
    RegisterFilesystemScanModes(ScanEngine());
    RegisterMailScanModes(ScanEngine());
    InstallDesktopServices();
    // The cloud modes choose their folders in the folder-tree picker; the
    // menu offers them only when the start-up has one.
    if (FolderTreePickerInstalled())
        RegisterCloudScanModes(ScanEngine());
    if (FHooks.StartFinderService && IsSingleInstanceNow()) {
        FFinderService = std::make_unique<TQVLFinderMenu>();
        FFinderService->Start();
    }
    FMainWindow = FHooks.CreateMainWindow ? FHooks.CreateMainWindow() : CreateMainWindow();
    // A monitor run with nothing to report ends before any window shows.
    if (const auto* form = qobject_cast<TfmMain*>(FMainWindow.get()); form != nullptr && form->MonitorRunEnded()) {
        FEndedByWindow = true;
        FMainWindow.reset();
        return;
    }
    if (FMainWindow) {
        FMainWindow->show();
        TellRecoveredMoves();
    }
}

void TAppStartup::TellRecoveredMoves()
{
    if (FRecoveredMoves.isEmpty())
        return;
    const QString text = Translate(QStringLiteral("Korvane was ended while it moved files between drives:"))
                         + QStringLiteral("\n\n") + FRecoveredMoves.join(QStringLiteral("\n\n"));
    FRecoveredMoves.clear();  // said once
    TAppDialog::ShowMsgDialog(mtInformation, text, {QStringLiteral("OK")}, 1);
}

int TAppStartup::Run()
{
    if (FEndedByWindow)
        return 0;
    int code = 0;
    if (FMainWindow) {
        // The run ends when the main window closes, even if a dialog it
        // opened outlives it.
        FMainWindow->setAttribute(Qt::WA_QuitOnClose, true);
        code = QApplication::exec();
    }
    AppLog().WriteLog(TerminatedLogLine, TLogLevel::All);
    AppLog().Commit();
    return code;
}

int RunKorvane(const QStringList& Args)
{
    TAppStartup startup(Args);
    if (!startup.Prepare())
        return 0;
    startup.CreateForms();
    return startup.Run();
}
