/*
 * Answers the engine's option questions from the application's settings. Each call is forwarded
 * and nothing is stored, so a changed setting shows at the next question.
 */
#include "uUserOptions.h"

#include "uAppSettings.h"

namespace {

// An option added to IUserOptions needs its override here too: without one the code still
// compiles, and the engine gets the interface's default instead of the user's choice.
class TSettingsUserOptions final : public IUserOptions
{
public:
    explicit TSettingsUserOptions(const TAppSettings& ASettings) : FSettings(ASettings) {}
    TViewMode ViewMode() const override { return FSettings.ViewMode(); }
    bool CumulativeSelection() const override { return FSettings.CumulativeSelection(); }
    bool SafeSelection() const override { return FSettings.SafeSelection(); }
    bool RemoveEmptyFolders() const override { return FSettings.RemoveEmptyFolders(); }
    bool AutoRemoveResolved() const override { return FSettings.AutoRemoveResolved(); }
    bool ScanSubdirectories() const override { return FSettings.ScanSubdirectories(); }
    TFileSizeUnits FileSizeUnits() const override { return FSettings.FileSizeUnits(); }
    bool UseLivePreview() const override { return FSettings.UseLivePreview(); }
    bool FastPreview() const override { return FSettings.FastPreview(); }
    QDateTime IgnoreExternal() const override { return FSettings.IgnoreExternal(); }

private:
    const TAppSettings& FSettings;
};

} // namespace

std::shared_ptr<const IUserOptions> SettingsUserOptions(const TAppSettings& ASettings)
{
    return std::make_shared<TSettingsUserOptions>(ASettings);
}
