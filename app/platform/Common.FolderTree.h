#pragma once

// The folder-tree picker as the sources that are not local folders see it
// (the Music library, the mail stores, the cloud drives). A source hands its
// folder listing over as four callbacks; the window itself lives in the user
// interface (TfmFolderTree), whose start-up installs it here, so the scanners
// reach it without depending on widgets.

#include <QString>
#include <QStringList>

#include <functional>

// The root folders' names, in display order.
using TGetRoots = std::function<QStringList()>;
// Whether the folder at Path has subfolders.
using THasChildren = std::function<bool(const QString& Path)>;
// Appends the names of the subfolders of Path to List.
using TGetChildren = std::function<void(const QString& Path, QStringList& List)>;
// The index of the folder's icon in the chosen image set.
using TGetImageIdx = std::function<int(const QString& Path)>;

// Readies the source before the roots are listed (a sign-in); false: the
// picker closes without an answer.
using TConnect = std::function<bool()>;

// A source's listing. Any callback may be empty. Paths join the folder names
// with "/"; the callbacks get them without a leading "/" and without trailing
// ones. The callbacks run on a worker thread of the picker, one at a time, so
// they may wait on a disk or a server without stalling the window; each must
// be safe to call from a thread other than the main one. Once the picker is
// closed, a TThreadStopScope of that thread answers true: a wait on a server
// ends then. A callback that fails raises, and the picker shows why (in the
// folder's place, or as its own error for the roots), never an empty folder.
struct TFolderTreeSource
{
    TGetRoots GetRoots;
    THasChildren HasChildren;
    TGetChildren GetChildren;
    TGetImageIdx GetImageIdx;
    TConnect Connect{};
};

// The picker's icon sets. Index 0 is the root's icon in every set.
enum TTreeImageSet { isNone, isOutlook, isGoogleDrive, isDropbox, isITunes, isOneDrive };

// Shows the picker modally: the chosen folder's path, or the empty text when
// the user cancelled. Main thread.
using TFolderTreePicker = std::function<QString(const QString& Prompt, const TFolderTreeSource& Source,
                                                TTreeImageSet ImageSet)>;

// Installs the picker (the user interface's start-up; tests install fakes);
// answers the one it replaces.
TFolderTreePicker SetFolderTreePicker(TFolderTreePicker Picker);

// The installed picker's answer; the empty text without one.
QString SelectTreeFolder(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet);

// Path as the callbacks get it: one leading "/" and every trailing "/" removed.
QString FolderTreeCallbackPath(const QString& Path);

// Installs a picker for its own lifetime and puts the previous one back.
class TScopedFolderTreePicker final
{
public:
    explicit TScopedFolderTreePicker(TFolderTreePicker Picker);
    ~TScopedFolderTreePicker();
    TScopedFolderTreePicker(const TScopedFolderTreePicker&) = delete;
    TScopedFolderTreePicker& operator=(const TScopedFolderTreePicker&) = delete;

private:
    TFolderTreePicker FPrevious;
};
