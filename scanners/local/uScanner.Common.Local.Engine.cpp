/*
 * Passes what the local scanners report or ask on to the interface they hand in, and keeps no
 * state but one constant text.
 */
#include "uScanner.Common.Local.Engine.h"

#include <cstring>

namespace LocalScannerEngine {

bool AddFile(IWalkIntake& AIntake, std::unique_ptr<TFileInfo> AFile)
{
    return AIntake.AddFile(std::move(AFile));
}

void SkipInvalidName(IWalkIntake& AIntake, const QString& AText, const QString& APath)
{
    AIntake.SkipInvalidName(AText, APath);
}

void SkipUnreadableFolder(IWalkIntake& AIntake, const QString& APath, int AError)
{
    // AError has to be an errno value, so SkipUnlistedFolder sends ListReplaced to
    // SkipReplacedFolder instead.
    AIntake.SkipUnreadableFolder(APath, QString::fromLocal8Bit(std::strerror(AError)));
}

void SkipReplacedFolder(IWalkIntake& AIntake, const QString& APath)
{
    AIntake.SkipReplacedFolder(APath);
}

void LeaveOut(ILeftOutSink& ASink, QLatin1String AText, const QString& AName, TLogLevel ALevel)
{
    ASink.LeaveOut(QString(AText), AName, ALevel);
}

void CountUnreadableFile(IScanHost& AHost, QStringView ACause)
{
    AHost.CountUnreadableFile(ACause);
}

void LeaveOutChangedFile(IScanHost& AHost, const QString& APath)
{
    static const QString text = QStringLiteral("File skipped (changed during the scan): ");
    AppLog().WriteLog(text + APath, TLogLevel::Warnings);
    // The cause is the prefix without the path, so it is the same for each changed file.
    AHost.CountUnreadableFile(text);
}

bool IsScanningFolders(const IScanHost& AHost)
{
    return AHost.Status() == ssScanFolders;
}

QStringList ScanRoots(const TScanConfig& AConfig)
{
    // Include paths come first; duplicates and empty entries stay in, and LayersInScan and
    // IsBoundaryFolder pass over the empty ones themselves.
    return AConfig.IncludePaths + AConfig.ExcludePaths;
}

} // namespace LocalScannerEngine
