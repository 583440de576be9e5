#pragma once

// What the cloud clients read of the stored settings, given to them by the
// start-up rather than read from the application's settings object.

#include <QString>

#include <memory>

class TAppSettings;

// The settings file's sections the clients keep: their client credentials
// ("ClientId", "ClientSecret", "RedirectUri") and the sign-in an older
// version kept in a data section.
class ICloudSettings
{
public:
    virtual ~ICloudSettings() = default;
    // Empty when absent.
    virtual QString ReadString(const QString& ASection, const QString& AName) const = 0;
    // Removes the key for good; nothing happens without the file.
    virtual void DeleteKey(const QString& ASection, const QString& AName) = 0;
};

// The file behind ASettings, which outlives the answer.
std::shared_ptr<ICloudSettings> CloudSettingsOf(TAppSettings& ASettings);
// Start-up only, before any client is made.
void InstallCloudSettings(std::shared_ptr<ICloudSettings> ASettings);
// The installed ones; before any, a file with no keys.
ICloudSettings& CloudSettings();
