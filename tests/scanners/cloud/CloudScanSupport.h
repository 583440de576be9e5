#pragma once

// Scans and engine actions of a cloud mode, run while this thread serves the
// fake service from its event loop.

#include "Common.MainThread.h"
#include "FakePacer.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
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

inline void ScanCloud(TComparisonMode AMode, const QStringList& AFolders, bool AExpectFailure = false)
{
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(AMode);
    TScanConfig config;
    config.IncludeMasks = "*";
    config.IncludePaths = AFolders;
    engine.InitializeScan(config);
    engine.StartScan(AppSettings(), false);
    WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
    EXPECT_EQ(engine.LastScanFailed(), AExpectFailure) << engine.LastScanError().toStdString();
}

// A scan that failed: why it failed names the service and the reason, and
// nothing of it is left to be shown as a result.
inline void ExpectFailedScan(const QString& AService, const QString& AReason)
{
    const TScanEngine& engine = ScanEngine();
    EXPECT_TRUE(engine.LastScanFailed());
    const QString error = engine.LastScanError();
    EXPECT_TRUE(error.startsWith(AService + QStringLiteral(": "))) << error.toStdString();
    EXPECT_TRUE(error.contains(AReason)) << error.toStdString() << " lacks " << AReason.toStdString();
    EXPECT_TRUE(engine.AllFiles().empty());
    EXPECT_TRUE(engine.GroupList().empty());
    EXPECT_TRUE(engine.Results().Files().empty());
    EXPECT_EQ(engine.Progress().DuplicateCount(), 0);
}

// One way a service fails a scan: the fake's answer in place of its own (none
// for an address where nothing listens), the reason the failure must give,
// the page limit of the client, and the folder scanned when not the default.
struct TFailureCase
{
    using TOverride = std::function<std::optional<TFakeAnswer>(const TFakeRequest&)>;
    TFailureCase(const char* AName, TOverride AOverride, QString AReason, int AMaxPages = MaxListingPages,
                 bool AUnreachable = false, QString AFolder = {})
        : Name(AName), Override(std::move(AOverride)), Reason(std::move(AReason)), MaxPages(AMaxPages),
          Unreachable(AUnreachable), Folder(std::move(AFolder))
    {
    }

    const char* Name;
    TOverride Override;
    QString Reason;
    int MaxPages;
    bool Unreachable;
    QString Folder;
};

QString ClosedAddress();

// Scans AFolder once per case with a fresh client (AFreshApi: page limit and
// base address, empty for the fake) and the case's answers: each scan fails
// naming AService and the reason, a page limit of 3 ends its listing at the
// third page (APages counts them), and the scan after it, the service
// answering again, finds AGroups groups.
template <typename TFake>
void ExpectFailedScans(TFake& AFake, TComparisonMode AMode, const QString& AService, const QString& AFolder,
                       const std::vector<TFailureCase>& ACases,
                       const std::function<void(int, const QString&)>& AFreshApi, int& APages, std::size_t AGroups)
{
    for (const TFailureCase& c : ACases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        AFreshApi(c.MaxPages, c.Unreachable ? ClosedAddress() : QString());
        AFake.Override = c.Override;
        APages = 0;
        ScanCloud(AMode, {c.Folder.isEmpty() ? AFolder : c.Folder}, true);
        ExpectFailedScan(AService, c.Reason);
        if (c.MaxPages == 3) {
            EXPECT_EQ(APages, 3) << "pages asked for";
        }

        AFake.Override = {};
        AFreshApi(MaxListingPages, QString());
        ScanCloud(AMode, {AFolder});
        EXPECT_EQ(EngineGroups().size(), AGroups);
    }
}

// An address where nothing listens: the port of a server that was closed.
inline QString ClosedAddress()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Runs the scan runner in AMode over AFolders on the service at ABase; the
// fake answers from this thread's event loop while it waits.
struct TRunnerResult
{
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

inline TRunnerResult RunScanRunner(const QString& AMode, const QString& ABase, const QStringList& AFolders)
{
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_ACCESS_TOKEN", "access-0");
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER), QStringList{"--mode", AMode, "--api-base", ABase} + AFolders);
    if (!runner.waitForStarted())
        return {};
    WaitWithEvents([&runner] { return runner.state() == QProcess::NotRunning; });
    return {runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1, runner.readAllStandardOutput(),
            runner.readAllStandardError()};
}

// The groups the runner printed (one path a line, a blank line between
// groups), as sorted lists in sorted order.
inline TGroups RunnerGroups(const QByteArray& AOut)
{
    TGroups groups;
    for (const QString& block : QString::fromUtf8(AOut).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList names = block.split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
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
