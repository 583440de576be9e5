#include "uScanner.Common.Local.Engine.h"

#include <cstring>

namespace LocalScannerEngine {

bool AddFile(IScanHost& AHost, std::unique_ptr<TFileInfo> AFile)
{
    return AHost.AddFile(std::move(AFile));
}

void SkipInvalidName(IScanHost& AHost, const QString& AText, const QString& APath)
{
    AHost.SkipInvalidName(AText, APath);
}

void SkipUnreadableFolder(IScanHost& AHost, const QString& APath, int AError)
{
    AHost.SkipUnreadableFolder(APath, QString::fromLocal8Bit(std::strerror(AError)));
}

void SkipReplacedFolder(IScanHost& AHost, const QString& APath)
{
    AHost.SkipReplacedFolder(APath);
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
    AHost.CountUnreadableFile(text);
}

bool IsScanningFolders(const IScanHost& AHost)
{
    return AHost.Status() == ssScanFolders;
}

QStringList ScanRoots(const TScanConfig& AConfig)
{
    return AConfig.IncludePaths + AConfig.ExcludePaths;
}

} // namespace LocalScannerEngine
