// Headless scan runner: drives the real engine over the folders on its
// command line, the way the main window does, and prints the groups of
// duplicates (full paths, one a line, a blank line between groups) in a
// stable order, so two runs over one tree print the same bytes. Phase
// timings, counters and peak memory go to standard error.
//
//   scan_runner [--mode sha256|bbb|fast|standard|music|folders|empty|dropbox|onedrive|gdrive]
//               [--master FOLDER] [--threshold N] [--include-hidden]
//               [--skip-zero-size] [--no-cache] [--threads N] [--fingerprint]
//               [--zip] [--report FILE [--select N] [--selected-only]]
//               [--api-base URL] FOLDER...
//   scan_runner --load FILE [options]
//
// Folder comparison (--mode folders) compares the FOLDERs with the --master
// folders; --threshold is the similarity threshold in per cent;
// --fingerprint compares recordings by sound (music and standard modes);
// --zip looks inside zip archives (the setting "Scan archives"): each member
// is an item of its own (SHA-256 mode).
// --report writes the results as a report in the format of FILE's extension
// (.txt, .csv, .html, .xlsx, .xls); --select N applies selection rule N
// (1 to 18) first, and --selected-only writes only the checked items.
// Dropbox (--mode dropbox), OneDrive (--mode onedrive) and Google Drive
// (--mode gdrive) scan folders of the service named as the scanner names them
// ("Dropbox/Photos"), with the access token taken from the
// environment variable KORVANE_ACCESS_TOKEN (there is no sign-in dialog
// here); --api-base puts one address in place of every host of the service.
// --load runs what opening a saved scan runs in the window: a scan file
// (.qvlscan, .qvlssc, .scandata) restores its settings (mode, folders) and
// scans its listed items again; a spreadsheet report (.xlsx, .xls) gives the
// folders and items of a scan in the --mode given. It prints the memory in
// use once the scan is over beside the peak.
//
// Exit codes: 0 done, 1 the scan failed, 2 bad command line.

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.AppRuntime.h"
#include "Common.FileOps.Linux.h"
#include "Common.Messaging.h"
#include "qvlExportData.h"
#include "qvlImportData.h"
#include "qvlScanFile.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uProductInfo.h"
#include "uScanEngine.h"
#include "Common.CredentialStore.h"
#include "uScanner.Cloud.DropBox.h"
#include "uScanner.Cloud.GoogleDrive.h"
#include "uScanner.Cloud.OneDrive.h"
#include "uScanner.Common.Local.h"
#include "uScanner.Filesystem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#pragma push_macro("emit")
#undef emit
#include <tbb/global_control.h>
#pragma pop_macro("emit")

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct TRunnerOptions
{
    TComparisonMode Mode = cmSHA256;
    bool IncludeHidden = false;
    bool SkipZeroSize = false;
    bool NoCache = false;
    bool Fingerprint = false;
    bool Zip = false;
    int Threads = 0;    // 0: all processors
    int Threshold = 0;  // 0: the settings' threshold
    QStringList Folders;
    QStringList Masters;
    QString Report;
    TExportDataFormat ReportFormat = dfTXT;
    int SelectRule = 0;   // 0: the selection the scan left
    bool SelectedOnly = false;
    QString ApiBase;  // empty: the service's own hosts
    QString Load;     // a scan file or a spreadsheet report to scan again
};

bool IsCloudMode(TComparisonMode AMode)
{
    return AMode == cmDropBox || AMode == cmOneDrive || AMode == cmGoogleDrive;
}

// The modes the runner offers, by the name on its command line.
const std::map<QString, TComparisonMode>& RunnerModes()
{
    static const std::map<QString, TComparisonMode> modes{
        {QStringLiteral("sha256"), cmSHA256},
        {QStringLiteral("bbb"), cmBBB},
        {QStringLiteral("fast"), cmFAST},
        {QStringLiteral("standard"), cmStandard},
        {QStringLiteral("music"), cmMusic},
        {QStringLiteral("folders"), cmFolderComparison},
        {QStringLiteral("empty"), cmEmptyFolders},
        {QStringLiteral("dropbox"), cmDropBox},
        {QStringLiteral("onedrive"), cmOneDrive},
        {QStringLiteral("gdrive"), cmGoogleDrive},
    };
    return modes;
}

// The exit status of a run whose groups were printed whole but whose hashes
// could not be written to the cache (1: the scan failed, 2: the command line).
constexpr int CacheNotSavedExit = 3;

void PrintUsage()
{
    std::fputs("usage: scan_runner [--mode sha256|bbb|fast|standard|music|folders|empty|dropbox|onedrive|gdrive]\n"
               "                   [--master FOLDER] [--threshold N] [--include-hidden]\n"
               "                   [--skip-zero-size] [--no-cache] [--threads N] [--fingerprint]\n"
               "                   [--zip] [--report FILE [--select N] [--selected-only]]\n"
               "                   [--api-base URL] FOLDER...\n"
               "       scan_runner --load FILE [options]\n"
               "exit status: 0 done, 1 the scan failed, 2 bad arguments, 3 done but the hash cache not saved\n",
               stderr);
}

// Answers the options, or an error text for a command line it cannot use.
std::optional<TRunnerOptions> ParseOptions(const QStringList& AArgs, QString& AError)
{
    TRunnerOptions options;
    for (qsizetype i = 1; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= AArgs.size())
                return std::nullopt;
            return AArgs[++i];
        };
        if (arg == QLatin1String("--mode")) {
            const std::optional<QString> name = value();
            const auto it = name ? RunnerModes().find(*name) : RunnerModes().end();
            if (it == RunnerModes().end()) {
                AError = QStringLiteral("Unknown scan mode: ") + name.value_or(QString());
                return std::nullopt;
            }
            options.Mode = it->second;
        } else if (arg == QLatin1String("--include-hidden")) {
            options.IncludeHidden = true;
        } else if (arg == QLatin1String("--skip-zero-size")) {
            options.SkipZeroSize = true;
        } else if (arg == QLatin1String("--no-cache")) {
            options.NoCache = true;
        } else if (arg == QLatin1String("--fingerprint")) {
            options.Fingerprint = true;
        } else if (arg == QLatin1String("--zip")) {
            options.Zip = true;
        } else if (arg == QLatin1String("--threads")) {
            bool ok = false;
            const std::optional<QString> count = value();
            options.Threads = count ? count->toInt(&ok) : 0;
            if (!ok || options.Threads < 1) {
                AError = QStringLiteral("--threads needs a positive number");
                return std::nullopt;
            }
        } else if (arg == QLatin1String("--threshold")) {
            bool ok = false;
            const std::optional<QString> percent = value();
            options.Threshold = percent ? percent->toInt(&ok) : 0;
            if (!ok || options.Threshold < 1 || options.Threshold > 100) {
                AError = QStringLiteral("--threshold needs a number from 1 to 100");
                return std::nullopt;
            }
        } else if (arg == QLatin1String("--master")) {
            const std::optional<QString> master = value();
            if (!master || !QFileInfo(*master).isDir()) {
                AError = QStringLiteral("--master needs a folder");
                return std::nullopt;
            }
            options.Masters << QDir::cleanPath(QFileInfo(*master).absoluteFilePath());
        } else if (arg == QLatin1String("--report")) {
            const std::optional<QString> file = value();
            if (!file || !ReportFormatOfFile(*file, options.ReportFormat)) {
                AError = QStringLiteral("--report needs a file ending in .txt, .csv, .html, .xlsx or .xls");
                return std::nullopt;
            }
            options.Report = QFileInfo(*file).absoluteFilePath();
        } else if (arg == QLatin1String("--select")) {
            bool ok = false;
            const std::optional<QString> rule = value();
            options.SelectRule = rule ? rule->toInt(&ok) : 0;
            if (!ok || options.SelectRule < 1 || options.SelectRule > AutoSelectRuleCount) {
                AError = QStringLiteral("--select needs a rule number from 1 to 18");
                return std::nullopt;
            }
        } else if (arg == QLatin1String("--selected-only")) {
            options.SelectedOnly = true;
        } else if (arg == QLatin1String("--api-base")) {
            const std::optional<QString> base = value();
            const QUrl url(base.value_or(QString()), QUrl::StrictMode);
            if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
                AError = QStringLiteral("--api-base needs an http or https address");
                return std::nullopt;
            }
            options.ApiBase = *base;
        } else if (arg == QLatin1String("--load")) {
            const std::optional<QString> file = value();
            if (!file || !QFileInfo(*file).isFile()) {
                AError = QStringLiteral("--load needs a scan file or a spreadsheet report");
                return std::nullopt;
            }
            options.Load = QFileInfo(*file).absoluteFilePath();
        } else if (arg.startsWith(QLatin1String("--"))) {
            AError = QStringLiteral("Unknown option: ") + arg;
            return std::nullopt;
        } else if (IsCloudMode(options.Mode)) {
            options.Folders << arg;  // the service's folder, as the scanner names it
        } else {
            const QFileInfo folder(arg);
            if (!folder.isDir()) {
                AError = QStringLiteral("Not a folder: ") + arg;
                return std::nullopt;
            }
            options.Folders << QDir::cleanPath(folder.absoluteFilePath());
        }
    }
    if (options.Folders.isEmpty() == options.Load.isEmpty()) {
        AError = options.Load.isEmpty() ? QStringLiteral("No folder to scan")
                                        : QStringLiteral("--load takes its folders from the file");
        return std::nullopt;
    }
    if ((options.SelectRule != 0 || options.SelectedOnly) && options.Report.isEmpty()) {
        AError = QStringLiteral("--select and --selected-only go with --report");
        return std::nullopt;
    }
    if ((options.Mode == cmFolderComparison) != !options.Masters.isEmpty()) {
        AError = QStringLiteral("--master goes with --mode folders, and that mode needs it");
        return std::nullopt;
    }
    // The setting, as the window's, looks inside archives in that mode only.
    if (options.Zip && options.Mode != cmSHA256) {
        AError = QStringLiteral("--zip goes with --mode sha256");
        return std::nullopt;
    }
    if (!options.ApiBase.isEmpty() && !IsCloudMode(options.Mode)) {
        AError = QStringLiteral("--api-base goes with a cloud mode");
        return std::nullopt;
    }
    return options;
}

// The cloud client on the chosen hosts, signed in with the environment's
// access token; nothing is read from or written to the credential store.
bool PrepareCloud(const TRunnerOptions& AOptions, QString& AError)
{
    const QString token = qEnvironmentVariable("KORVANE_ACCESS_TOKEN");
    if (token.isEmpty()) {
        AError = QStringLiteral("KORVANE_ACCESS_TOKEN is not set");
        return false;
    }
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    const auto signIn = [&token](TCloudSignIn& ASignIn) {
        ASignIn.Authenticator()->SetAccessToken(token);
        // Its lifetime is unknown here; a rejected token ends the run's requests.
        ASignIn.Authenticator()->SetAccessTokenExpiry(QDateTime::currentDateTimeUtc().addYears(1));
    };
    if (AOptions.Mode == cmGoogleDrive) {
        auto api = std::make_unique<TGoogleDriveAPI>(
            AOptions.ApiBase.isEmpty() ? TGoogleDriveHosts() : TGoogleDriveHosts::OnOneBase(AOptions.ApiBase));
        signIn(api->SignIn());
        InstallGoogleDriveAPI(std::move(api));
        return true;
    }
    if (AOptions.Mode == cmOneDrive) {
        auto api = std::make_unique<TOneDriveAPI>(AOptions.ApiBase.isEmpty() ? TOneDriveHosts()
                                                                              : TOneDriveHosts::OnOneBase(AOptions.ApiBase));
        signIn(api->SignIn());
        InstallOneDriveAPI(std::move(api));
        return true;
    }
    auto api = std::make_unique<TDropBoxAPI>(AOptions.ApiBase.isEmpty() ? TDropboxHosts()
                                                                         : TDropboxHosts::OnOneBase(AOptions.ApiBase));
    signIn(api->SignIn());
    InstallDropBoxAPI(std::move(api));
    return true;
}

// The settings' defaults, apart from what the command line changes.
void ApplySettings(const TRunnerOptions& AOptions)
{
    TAppSettings& settings = AppSettings();
    if (AOptions.IncludeHidden)
        settings.SetIncludeHidden(true);
    if (AOptions.SkipZeroSize)
        settings.SetSkipZeroSize(true);
    if (AOptions.NoCache)
        settings.SetCacheFileInfo(false);
    if (AOptions.Zip)
        settings.SetScanArchives(true);
    if (AOptions.Threshold > 0) {
        TScanSettings scan = settings.ScanSettings();
        scan.SetSimilarityThreshold(AOptions.Threshold);
        settings.SetScanSettings(scan);
    }
    if (AOptions.Fingerprint) {
        TScanSettings scan = settings.ScanSettings();
        TMusicScanInfo music = scan.MusicScanInfo();
        music.SetUseFingerprint(true);
        scan.SetMusicScanInfo(music);
        settings.SetScanSettings(scan);
    }
}

// The configuration the main window builds: the mode's default masks, no
// size limits, the folders after the engine's own clean-up.
QStringList OptimizedFolders(TScanEngine& AEngine, const QStringList& APaths)
{
    TFolders folders;
    for (const QString& path : APaths)
        if (auto folder = AEngine.Registry().GetFolderByName(path))
            folders.push_back(std::move(folder));
    AEngine.OptimizeFolders(folders);
    QStringList names;
    for (const auto& folder : folders)
        names << folder->Name();
    return names;
}

TScanConfig BuildConfig(TScanEngine& AEngine, const TRunnerOptions& AOptions)
{
    TScanConfig config;
    const TSettingsInfo info = AEngine.Registry().GetSettingsInfo();
    config.IncludeMasks = info.DefaultIncludeMasks.isEmpty() ? QStringLiteral("*.*") : info.DefaultIncludeMasks;
    config.SimilarityThreshold = AppSettings().ScanSettings().SimilarityThreshold();
    // Folder comparison scans the masters first, then the compared folders.
    if (AOptions.Mode == cmFolderComparison) {
        config.IncludePaths = OptimizedFolders(AEngine, AOptions.Masters);
        config.ExcludePaths = OptimizedFolders(AEngine, AOptions.Folders);
    } else {
        config.IncludePaths = OptimizedFolders(AEngine, AOptions.Folders);
    }
    return config;
}

// The memory in use now, in KiB.
long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

bool IsWorkbook(const QString& AFile)
{
    return AFile.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)
           || AFile.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive);
}

// What the window's import does before it starts the scan: a scan file's
// settings restored (mode, folders) or a report's folders taken, then the
// scan limited to the listed items. False (AError set) when the file gives
// nothing to scan.
bool StartLoadedScan(TScanEngine& AEngine, const TRunnerOptions& AOptions, QString& AError)
{
    TScanConfig config;
    TPathList files;
    if (IsWorkbook(AOptions.Load)) {
        TScanImportData data;
        try {
            ImportFromXlsx(AOptions.Load, data.IncludePaths, data.Files, EngineImportContext(AEngine));
        } catch (const EImportError& e) {
            // The reason the reader gave rides nested, as the window shows it.
            AError = QString::fromStdString(e.what());
            try {
                std::rethrow_if_nested(e);
            } catch (const std::exception& reason) {
                AError += QStringLiteral(": ") + QString::fromStdString(reason.what());
            }
            return false;
        }
        config = BuildConfig(AEngine, AOptions);
        config.IncludePaths = OptimizedFolders(AEngine, data.IncludePaths);
        files = std::move(data.Files);
    } else {
        TScanFileContent content = ReadScanFile(AOptions.Load);
        if (content.HasSettings) {
            AppSettings().LoadScanFileSettings(content.Settings, [&AEngine](TComparisonMode AMode) {
                AEngine.SetScanMode(AMode);
                return AEngine.Registry().GetSettingsInfo();
            });
        }
        config = BuildConfig(AEngine, AOptions);
        const TSettingsInfo info = AEngine.Registry().GetSettingsInfo();
        config.IncludePaths =
            OptimizedFolders(AEngine, AppSettings().GetFolders(info.SectionName, info.IncludeFoldersName));
        files = std::move(content.Files);
    }
    if (files.isEmpty()) {
        AError = QStringLiteral("nothing to import from ") + AOptions.Load;
        return false;
    }
    AEngine.InitializeScan(config);
    if (AEngine.CurrentScanMode() != cmEmptyFolders)
        AEngine.SetFilesToScan(std::move(files));
    files = TPathList();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "loaded, RSS %ld KiB, peak RSS %ld KiB\n", ResidentKiB(), usage.ru_maxrss);
    AEngine.StartScan(AppSettings(), false);
    return true;
}

// The groups' texts, made side by side in runs of groups: each group's paths
// sorted, each followed by a line break, in the buffer of its run.
struct TGroupText
{
    std::size_t Run = 0;
    qsizetype Begin = 0;
    qsizetype Length = 0;
    qsizetype FirstLength = 0;  // of its first path, without the line break
};

// Each group's paths sorted, the groups sorted by their first path: the
// order of the engine's own list may vary between runs for equal sizes.
// The texts are made on the pool, a buffer for each run of groups.
std::size_t PrintGroups(const TScanEngine& AEngine)
{
    std::vector<const TGroup*> groups;
    // A group of one is what an empty-folder scan gives for a lone empty
    // folder: listed, as the window and the report list it.
    for (const auto& group : AEngine.GroupList())
        if (!group->Files().empty())
            groups.push_back(group.get());
    constexpr std::size_t kRun = 128;
    std::vector<QByteArray> runs((groups.size() + kRun - 1) / kRun);
    std::vector<TGroupText> texts(groups.size());
    Parallel::ForEachChunk(groups.size(), kRun, [&](std::size_t ABegin, std::size_t AEnd) {
        const std::size_t run = ABegin / kRun;
        QByteArray& out = runs[run];
        QByteArray paths;
        std::vector<std::pair<qsizetype, qsizetype>> spans;  // of each path in paths
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            paths.resize(0);
            spans.clear();
            for (const TFileInfo* item : groups[i]->Files()) {
                const qsizetype at = paths.size();
                FileOps::AppendNativePath(paths, item->FullName());
                spans.emplace_back(at, paths.size() - at);
            }
            const auto view = [&paths](const std::pair<qsizetype, qsizetype>& ASpan) {
                return QByteArrayView(paths.constData() + ASpan.first, ASpan.second);
            };
            std::sort(spans.begin(), spans.end(), [&](const auto& a, const auto& b) { return view(a) < view(b); });
            texts[i] = {run, out.size(), 0, spans.front().second};
            for (const auto& span : spans) {
                out += view(span);
                out += '\n';
            }
            texts[i].Length = out.size() - texts[i].Begin;
        }
    });
    // Two groups never share a path, so the first paths order them totally;
    // the small entries sort faster than the texts themselves.
    const auto textOf = [&](const TGroupText& AText, qsizetype ALength) {
        return QByteArrayView(runs[AText.Run].constData() + AText.Begin, ALength);
    };
    std::vector<std::pair<QByteArrayView, std::size_t>> order(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        order[i] = {textOf(texts[i], texts[i].FirstLength), i};
    Parallel::SortTotal(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool first = true;
    for (const auto& entry : order) {
        if (!first)
            std::fputc('\n', stdout);
        first = false;
        const QByteArrayView text = textOf(texts[entry.second], texts[entry.second].Length);
        std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
    }
    std::fflush(stdout);
    return texts.size();
}

// Times the phases from the engine's status messages.
class TPhaseClock
{
public:
    TPhaseClock()
    {
        FId = TMessageManager::DefaultManager().SubscribeToMessage<TScanStatusMessage>(
            [this](const void*, const TScanStatusMessage& AMsg) { Enter(AMsg.Value()); });
    }
    ~TPhaseClock() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    TPhaseClock(const TPhaseClock&) = delete;
    TPhaseClock& operator=(const TPhaseClock&) = delete;

    void Report() const
    {
        for (const auto& [status, elapsed] : FTimes)
            std::fprintf(stderr, "phase %-12s %10.3f s\n", qPrintable(ScanStatusText(status)),
                         std::chrono::duration<double>(elapsed).count());
    }

private:
    void Enter(TScanStatus AStatus)
    {
        const auto now = std::chrono::steady_clock::now();
        if (FCurrent)
            FTimes.emplace_back(*FCurrent, now - FSince);
        FCurrent = AStatus;
        FSince = now;
    }

    TMessageManager::TSubscriptionId FId = 0;
    std::optional<TScanStatus> FCurrent;
    std::chrono::steady_clock::time_point FSince;
    std::vector<std::pair<TScanStatus, std::chrono::steady_clock::duration>> FTimes;
};

} // namespace

// A report measures its spreadsheet columns with fonts, and the picture
// modes draw vector drawings with their text, as the window does: both need
// a GUI application; the offscreen platform needs no display.
std::unique_ptr<QCoreApplication> CreateApplication(int& argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool pictures = i + 1 < argc && std::strcmp(argv[i], "--mode") == 0
                              && (std::strcmp(argv[i + 1], "standard") == 0 || std::strcmp(argv[i + 1], "folders") == 0);
        if (std::strcmp(argv[i], "--report") == 0 || pictures) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            return std::make_unique<QGuiApplication>(argc, argv);
        }
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Writes the report; false (told on standard error) when it fails.
bool WriteRunnerReport(TScanEngine& AEngine, const TRunnerOptions& AOptions)
{
    const auto started = std::chrono::steady_clock::now();
    try {
        if (AOptions.SelectRule != 0)
            AEngine.AutoSelect(static_cast<std::uint8_t>(AOptions.SelectRule), EmptyAutoSelectParams, false);
        const TReportData data = CollectReportData(AEngine, AOptions.SelectedOnly, {}, AppSettings().FileSizeUnits());
        WriteReport(AOptions.ReportFormat, AOptions.Report, data);
        std::fprintf(stderr, "report %11.3f s, %lld rows\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                     static_cast<long long>(ReportRowCount(data)));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_runner: cannot write the report: %s\n", e.what());
        return false;
    }
}

int main(int argc, char** argv)
{
    TuneMemoryAllocator();
    const std::unique_ptr<QCoreApplication> app = CreateApplication(argc, argv);
    QString error;
    const std::optional<TRunnerOptions> options = ParseOptions(QCoreApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "scan_runner: %s\n", qPrintable(error));
        PrintUsage();
        return 2;
    }
    std::optional<tbb::global_control> threads;
    if (options->Threads > 0)
        threads.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(options->Threads));

    ApplySettings(*options);
    // Warnings and errors only, where the window keeps its log: each entry
    // the scan leaves out (names it cannot carry, folders and files it
    // cannot read) is named there.
    AppLog().Initialize(ProductName, QStringLiteral("qvl"), AppSettings().LogDirectory(),
                        AppSettings().LoggingMaxDays(), TLogLevel::Warnings);
    TScanEngine& engine = ScanEngine();
    engine.SetPhasePause(std::chrono::milliseconds(0));
    RegisterFilesystemScanModes(engine);
    RegisterCloudScanModes(engine);
    if (IsCloudMode(options->Mode) && !PrepareCloud(*options, error)) {
        std::fprintf(stderr, "scan_runner: %s\n", qPrintable(error));
        return 2;
    }
    try {
        engine.SetScanMode(options->Mode);
    } catch (const EUnknownScanMode&) {
        std::fputs("scan_runner: Unknown scan mode (not available in this build)\n", stderr);
        return 2;
    }

    QString failure;
    const auto failureId = TMessageManager::DefaultManager().SubscribeToMessage<TScanFailedMessage>(
        [&failure](const void*, const TScanFailedMessage& AMsg) { failure = AMsg.Value(); });
    const auto started = std::chrono::steady_clock::now();
    {
        TPhaseClock clock;
        if (options->Load.isEmpty()) {
            engine.InitializeScan(BuildConfig(engine, *options));
            engine.StartScan(AppSettings(), false);
        } else {
            try {
                if (!StartLoadedScan(engine, *options, error)) {
                    std::fprintf(stderr, "scan_runner: %s\n", qPrintable(error));
                    return 1;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "scan_runner: cannot load %s: %s\n", qPrintable(options->Load), e.what());
                return 1;
            }
        }
        // The scan's calls to this thread and its end arrive as posted
        // events: waiting for them, not polling, answers each at once.
        while (engine.IsScanThreadRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        clock.Report();
    }
    TMessageManager::DefaultManager().Unsubscribe(failureId);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (engine.LastScanFailed()) {
        std::fprintf(stderr, "scan_runner: the scan failed: %s\n", qPrintable(failure));
        return 1;
    }
    const auto printing = std::chrono::steady_clock::now();
    const std::size_t groups = PrintGroups(engine);
    std::fprintf(stderr, "printing %10.3f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - printing).count());
    if (!options->Report.isEmpty() && !WriteRunnerReport(engine, *options))
        return 1;
    // The hash cache is written in the background once the results stand;
    // the run is not over before the file has it.
    const auto saving = std::chrono::steady_clock::now();
    AppDataModule().Flush();
    const double cacheSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count();
    // The flush's end has told the engine: a cache that kept nothing is no
    // success, whatever the groups say.
    const QString cacheFailure = engine.CacheWriteFailure();
    if (cacheFailure.isEmpty())
        std::fprintf(stderr, "cache write %7.3f s after the results\n", cacheSeconds);
    else
        std::fprintf(stderr, "cache write failed after %.3f s: %s (the hashes of this scan are not cached)\n",
                     cacheSeconds, qPrintable(cacheFailure));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "total %.3f s, %zu groups, %lld files in groups, %lld duplicates, peak RSS %ld KiB, "
                         "RSS now %ld KiB\n",
                 seconds, groups, static_cast<long long>(engine.Progress().TotalCount()),
                 static_cast<long long>(engine.Progress().DuplicateCount()), usage.ru_maxrss, ResidentKiB());
    // How many files of each scanned device were read at once, as the scan
    // chose from a few timed reads (TDeviceProbe): a disk that answered slowly
    // at that moment gets one reader, which reads no file through the ring.
    if (!IsCloudMode(options->Mode)) {
        std::map<dev_t, int> readers;
        for (const QString& folder : options->Folders)
            if (struct stat st {}; ::stat(QFile::encodeName(folder).constData(), &st) == 0)
                readers[st.st_dev] = TDeviceReadSlot::LimitFor(st.st_dev);
        for (const auto& [device, count] : readers)
            std::fprintf(stderr, "readers on device %u:%u: %d\n", major(device), minor(device), count);
    }
    // What the scan left out is no part of the answer above: said, never silent.
    AppLog().Commit();
    const QString log = AppLog().LogFileName();
    // One count, the one the window shows: the "not scanned" folders and the
    // "left out" lines below, summed.
    const TScanLeftOut leftOut = engine.LeftOut();
    std::fprintf(stderr, "skipped %lld (entries left out, or compared by content only; each reason below)%s%s\n",
                 static_cast<long long>(engine.SkippedCount()), log.isEmpty() ? "" : ", warnings in ",
                 qPrintable(log));
    for (const TLeftOutFolder& folder : leftOut.Folders)
        std::fprintf(stderr, "not scanned: %s (%s)\n", qPrintable(folder.Path), qPrintable(folder.Reason));
    for (const TLeftOutCause& cause : leftOut.Causes)
        std::fprintf(stderr, "left out: %s: %lld\n", qPrintable(cause.Cause), static_cast<long long>(cause.Count));
    if (leftOut.MissingListedFiles > 0) {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        std::fprintf(stderr, "%s of the %s listed files no longer exist\n",
                     qPrintable(english.toString(static_cast<qlonglong>(leftOut.MissingListedFiles))),
                     qPrintable(english.toString(static_cast<qlonglong>(leftOut.ListedFiles))));
    }
    // Everything is written and the hash cache is flushed: the process
    // ends here rather than freeing the results item by
    // item on its way out, as a command-line tool's user would expect.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(cacheFailure.isEmpty() ? 0 : CacheNotSavedExit);
}
