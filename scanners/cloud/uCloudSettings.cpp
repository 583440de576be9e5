#include "uCloudSettings.h"

#include "uAppSettings.h"

#include <mutex>

namespace {

class TStoredCloudSettings final : public ICloudSettings
{
public:
    explicit TStoredCloudSettings(TAppSettings& ASettings) : FSettings(ASettings) {}
    QString ReadString(const QString& ASection, const QString& AName) const override
    {
        return FSettings.ReadString(ASection, AName);
    }
    void DeleteKey(const QString& ASection, const QString& AName) override { FSettings.DeleteKey(ASection, AName); }

private:
    TAppSettings& FSettings;
};

class TNoCloudSettings final : public ICloudSettings
{
public:
    QString ReadString(const QString&, const QString&) const override { return {}; }
    void DeleteKey(const QString&, const QString&) override {}
};

std::mutex InstalledLock;
std::shared_ptr<ICloudSettings>& Installed()
{
    static std::shared_ptr<ICloudSettings> installed = std::make_shared<TNoCloudSettings>();
    return installed;
}

} // namespace

std::shared_ptr<ICloudSettings> CloudSettingsOf(TAppSettings& ASettings)
{
    return std::make_shared<TStoredCloudSettings>(ASettings);
}

void InstallCloudSettings(std::shared_ptr<ICloudSettings> ASettings)
{
    std::lock_guard guard(InstalledLock);
    // A null argument puts the keyless object back, so the pointer is never empty.
    Installed() = ASettings ? std::move(ASettings) : std::make_shared<TNoCloudSettings>();
}

ICloudSettings& CloudSettings()
{
    // The lock guards only the pointer, not the use of the returned reference: a later install may
    // free the object behind it, so installing must come before the first client.
    std::lock_guard guard(InstalledLock);
    return *Installed();
}
