#pragma once

// The platform services that need widgets: the choose-folder panels and the
// title-bar buttons of dialogs. The other platform services are in
// Common.PlatformUtils and uPlatformUtils.

#include <QFlags>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// ---- Choose-folder panels ----------------------------------------------------

struct TFolderPickerRequest
{
    QString Title;
    // A trailing "/" is dropped; empty: the panel starts where
    // PanelStartFolder says, and the first folder chosen is remembered.
    QString InitialFolder;
    bool Multiple = false;
};

// A picker answers the chosen folders, or nothing when the user cancelled.
using TFolderPicker = std::function<std::optional<QStringList>(const TFolderPickerRequest& Request)>;

// Replaces the panel (tests install a stub); an empty picker restores the
// real one. Main thread.
void SetFolderPicker(TFolderPicker Picker);

// The real panel: a non-native folder dialog (the desktop's own dialog cannot
// choose several folders at once) in directory mode, folders only, whose
// views allow extended selection when Request.Multiple is set.
std::unique_ptr<QFileDialog> CreateFolderDialog(const TFolderPickerRequest& Request, QWidget* Parent = nullptr);

// A modal choose-folder panel, single choice. True with Folder set to the
// first chosen folder when the user confirmed and at least one came back;
// false with Folder unchanged otherwise.
bool SelectDirectory(const QString& Title, const QString& InitialFolder, QString& Folder);

// A modal choose-folder panel, several folders when Multiple is set. Without a
// list (null) nothing is shown and the answer is false. When the user
// confirms, the chosen folders are appended to the list and the answer is
// true; when the user cancels, the list is emptied and the answer is false.
bool SelectDirectories(const QString& Title, const QString& InitialFolder, QStringList* Folders, bool Multiple);

// ---- Open and save panels ---------------------------------------------------

struct TFileDialogRequest
{
    QString Title;
    // "Description (*.a)|*.a;*.b" pairs, as the windows name their filters.
    QString Filter;
    QString DefaultSuffix;   // without the point
    QString FileName;        // proposed name of a save panel
    bool Save = false;
    // The folder the panel starts in; ExecuteFileDialog fills in the one
    // PanelStartFolder names when it is empty.
    QString Folder{};
};

// A panel answers the chosen file, or nothing when the user cancelled.
using TFileDialogPicker = std::function<std::optional<QString>(const TFileDialogRequest& Request)>;

// Replaces the open and save panels (tests install a stub); an empty picker
// restores the real ones. Main thread.
void SetFileDialogPicker(TFileDialogPicker Picker);

// The name a save panel answers under the filter the user picked: a name
// without a suffix, or with the default suffix the filter does not list,
// takes the filter's first suffix ("r.xlsx" under "*.xls" becomes "r.xls").
QString FileNameForFilter(const QString& AFileName, const QString& AFilter, const QString& ADefaultSuffix);

// Where a file or folder panel starts: the folder last chosen in one (a
// chosen folder, or the folder of a chosen file) while it still exists, else
// the user's documents folder (the home folder when there is none). Never the
// process's working folder, which is where the program happened to be
// started. The folder is kept in the settings' raw values ("LastFolder").
QString PanelStartFolder();

// Remembers the folder the next panel starts in (empty: none, so the
// documents folder); the panels remember each choice themselves. Main thread.
void RememberPanelFolder(const QString& Folder);

// A modal open or save panel, started in Request.Folder or, without one, in
// PanelStartFolder(): the chosen file, nothing when cancelled.
std::optional<QString> ExecuteFileDialog(const TFileDialogRequest& Request);

// ---- Title-bar buttons -------------------------------------------------------

enum class TBorderIcon { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4, biHelp = 0x8 };
Q_DECLARE_FLAGS(TBorderIcons, TBorderIcon)
Q_DECLARE_OPERATORS_FOR_FLAGS(TBorderIcons)

// Removes the given title-bar buttons from the window, keeping the others.
// Without the system menu a window shows no buttons, the close cross included.
// Main thread.
void HideBorderIcons(QWidget* Window, TBorderIcons Icons);
