#pragma once

// What the local scanners ask of the host that runs their scan, in one
// place: each is given the host (the scanner's Host()), or for what the walk
// reports, the intake of the folder visit it runs in.

#include "Common.AppLog.h"
#include "uScanTypes.h"
#include "uScanTypes.Scanner.h"

#include <QStringList>

#include <memory>

namespace LocalScannerEngine {

// Hands an item to the walk's intake: true when the engine keeps it; a
// refused item is freed.
bool AddFile(IWalkIntake& AIntake, std::unique_ptr<TFileInfo> AFile);

// An entry the scan cannot take (a name it cannot carry, a link it cannot
// tell from its target): counted as skipped and logged as a warning
// (TScanEngine::SkipInvalidName).
void SkipInvalidName(IWalkIntake& AIntake, const QString& AText, const QString& APath);

// A folder the walk could not read: counted as skipped and logged as a
// warning with the reason (TScanEngine::SkipUnreadableFolder).
void SkipUnreadableFolder(IWalkIntake& AIntake, const QString& APath, int AError);

// A folder that was no longer the one listed when the walk came to enter it
// (TScanEngine::SkipReplacedFolder).
void SkipReplacedFolder(IWalkIntake& AIntake, const QString& APath);

// An entry a skip rule leaves out: AText (the rule, ending with ": ") and
// the name are logged at ALevel, and counted (TScanEngine::LeaveOut).
void LeaveOut(ILeftOutSink& ASink, QLatin1String AText, const QString& AName, TLogLevel ALevel);

// An item whose file could not be read as listed: counted once among the
// skipped entries while a scan runs, under ACause, the words of the line its
// caller logged (TScanEngine::CountUnreadableFile).
void CountUnreadableFile(IScanHost& AHost, QStringView ACause = u"File skipped (cannot be read)");

// An item whose file changed or went while it was read: logged as "File
// skipped (changed during the scan): " and its path, and counted once among
// the skipped entries under those words while a scan runs.
void LeaveOutChangedFile(IScanHost& AHost, const QString& APath);

// The folder walk goes on only while the host is in its folder phase.
bool IsScanningFolders(const IScanHost& AHost);

// The include and exclude paths of a scan's configuration, as given.
QStringList ScanRoots(const TScanConfig& AConfig);

} // namespace LocalScannerEngine
