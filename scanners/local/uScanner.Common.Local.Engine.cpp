#include "uScanner.Common.Local.Engine.h"

#include "uScanEngine.h"

#include <cstring>

namespace LocalScannerEngine {

bool AddFile(std::unique_ptr<TFileInfo> AFile)
{
    return ScanEngine().AddFile(std::move(AFile));
}

void SkipInvalidName(const QString& AText, const QString& APath)
{
    ScanEngine().SkipInvalidName(AText, APath);
}

void SkipUnreadableFolder(const QString& APath, int AError)
{
    ScanEngine().SkipUnreadableFolder(APath, QString::fromLocal8Bit(std::strerror(AError)));
}

void SkipReplacedFolder(const QString& APath)
{
    ScanEngine().SkipReplacedFolder(APath);
}

void LeaveOut(QLatin1String AText, const QString& AName, TLogLevel ALevel)
{
    ScanEngine().LeaveOut(QString(AText), AName, ALevel);
}

void CountUnreadableFile(QStringView ACause)
{
    ScanEngine().CountUnreadableFile(ACause);
}

void LeaveOutChangedFile(const QString& APath)
{
    static const QString text = QStringLiteral("File skipped (changed during the scan): ");
    AppLog().WriteLog(text + APath, TLogLevel::Warnings);
    ScanEngine().CountUnreadableFile(text);
}

bool IsScanningFolders()
{
    return ScanEngine().Status() == ssScanFolders;
}

TScannerFeatures CurrentScannerFeatures()
{
    TScanner* scanner = ScanEngine().CurrentScanner();
    return scanner ? scanner->SupportedFeatures() : TScannerFeatures();
}

QStringList ScanRoots()
{
    const TScanConfig& config = ScanEngine().ScanSettings();
    return config.IncludePaths + config.ExcludePaths;
}

} // namespace LocalScannerEngine
