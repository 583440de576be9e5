#pragma once

// Scans and engine actions of a cloud mode, run while this thread serves the
// fake service from its event loop.

#include "Common.MainThread.h"
#include "uScanEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace cloud_test {

using TGroups = std::vector<QStringList>;

// The engine's groups as sorted lists of full names, in sorted order.
inline TGroups EngineGroups()
{
    TGroups groups;
    for (const auto& group : ScanEngine().GroupList()) {
        QStringList names;
        for (const TFileInfo* item : group->Files())
            names << item->FullName();
        names.sort();
        groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

inline void ScanCloud(TComparisonMode AMode, const QStringList& AFolders)
{
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(AMode);
    TScanConfig config;
    config.IncludeMasks = "*";
    config.IncludePaths = AFolders;
    engine.InitializeScan(config);
    engine.StartScan(false);
    WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
    EXPECT_FALSE(engine.LastScanFailed());
}

inline TFileInfo* ScannedItem(const QString& AFullName)
{
    for (const auto& item : ScanEngine().AllFiles())
        if (item->FullName() == AFullName)
            return item.get();
    ADD_FAILURE() << AFullName.toStdString();
    return nullptr;
}

// Runs an engine action on a worker, as the window does.
inline TProgressInfo OnWorker(const std::function<TProgressInfo()>& AAction)
{
    TProgressInfo result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = AAction();
        done = true;
    });
    WaitWithEvents([&] { return done.load(); });
    worker.join();
    return result;
}

} // namespace cloud_test
