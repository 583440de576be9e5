#pragma once

// Running one scan mode's scanner over real trees the way the engine's
// folder and check phases do, for the tests of the scan modes.

#include "LocalScannerTestSupport.h"
#include "uAppSettings.h"
#include "uScanEngine.Intake.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace modes_test {

using namespace local_test;

// Registers AClass for AMode, makes it the current scanner and initialises
// the scan with the settings the mode tests start from.
template <typename TScannerClassT>
TScannerClassT* UseScanner(TComparisonMode AMode)
{
    ScanEngine().Registry().AddScanner(AMode, ScannerClass<TScannerClassT>());
    ScanEngine().SetScanMode(AMode);
    AppSettings().ResetToDefaults(false);
    // Every test tree lies below the temporary folder.
    AppSettings().SetSkipTemporary(false);
    AppSettings().SetSkipSymbolicLinks(false);
    AppSettings().SetIncludeHidden(true);
    AppSettings().SetSkipSysFiles(false);
    return dynamic_cast<TScannerClassT*>(ScanEngine().CurrentScanner());
}

inline void WalkFolder(TScanner& AScanner, TFolder& AFolder, bool ATopLevel)
{
    std::atomic<bool> hidden{false};
    TWalkIntake intake(ScanEngine());
    if (!AScanner.CheckFolder(AFolder, ScanEngine().ScanSettings(), hidden, intake))
        return;
    for (const auto& sub : AScanner.GetFolders(AFolder, intake))
        WalkFolder(AScanner, *sub, false);
    AScanner.ScanFolder(AFolder, ATopLevel, intake);
}

// The folder phase over the roots and the file checks: the items the
// engine holds afterwards.
inline void WalkAndCheck(TScanner& AScanner, const QStringList& ARoots, TScanConfig AConfig = {})
{
    if (AConfig.IncludeMasks.isEmpty())
        AConfig.IncludeMasks = QStringLiteral("*");
    AConfig.IncludePaths = ARoots;
    ScanEngine().Progress().SetStatus(ssFinished);
    ScanEngine().InitializeScan(AConfig);
    PrepareScan(AScanner);
    ScanEngine().Progress().SetStatus(ssScanFolders);
    for (const QString& root : ARoots)
        if (std::unique_ptr<TFolder> folder = AScanner.GetFolderByName(root))
            WalkFolder(AScanner, *folder, true);
    ScanEngine().Progress().SetStatus(ssAnalysing);
    std::atomic<bool> hidden{false};
    for (const auto& item : ScanEngine().AllFiles())
        if (!AScanner.CheckFile(*item, ScanEngine().ScanSettings(), hidden))
            item->SetIsRemoved(true);
    ScanEngine().DeleteRemovedItems();
    ScanEngine().Progress().SetStatus(ssFinished);
}

// The items' paths below ARoot, sorted.
inline QStringList ItemNames(const QString& ARoot)
{
    QStringList names;
    for (const auto& item : ScanEngine().AllFiles())
        names << item->FullName().mid(ARoot.size() + 1);
    names.sort();
    return names;
}

inline TFileInfo* FindItem(const QString& APath)
{
    for (const auto& item : ScanEngine().AllFiles())
        if (item->FullName() == APath)
            return item.get();
    return nullptr;
}

} // namespace modes_test
