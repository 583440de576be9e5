/*
 * Builds the results grid's popup menu and decides which of its items can be used at the moment.
 * Whenever the menu is about to show, and before a double click is answered, pmResultsListPopup
 * translates the captions and sets what is visible and enabled. A chosen item made by AddItem
 * first turns the grid's selected row into the engine's current item and then calls the engine.
 * Removals end with ResultsChanged, so that the grid can follow, while the last two items hand
 * over to TResultActions.
 */
#include "qvlMain.ContextMenu.h"

#include "Common.TranslationSupport.h"
#include "qvlMain.Actions.h"
#include "qvlMain.Selection.h"
#include "uScanEngine.h"

#include <QAction>
#include <QMenu>

// The engine, the selection and the actions are kept as references and must outlive this object.
// AParent owns both this object and the menu.
TResultsContextMenu::TResultsContextMenu(TScanEngine& AEngine, TResultSelection& ASelection,
                                         TResultActions& AActions, std::function<int()> ASelectedRow,
                                         QWidget* AParent)
    : QObject(AParent), FEngine(AEngine), FSelection(ASelection), FActions(AActions),
      FSelectedRow(std::move(ASelectedRow))
{
    pmResultsList = new QMenu(AParent);
    pmResultsList->setObjectName(QStringLiteral("pmResultsList"));
    miResultsFileProperties = AddItem("miResultsFileProperties", "File properties", [this] { FEngine.ShowProperties(); });
    miResultsOpen = AddItem("miResultsOpen", "Open file with associated program", [this] { FEngine.ShowFile(); });
    miResultsOpenWith = AddItem("miResultsOpenWith", "Open with ...", [this] { FEngine.ShowFileWith(); });
    miResultsOpenFolder = AddItem("miResultsOpenFolder", "Open file location", [this] { FEngine.ShowFileLocation(); });
    miResultsOpenRecycleBin =
        AddItem("miResultsOpenRecycleBin", "Open Trash", [this] { FEngine.ShowTrashFolder(); });
    miResultsDivider = pmResultsList->addSeparator();
    miResultsDivider->setObjectName(QStringLiteral("miResultsDivider"));
    // The flag is the only difference between the two folder removals: false takes the folder
    // alone, true its subfolders too.
    miResultsRemoveThisFolder = AddItem("miResultsRemoveThisFolder", "Remove this folder from results", [this] {
        FEngine.RemoveFolderFromResults(nullptr, false);
        // Emitted after the engine has returned, so a receiver reads the reduced list.
        emit ResultsChanged();
    });
    miResultsRemoveThisFolderAndSubfolders =
        AddItem("miResultsRemoveThisFolderAndSubfolders", "Remove this folder and subfolders from results", [this] {
            FEngine.RemoveFolderFromResults(nullptr, true);
            emit ResultsChanged();
        });
    miResultsRemoveThisFileType =
        AddItem("miResultsRemoveThisFileType", "Remove this file type (extension) from results", [this] {
            FEngine.RemoveFileTypeFromResults();
            emit ResultsChanged();
        });
    // The last two are the process menu's own commands, with their questions.
    miResultsRemoveResolved = pmResultsList->addAction(QString());
    miResultsRemoveResolved->setObjectName(QStringLiteral("miResultsRemoveResolved"));
    miResultsRemoveResolved->setProperty("Caption", QStringLiteral("Remove resolved from results"));
    // Connected directly rather than through AddItem: the command works on the whole result, so no
    // row has to become current first.
    connect(miResultsRemoveResolved, &QAction::triggered, this, [this] { FActions.miProcessClearResolvedClick(); });
    miResultsClear = pmResultsList->addAction(QString());
    miResultsClear->setObjectName(QStringLiteral("miResultsClear"));
    miResultsClear->setProperty("Caption", QStringLiteral("Clear results"));
    connect(miResultsClear, &QAction::triggered, this, [this] { FActions.miProcessClearClick(); });
    // aboutToShow comes before the menu is drawn, so texts and visibility are already right when
    // it appears.
    connect(pmResultsList, &QMenu::aboutToShow, this, [this] { pmResultsListPopup(); });
}

// The action starts without text. Its English caption stays in the "Caption" property, from which
// each popup translates afresh, so a language switch needs no new menu.
QAction* TResultsContextMenu::AddItem(const char* AName, const char* ACaption, std::function<void()> AClick)
{
    QAction* item = pmResultsList->addAction(QString());
    item->setObjectName(QLatin1String(AName));
    item->setProperty("Caption", QLatin1String(ACaption));
    connect(item, &QAction::triggered, this, [this, click = std::move(AClick)] {
        // Asked again on the click, as the enabled state dates from the last popup and a scan or
        // an action may have started since.
        if (FActions.Busy() || FEngine.IsScanRunning())
            return;
        // Has to come before the click: the engine's commands are given no row and work on its
        // current item.
        GetFocusedItem();
        click();
    });
    return item;
}

void TResultsContextMenu::GetFocusedItem()
{
    FSelection.GetFocusedItem(FSelectedRow());
}

void TResultsContextMenu::pmResultsListPopup()
{
    for (QAction* item : pmResultsList->actions()) {
        if (item->isSeparator())
            continue;
        item->setText(Translate(item->property("Caption").toString()));
        // Items start disabled, and the code below enables only what the present state allows.
        item->setEnabled(false);
    }
    const bool busy = FActions.Busy() || FEngine.IsScanRunning();
    // Busy is tested first, so the result list is not read while a scan or an action may be
    // changing it.
    const bool results = !busy && !FEngine.Results().Files().empty() && FEngine.Progress().DuplicateCount() > 0;
    if (results)
        GetFocusedItem();
    // Read only after GetFocusedItem, which sets the current item from the selected row.
    const bool current = results && FEngine.Results().CurrentItem() != nullptr;
    const TScannerFeatures features = FEngine.Registry().SupportedFeatures();
    const std::pair<QAction*, TScannerFeature> viewers[] = {{miResultsFileProperties, sfViewFileProperties},
                                                            {miResultsOpen, sfViewFile},
                                                            {miResultsOpenWith, sfViewFileWith},
                                                            {miResultsOpenFolder, sfViewFileLocation}};
    for (const auto& [item, feature] : viewers) {
        item->setVisible(features.Contains(feature));
        // isVisible is the action's own flag, not whether the menu is on screen, so this also
        // holds for a double click with no menu open.
        item->setEnabled(item->isVisible() && current);
    }
    miResultsOpenRecycleBin->setVisible(features.Contains(sfViewTrash));
    // Needs no result: with an empty list this item can still be enabled, while the others stay
    // disabled.
    miResultsOpenRecycleBin->setEnabled(features.Contains(sfViewTrash) && !busy);
    miResultsOpenRecycleBin->setText(Translate(QStringLiteral("Open Trash")));
    miResultsRemoveThisFolder->setEnabled(current);
    miResultsRemoveThisFolderAndSubfolders->setEnabled(current);
    miResultsRemoveThisFileType->setVisible(features.Contains(sfFileMask));
    miResultsRemoveThisFileType->setEnabled(current);
    miResultsRemoveResolved->setEnabled(results);
    miResultsClear->setEnabled(results);
}

// Refreshes the items first, so a double click obeys the same rules as the menu. If both flags are
// set the file name goes first, and the path is tried only when opening the file is not possible.
void TResultsContextMenu::DoubleClickCell(bool AFileName, bool APath)
{
    pmResultsListPopup();
    if (AFileName && miResultsOpen->isVisible() && miResultsOpen->isEnabled())
        miResultsOpen->trigger();
    else if (APath && miResultsOpenFolder->isVisible() && miResultsOpenFolder->isEnabled())
        miResultsOpenFolder->trigger();
}
