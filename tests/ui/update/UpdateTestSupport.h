#pragma once

// The update service the ui tests install: it counts the checks the
// application starts (none leaves the test process) and installs through the
// real installation with a recording system installer and exit.

#include "Common.SystemTools.h"
#include "qvlUpdate.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace korvane::test {

// Counts the checks the application asks for and installs with a recording
// installer; answers like the real service otherwise, with the publisher key
// a test gives it as the start-up would. The test binary's windows never
// reach the network through it.
class TRecordingUpdateService final : public TUpdateService
{
public:
    void CheckForUpdate(bool ASilent) override { Checks.push_back(ASilent); }
    QString PublisherKey() const override { return Key; }
    bool InstallPackage(const QString& APackagePath, qint64 AExpectedSize, QString& AFailure) override
    {
        TUpdateInstallOptions options;
        options.ExpectedSize = AExpectedSize;
        options.PublicKeyBase64 = PublisherKey();
        options.Launcher = [this](const QString& APath) {
            if (!InstallerStarts)
                return false;
            Launched << APath;
            return true;
        };
        options.Quit = [this] { ++Quits; };
        return InstallUpdateFromDiskImage(APackagePath, options, &AFailure);
    }

    QString Key;
    bool InstallerStarts = true;  // false: the system's installer cannot be started
    std::vector<bool> Checks;
    QStringList Launched;
    int Quits = 0;
};

inline TRecordingUpdateService* InstallRecordingService()
{
    auto service = std::make_unique<TRecordingUpdateService>();
    TRecordingUpdateService* raw = service.get();
    TUpdateService::Replace(std::move(service));
    return raw;
}

// The recording service in place (installing one when another is).
inline TRecordingUpdateService& RecordingUpdateService()
{
    if (auto* service = dynamic_cast<TRecordingUpdateService*>(&TUpdateService::Current()))
        return *service;
    return *InstallRecordingService();
}

} // namespace korvane::test
