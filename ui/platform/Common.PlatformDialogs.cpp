/*
 * Folder, open and save panels share one path here: an empty start folder is filled from the
 * remembered one, then an installed picker or else the real Qt dialog answers, and a non-empty
 * answer is remembered for the next panel. The two pickers are process-wide state, while the
 * remembered folder lives in the raw settings values. Folder calls meet in PickFolders and file
 * calls in ExecuteFileDialog, so a stubbed picker sees the same completed request as the real
 * dialog. HideBorderIcons stands apart and only rewrites a window's flags.
 */
#include "Common.PlatformDialogs.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QListView>
#include <QTreeView>

namespace {

// The reference lets SetFolderPicker assign through it. The static starts as an empty function,
// which PickFolders takes to mean the real panel.
TFolderPicker& CurrentPicker()
{
    static TFolderPicker picker;
    return picker;
}

QString WithoutTrailingSlash(const QString& Folder)
{
    QString folder = Folder;
    // The size test keeps the root: "/home/a//" becomes "/home/a", but "/" stays "/" instead of
    // turning into an empty path.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

std::optional<QStringList> RunFolderDialog(const TFolderPickerRequest& Request)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt;  // no dialog service without a widget application
    std::unique_ptr<QFileDialog> dialog = CreateFolderDialog(Request, QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->selectedFiles();
}

// Both public folder functions go through here. Nothing means no choice was made, which the
// callers keep apart from a confirmed but empty list.
std::optional<QStringList> PickFolders(const TFolderPickerRequest& Request)
{
    return Guarded("Failed to select folders", [&] {
        TFolderPickerRequest request = Request;
        if (request.InitialFolder.isEmpty())
            request.InitialFolder = PanelStartFolder();
        const TFolderPicker& picker = CurrentPicker();
        std::optional<QStringList> chosen = picker ? picker(request) : RunFolderDialog(request);
        // The guard keeps constFirst off an empty list. Of several chosen folders the first
        // becomes the next start folder, and a cancel leaves the remembered one as it was.
        if (chosen && !chosen->isEmpty())
            RememberPanelFolder(chosen->constFirst());
        return chosen;
    });
}

} // namespace

namespace {

TFileDialogPicker& CurrentFilePicker()
{
    static TFileDialogPicker picker;
    return picker;
}

// Kept with the settings, so the panels start there again next time.
const QString LastFolderKey = QStringLiteral("LastFolder");

// "Text (*.a)|*.a;*.b" into Qt's "Text (*.a *.b)".
QString QtFilter(const QString& AFilter)
{
    const QStringList parts = AFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in twos, description then masks, so a last part without a partner is dropped
    // and an empty filter gives an empty string.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i];
        // The description loses its own mask list, since the masks are added again from the second
        // part. With "Text (*.a)|*.a;*.b", "Text (*.a)" is cut to "Text" and "*.a;*.b" becomes
        // "*.a *.b".
        const qsizetype open = text.indexOf(QLatin1String(" ("));
        if (open >= 0)
            text.truncate(open);
        filters << QStringLiteral("%1 (%2)").arg(text, QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

// The start folder must already be filled in, as ExecuteFileDialog does. An open panel accepts one
// existing file, while a save panel also accepts a name that does not exist yet.
std::optional<QString> RunFileDialog(const TFileDialogRequest& Request)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt;
    QFileDialog dialog(QApplication::activeWindow(), Request.Title, Request.Folder, QtFilter(Request.Filter));
    dialog.setAcceptMode(Request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(Request.DefaultSuffix);
    // A bare name is proposed inside the start folder.
    if (!Request.FileName.isEmpty())
        dialog.selectFile(QDir(Request.Folder).filePath(Request.FileName));
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString file = dialog.selectedFiles().constFirst();
    // The name filter is read after the panel closes, because the user may have switched it there.
    // An opened file keeps its name untouched, as another suffix would point to a different file.
    return Request.Save ? FileNameForFilter(file, dialog.selectedNameFilter(), Request.DefaultSuffix) : file;
}

} // namespace

QString FileNameForFilter(const QString& AFileName, const QString& AFilter, const QString& ADefaultSuffix)
{
    // Masks without a plain suffix do not match: "*.*" yields no suffixes, so any name passes
    // unchanged under it.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    QStringList suffixes;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(AFilter))
        suffixes << match.captured(1);
    const QFileInfo info(AFileName);
    // This is the part after the last point only, so "a.tar.gz" counts as "gz".
    const QString suffix = info.suffix();
    if (suffixes.isEmpty() || suffixes.contains(suffix, Qt::CaseInsensitive))
        return AFileName;
    if (suffix.isEmpty())
        return AFileName + QLatin1Char('.') + suffixes.constFirst();
    // The proposed or added default suffix gives way to the filter's.
    if (suffix.compare(ADefaultSuffix, Qt::CaseInsensitive) == 0)
        return AFileName.left(AFileName.size() - suffix.size()) + suffixes.constFirst();
    // A suffix the user typed that is neither listed nor the default is kept: "r.csv" under
    // "*.xls" with default "xlsx" stays "r.csv".
    return AFileName;
}

void SetFileDialogPicker(TFileDialogPicker Picker)
{
    CurrentFilePicker() = std::move(Picker);
}

// Each candidate is checked on disk at the time of the call, so a remembered folder that was
// deleted or unmounted since is passed over without being erased from the settings.
QString PanelStartFolder()
{
    const QString last = AppSettings().RawValues().value(LastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void RememberPanelFolder(const QString& Folder)
{
    AppSettings().RawValues().insert(LastFolderKey, Folder);
}

// An empty file name from a picker counts as a cancel, so callers that get a value always get a
// non-empty one.
std::optional<QString> ExecuteFileDialog(const TFileDialogRequest& Request)
{
    return Guarded("Failed to select a file", [&]() -> std::optional<QString> {
        TFileDialogRequest request = Request;
        if (request.Folder.isEmpty())
            request.Folder = PanelStartFolder();
        const TFileDialogPicker& picker = CurrentFilePicker();
        std::optional<QString> file = picker ? picker(request) : RunFileDialog(request);
        if (!file || file->isEmpty())
            return std::nullopt;
        // The parent folder is stored, not the file, because PanelStartFolder accepts only a
        // directory.
        RememberPanelFolder(QFileInfo(*file).absolutePath());
        return file;
    });
}

void SetFolderPicker(TFolderPicker Picker)
{
    CurrentPicker() = std::move(Picker);
}

std::unique_ptr<QFileDialog> CreateFolderDialog(const TFolderPickerRequest& Request, QWidget* Parent)
{
    auto dialog = std::make_unique<QFileDialog>(Parent, Request.Title, WithoutTrailingSlash(Request.InitialFolder));
    // This has to come before the search for views below: they are child widgets of Qt's own
    // dialog, and a native panel has none to find.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (Request.Multiple) {
        // The dialog offers no multi-folder mode of its own: its two views
        // are given extended selection, and it then hands back every
        // selected folder.
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) != nullptr || qobject_cast<QTreeView*>(view) != nullptr)
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    return dialog;
}

// Folder is written only after a choice is certain, so the caller can pass in its current value
// and keep it on a cancel.
bool SelectDirectory(const QString& Title, const QString& InitialFolder, QString& Folder)
{
    const std::optional<QStringList> chosen = PickFolders({Title, InitialFolder, false});
    if (!chosen || chosen->isEmpty())
        return false;
    Folder = chosen->constFirst();
    return true;
}

bool SelectDirectories(const QString& Title, const QString& InitialFolder, QStringList* Folders, bool Multiple)
{
    if (Folders == nullptr)
        return false;
    const std::optional<QStringList> chosen = PickFolders({Title, InitialFolder, Multiple});
    if (!chosen) {
        Folders->clear();
        return false;
    }
    // The choice is added after what the list already holds, without a check for duplicates. A
    // confirmed but empty answer adds nothing and still returns true, unlike in SelectDirectory.
    Folders->append(*chosen);
    return true;
}

// Flags are worked out on a copy and applied once at the end. On a window with default flags,
// biMinimize first adds the full set of title-bar hints and then takes out the minimize hint, so
// maximize and close stay. On a window already customized the set is not added again, so buttons
// removed by an earlier call stay removed.
void HideBorderIcons(QWidget* Window, TBorderIcons Icons)
{
    if (Window == nullptr)
        return;
    Qt::WindowFlags flags = Window->windowFlags();
    // Without CustomizeWindowHint the window system ignores the button hints
    // and shows its defaults.
    if (!flags.testFlag(Qt::CustomizeWindowHint))
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                 | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
    // Without its system menu a window has no title-bar buttons at all (the
    // close cross included); Qt also puts the menu back while any button stays.
    if (Icons.testFlag(TBorderIcon::biSystemMenu))
        flags &= ~(Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowContextHelpButtonHint);
    if (Icons.testFlag(TBorderIcon::biMinimize))
        flags &= ~Qt::WindowMinimizeButtonHint;
    if (Icons.testFlag(TBorderIcon::biMaximize))
        flags &= ~Qt::WindowMaximizeButtonHint;
    if (Icons.testFlag(TBorderIcon::biHelp))
        flags &= ~Qt::WindowContextHelpButtonHint;
    // Setting flags hides the window even when they are equal, so a repeated call with the same
    // icons ends here without a flicker.
    if (flags == Window->windowFlags())
        return;
    // Visibility has to be read before the flags are set, or a shown window would stay hidden and
    // a hidden one could not be told apart.
    const bool visible = Window->isVisible();
    Window->setWindowFlags(flags);  // hides the window
    if (visible)
        Window->show();
}
