/*
 * Ties the general runtime routines to this product's name and keeps the files and folders named
 * on the command line. CollectFileParams runs AnalyzeCommandLine with ProbePath and stores the
 * result in GFileParams; GetFileParams and ClearFileParams read or empty that list, each under
 * GFileParamsLock. The list stays empty until CollectFileParams has run.
 */
#include "uAppRuntime.h"

#include "Common.AppRuntime.Linux.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

std::mutex GFileParamsLock;
QStringList GFileParams;

} // namespace

QString GetProductName()
{
    return ProductName;
}

QString GetAppDataFolder()
{
    return GetAppDataFolder(ProductName);
}

QString GetLogFolder()
{
    const QString state = AppRuntimeLinux::XdgStateHome();
    if (state.isEmpty())
        return GetAppDataFolder() + QStringLiteral("Logs");
    return state + QLatin1Char('/') + ProductName + QLatin1Char('/');
}

QString GetAppTitle()
{
    return BuildAppTitle(ProductName);
}

QString GetUpdateInstallerPath()
{
    return GetAppDataFolder() + QStringLiteral("updates/") + ProductName + QStringLiteral("-update");
}

TPathKind ProbePath(const QString& Path)
{
    const QFileInfo info(Path);
    // A link whose target is gone counts as pkNone, since exists() looks through the link.
    // Whatever exists and is no folder counts as pkFile.
    if (!info.exists())
        return TPathKind::pkNone;
    return info.isDir() ? TPathKind::pkFolder : TPathKind::pkFile;
}

bool IsScanFileParam(const QString& Path, TPathKind Kind)
{
    // By the name the path ends in: "notes.qvlscan.txt" is a text file.
    return Kind == TPathKind::pkFile && Path.endsWith(QLatin1String(".qvlscan"), Qt::CaseInsensitive);
}

TCommandLineInfo AnalyzeCommandLine(const QStringList& Args, const QString& CurrentFolder, const TPathProbe& Probe)
{
    TCommandLineInfo info;
    info.Monitor = CmdLineSwitchPresent(Args, MonitorSwitch);
    const QDir current(CurrentFolder);
    for (const QString& arg : Args) {
        if (arg.isEmpty() || IsCmdLineSwitch(arg))
            continue;
        // An absolute argument keeps its place. With CurrentFolder "/home/u", "../a//b.txt"
        // becomes "/home/a/b.txt"; cleanPath works on the text alone.
        const QString path = QDir::cleanPath(current.absoluteFilePath(arg));
        const TPathKind kind = Probe(path);
        if (kind == TPathKind::pkNone)
            continue;
        info.FileParams.append(path);
        if (info.ScanFile.isEmpty() && IsScanFileParam(path, kind))
            info.ScanFile = path;
    }
    return info;
}

bool CollectFileParams()
{
    // Probing comes before the lock is taken, so a slow disk does not hold up callers of
    // GetFileParams.
    const TCommandLineInfo info = AnalyzeCommandLine(CommandLineArguments(), QDir::currentPath(), ProbePath);
    std::lock_guard guard(GFileParamsLock);
    GFileParams = info.FileParams;
    return !GFileParams.isEmpty();
}

QStringList GetFileParams(bool Clear)
{
    std::lock_guard guard(GFileParamsLock);
    // Copy and clear share one lock, so two callers that both clear cannot receive the same
    // entries.
    QStringList copy = GFileParams;
    if (Clear)
        GFileParams.clear();
    return copy;
}

void ClearFileParams()
{
    std::lock_guard guard(GFileParamsLock);
    GFileParams.clear();
}
