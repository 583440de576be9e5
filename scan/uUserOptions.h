#pragma once

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QDateTime>

#include <memory>

class TAppSettings;

// What the engine reads of the user's options outside one scan's request,
// at the moment it needs them: the view the results are listed for, how the
// selection rules apply, what follows an action. The window gives the engine
// the stored settings' answers (SettingsUserOptions); an engine given none
// runs with the settings' defaults, as these answer.
class IUserOptions
{
public:
    virtual ~IUserOptions() = default;
    virtual TViewMode ViewMode() const { return vmTable; }
    virtual bool CumulativeSelection() const { return false; }
    virtual bool SafeSelection() const { return true; }
    // After an action: the folders it emptied go too; the resolved items
    // leave the list.
    virtual bool RemoveEmptyFolders() const { return false; }
    virtual bool AutoRemoveResolved() const { return false; }
    // Whether the folders the user lists are scanned with their subfolders
    // (one inside another is then dropped from the list).
    virtual bool ScanSubdirectories() const { return true; }
    // How the items' sizes are written.
    virtual TFileSizeUnits FileSizeUnits() const { return TFileSizeUnits::Auto; }
    // How a picture's preview is drawn: while the list moves, and from a
    // quick decode.
    virtual bool UseLivePreview() const { return true; }
    virtual bool FastPreview() const { return true; }
    // When the user last dismissed the new duplicates the hash cache found
    // (in local time; invalid: never): an external scan takes only the
    // duplicates cached after it.
    virtual QDateTime IgnoreExternal() const { return {}; }
};

// The answers of ASettings as they are at each call; ASettings outlives them.
std::shared_ptr<const IUserOptions> SettingsUserOptions(const TAppSettings& ASettings);
