/*
 * Takes pictures of the folder picker over a source made of lambdas, so no service is involved.
 * RenderFolderTree opens the picker through SelectFolder, and its answerer waits for the roots,
 * expands "Photos", selects a child, saves and cancels. RenderFolderTreeWaiting builds the dialog
 * itself and saves it at once, without waiting for the roots.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "qvlFolderTree.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

namespace {

// Lets the picker's worker answer (events run meanwhile), at most five seconds.
void WaitFor(const std::function<bool()>& ADone)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so a finished listing returns at once. A timeout
    // is not reported; callers carry on with what the tree holds.
    while (!ADone() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// The picker over a small cloud drive, with a folder of the first root chosen.
void RenderFolderTree(bool Dark, const char* Name, const QString& Root = QStringLiteral("Dropbox"),
                      TTreeImageSet ImageSet = isDropbox)
{
    RegisterAppFonts();
    SetDarkPreferenceReader([] { return std::optional<bool>(false); });
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);
    TFolderTreeSource source;
    source.GetRoots = [Root] { return QStringList{Root}; };
    // Paths are the root's name and the folder names joined by "/". Only the root and, for
    // example, "Dropbox/Photos" can be opened; the other folders are leaves. Root is captured by
    // value, so the lambdas do not depend on this function's parameter.
    source.HasChildren = [Root](const QString& APath) { return APath == Root || APath == Root + "/Photos"; };
    source.GetChildren = [Root](const QString& APath, QStringList& AList) {
        if (APath == Root)
            AList << "Photos" << "documents" << "Shared with family" << "Camera Uploads";
        else
            AList << "2025" << "2026";
    };
    // OneDrive marks no shared folders.
    source.GetImageIdx = [ImageSet](const QString& APath) {
        // Reads as (Dropbox and "Shared") ? 2 : 1, so "Dropbox/Shared with family" gets 2 and the
        // same folder under OneDrive gets 1.
        return ImageSet == isDropbox && APath.contains("Shared") ? 2 : 1;
    };
    TScopedModalAnswerer answer([Name](QDialog& d) {
        auto& dlg = dynamic_cast<TfmFolderTree&>(d);
        WaitFor([&] { return !dlg.Waiting(); });
        // Stays null if the roots or "Photos" did not arrive in time; the picture is then taken
        // without a selection.
        TFolderTreeViewItem* photos = nullptr;
        if (!dlg.RootNodes().empty())
            for (int i = 0; i < dlg.RootNodes().front()->childCount(); ++i)
                if (auto* item = dynamic_cast<TFolderTreeViewItem*>(dlg.RootNodes().front()->child(i));
                    item && item->Name() == "Photos")
                    photos = item;
        if (photos) {
            photos->setExpanded(true);
            WaitFor([&] { return photos->ListState() == TFolderTreeViewItem::TListState::lsListed; });
            // The second child, "2026" in the order GetChildren lists them, and there only once
            // the listing is done.
            dlg.FolderTreeView->setCurrentItem(photos->child(1));
        }
        SaveScreenshot(&dlg, QLatin1String(Name));
        dlg.btnCancel->click();
    });
    TfmFolderTree::SelectFolder(QStringLiteral("Please select folder"), source, ImageSet);
    SetApplicationMainForm(nullptr);
}

// The picker while the roots are still being listed.
void RenderFolderTreeWaiting()
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, false);
    QWidget mainForm;
    SetApplicationMainForm(&mainForm);
    TFolderTreeSource source;
    source.GetRoots = [] { return QStringList{"Albums"}; };
    // Declared last, so it is destroyed before the source and the main form.
    TfmFolderTree dlg(QStringLiteral("Please select album"), source, isITunes);
    SaveScreenshot(&dlg, QStringLiteral("folder-tree-waiting"));
    SetApplicationMainForm(nullptr);
}

const TScreenshotScene treeLight("folder-tree-light", [] { RenderFolderTree(false, "folder-tree-light"); });
const TScreenshotScene treeDark("folder-tree-dark", [] { RenderFolderTree(true, "folder-tree-dark"); });
// Root name and image set are passed separately and have to be chosen to match.
const TScreenshotScene treeOneDrive("folder-tree-onedrive",
                                    [] { RenderFolderTree(false, "folder-tree-onedrive", "OneDrive", isOneDrive); });
const TScreenshotScene treeWaiting("folder-tree-waiting", [] { RenderFolderTreeWaiting(); });

} // namespace
