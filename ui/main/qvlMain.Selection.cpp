/*
 * Turns menu choices, header box changes, clicks and keys into check marks on the engine's files.
 * Rules go through the engine's AutoSelect, while hand checks are set on the row items and then
 * announced by a signal or a message. Rows are looked up in the engine's result list at the time
 * of use, so no copy of it is kept here. The focused item and pair are set before a menu rule
 * runs, and the header box state is derived from the engine's selection counts rather than from
 * what was clicked.
 */
#include "qvlMain.Selection.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "Common.Messaging.h"
#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "qvlSelectCustomFolder.h"
#include "uAppForms.h"
#include "uScanEngine.h"
#include "uScanTypes.Messages.h"

#include <QAction>
#include <QMenu>

// Array order is menu order. Names must stay unique, because UpdateSelectMenu finds the actions by
// them. A Tag is the rule number handed to AutoSelect, and separators carry 0. Rule 2, "select
// all", has no entry, as the header box and Ctrl+A run it.
const std::array<TSelectMenuEntry, 19> SelectMenuEntries{{
    {"miBulkSelAllOnDrive", 4, "All on this drive", TSelectMenuShow::LocalFS},
    {"miBulkSelAllInFolder", 5, "All in this folder", TSelectMenuShow::Always},
    {"miBulkSelAllInFolderAndSubfolders", 6, "All in this folder and subfolders", TSelectMenuShow::Always},
    {"miBulkSelAllInGroup", 7, "All in group except this one", TSelectMenuShow::Always},
    {"miBulkSelDivider1", 0, "", TSelectMenuShow::Separator},
    {"miBulkKeepNewestInGroup", 8, "Keep the newest in each duplicate group", TSelectMenuShow::Always},
    {"miBulkKeepOldestInGroup", 9, "Keep the oldest in each duplicate group", TSelectMenuShow::Always},
    {"miBulkKeepFileTypeInGroup", 10, "Keep files of this file type in each duplicate group",
     TSelectMenuShow::FileMask},
    {"miBulkKeepOriginalNamesInGroup", 11, "Keep files with original names in each duplicate group",
     TSelectMenuShow::LocalFS},
    {"miBulkKeepThisFolder", 12, "Keep files from this folder", TSelectMenuShow::Always},
    {"miBulkKeepThisFolderAndSubfolders", 13, "Keep files from this folder and subfolders", TSelectMenuShow::Always},
    {"miBulkKeepAllInCustomFolder", 14, "Keep all files in custom folder", TSelectMenuShow::Always},
    {"miBulkKeepNewestInFolder", 15, "Keep the newest in each folder", TSelectMenuShow::Always},
    {"miBulkKeepOldestInFolder", 16, "Keep the oldest in each folder", TSelectMenuShow::Always},
    {"miBulkSelDivider2", 0, "", TSelectMenuShow::Separator},
    {"miBulkSelAllDuplicates", 17, "Select all duplicates", TSelectMenuShow::NotEmptyFolders},
    {"miBulkSelectAllOriginals", 18, "Select all originals", TSelectMenuShow::NotEmptyFolders},
    {"miBulkReverseSelection", 3, "Reverse selection", TSelectMenuShow::Always},
    {"miBulkUnselectAll", 1, "Unselect all", TSelectMenuShow::Always},
}};

namespace {

// Meta counts as Ctrl because Qt on macOS reports the Command key as Control and the Control key
// as Meta.
bool CtrlDown(Qt::KeyboardModifiers AModifiers)
{
    return AModifiers & (Qt::ControlModifier | Qt::MetaModifier);
}

bool ShiftDown(Qt::KeyboardModifiers AModifiers)
{
    return AModifiers & Qt::ShiftModifier;
}

// The two output parameters are written after OK, so a cancelled dialog leaves the caller's values
// as they were.
bool AskWithDialog(const QStringList& AFolders, const QString& APreset, QString& AFolder, bool& AIncludeSubfolders)
{
    TfmSelectCustomFolder dialog;
    dialog.InitFolderList(AFolders);
    if (!APreset.isEmpty())
        dialog.SetSelectedFolder(APreset);
    if (ExecModal(dialog) != mrOk)
        return false;
    AFolder = dialog.SelectedFolder();
    AIncludeSubfolders = dialog.IncludeSubfolder();
    return true;
}

} // namespace

// The engine is held by reference and must outlive this object.
TResultSelection::TResultSelection(TScanEngine& AEngine, QObject* AParent)
    : QObject(AParent), FEngine(AEngine), FCustomFolderAsk(AskWithDialog)
{
}

int TResultSelection::RowCount() const
{
    return static_cast<int>(FEngine.Results().Files().size());
}

// Gives null for any row outside the list, so callers can pass -1 or "row above row 0" and test
// the result instead of the index.
TFileInfo* TResultSelection::RowItem(int ARow) const
{
    return ARow >= 0 && ARow < RowCount() ? FEngine.Results().Files()[static_cast<size_t>(ARow)] : nullptr;
}

// ---- Select menu --------------------------------------------------------------

void TResultSelection::BuildSelectMenu(QMenu* AMenu, const std::function<int()>& ASelectedRow)
{
    AMenu->setObjectName(QStringLiteral("pmSelectDuplicates"));
    for (const TSelectMenuEntry& entry : SelectMenuEntries) {
        QAction* action = entry.Show == TSelectMenuShow::Separator
                              ? AMenu->addSeparator()
                              : AMenu->addAction(QString::fromLatin1(entry.Caption));
        action->setObjectName(QLatin1String(entry.Name));
        action->setData(entry.Tag);
        if (entry.Show == TSelectMenuShow::Separator)
            continue;
        const int tag = entry.Tag;
        // The row is asked for when the action fires, not when the menu is built, so the rule sees
        // the selection of that moment. Without a row function it gets -1, which clears the
        // focused item and pair.
        connect(action, &QAction::triggered, this, [this, tag, ASelectedRow] {
            Guarded("Failed to apply the selection rule", [&] {
                RunMenuRule(tag, ASelectedRow ? ASelectedRow() : -1);
            });
        });
    }
}

// Needs the object names that BuildSelectMenu gave the actions. Captions are translated from the
// table's English text, not from the action's current text, so this can run again after a language
// change.
void TResultSelection::UpdateSelectMenu(QMenu* AMenu, TScannerFeatures AFeatures, TComparisonMode AMode)
{
    for (const TSelectMenuEntry& entry : SelectMenuEntries) {
        QAction* action = AMenu->findChild<QAction*>(QLatin1String(entry.Name));
        if (!action)
            continue;
        if (entry.Show != TSelectMenuShow::Separator)
            action->setText(Translate(QString::fromLatin1(entry.Caption)));
        switch (entry.Show) {
        case TSelectMenuShow::LocalFS: action->setVisible(AFeatures.Contains(sfLocalFS)); break;
        case TSelectMenuShow::FileMask: action->setVisible(AFeatures.Contains(sfFileMask)); break;
        case TSelectMenuShow::NotEmptyFolders: action->setVisible(AMode != cmEmptyFolders); break;
        case TSelectMenuShow::Always:
        case TSelectMenuShow::Separator: action->setVisible(true); break;
        }
    }
}

bool TResultSelection::AskCustomFolder(TAutoSelectParams& AParams)
{
    QString folder;
    bool subfolders = false;
    const TFileInfo* current = FEngine.Results().CurrentItem();
    if (!FCustomFolderAsk(FEngine.Results().FoundPaths(), current ? current->Path() : QString(), folder, subfolders))
        return false;
    // The parameters are positional: the folder first, then the subfolder answer as text. Folder
    // "/data" with subfolders gives {"/data", "True"}.
    AParams = {folder, subfolders ? QStringLiteral("True") : QStringLiteral("False")};
    return true;
}

void TResultSelection::RunMenuRule(int ATag, int ASelectedRow)
{
    // Must come before the folder question, since AskCustomFolder takes its preset from the
    // engine's current item.
    GetFocusedItem(ASelectedRow);
    TAutoSelectParams params = EmptyAutoSelectParams;
    if (ATag == RuleKeepAllInCustomFolder && !AskCustomFolder(params))
        return;
    // The range is checked before the tag is narrowed to 8 bits: 257 would otherwise become 1 and
    // unselect everything.
    if (ATag < 1 || ATag > AutoSelectRuleCount)
        return;
    FEngine.AutoSelect(static_cast<std::uint8_t>(ATag), params, true);
}

// ---- Header box and grid input --------------------------------------------------

void TResultSelection::SelectAllChange(bool AChecked)
{
    FEngine.AutoSelect(AChecked ? RuleSelectAll : RuleUnselectAll, EmptyAutoSelectParams, true);
    // Reads the counts back, because the rule may check fewer rows than asked for.
    RefreshSelectAllState();
}

void TResultSelection::CellClick(TColumn AColumn, int ARow, Qt::KeyboardModifiers AModifiers)
{
    TFileInfo* item = RowItem(ARow);
    if (!item)
        return;
    // Ctrl with Shift is left out here, since SelChanged uses that pair to uncheck a range. A
    // click in the check column toggles whatever the modifiers are.
    const bool toggle = AColumn == TColumn::Check || (CtrlDown(AModifiers) && !ShiftDown(AModifiers));
    if (toggle) {
        if (item->IsResolved())
            return;
        item->SetIsChecked(!item->IsChecked());
        emit ChecksChanged();
        return;
    }
    if (AColumn != TColumn::Expand)
        return;
    // A group opens or closes from its first visible row. With one group on rows 4 to 6, row 4
    // responds, while 5 and 6 have a row of the same group above them and are ignored.
    const TFileInfo* above = RowItem(ARow - 1);
    TGroup* group = item->Group();
    if (!group || (above && above->GroupNo() == item->GroupNo()))
        return;
    // The flag changes before the filter update, so that the update works with the new state.
    group->SetExpanded(!group->Expanded());
    FEngine.Results().UpdateFilter(true);
    emit PreviewNeeded();
}

void TResultSelection::SelChanged(int ARow, Qt::KeyboardModifiers AModifiers)
{
    const int rows = RowCount();
    if (rows == 0 || ARow < 0 || ARow >= rows)
        return;
    // The list may have shrunk since the anchor row was stored; an anchor outside it falls back to
    // row 0.
    if (FLastSelectedRow < 0 || FLastSelectedRow >= rows)
        FLastSelectedRow = 0;
    if (ShiftDown(AModifiers)) {
        const bool ctrl = CtrlDown(AModifiers);
        // Plain Shift replaces the earlier marks with the range. Ctrl+Shift keeps them and
        // unchecks just the range.
        if (!ctrl)
            FEngine.AutoSelect(RuleUnselectAll, EmptyAutoSelectParams, false);
        if (FLastSelectedRow != ARow) {
            const int step = ARow > FLastSelectedRow ? 1 : -1;
            // Runs in either direction with both ends included: anchor 7 and row 4 handle 7, 6, 5,
            // 4. Both ends were range-checked above, so RowItem is used without a null test.
            for (int row = FLastSelectedRow;; row += step) {
                TFileInfo* item = RowItem(row);
                if (!item->IsResolved())
                    item->SetIsChecked(!ctrl);
                if (row == ARow)
                    break;
            }
        }
        // Sent once for the whole range. Returning here keeps the anchor, so a further Shift
        // selection starts from the same row.
        TMessageManager::DefaultManager().SendMessage(this, TSelectionChanged());
        return;
    }
    FLastSelectedRow = ARow;
    emit PreviewNeeded();
}

bool TResultSelection::KeyDown(int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers, int ASelectedRow)
{
    if (CtrlDown(AModifiers)) {
        switch (AKey) {
        case Qt::Key_A:
            SelectAllChange(true);
            return true;
        case Qt::Key_N:
            SelectAllChange(false);
            return true;
        case Qt::Key_R:
            FEngine.AutoSelect(RuleReverse, EmptyAutoSelectParams, true);
            return true;
        default: return false;
        }
    }
    // Space takes the path of a click in the check column, so resolved rows stay unchanged, yet
    // the key still counts as taken.
    if (AText == QLatin1String(" ") && ASelectedRow >= 0 && ASelectedRow < RowCount()) {
        CellClick(TColumn::Check, ASelectedRow, Qt::NoModifier);
        return true;
    }
    return false;
}

// The pair is the group's first visible row and the selected row. If rows 3 to 5 form a group,
// selecting 5 gives {3, 5}, and selecting 3 gives {3, null}. The upward walk stops at the first
// other group number, so it relies on the rows of a group being adjacent.
void TResultSelection::GetFocusedItem(int ASelectedRow)
{
    TFileInfo* row = RowItem(ASelectedRow);
    if (!row) {
        FEngine.Results().SetCurrentItem(nullptr);
        FEngine.Results().SetCurrentPair({nullptr, nullptr});
        return;
    }
    TFileInfo* first = nullptr;
    for (int above = ASelectedRow - 1; above >= 0; --above) {
        TFileInfo* item = RowItem(above);
        if (item->GroupNo() != row->GroupNo())
            break;
        first = item;
    }
    FEngine.Results().SetCurrentItem(row);
    if (!first) {
        first = row;
        row = nullptr;
    }
    FEngine.Results().SetCurrentPair({first, row});
}

QString TResultSelection::UpdateSelectionInfo(TFileSizeUnits AUnits)
{
    const TSelectionInfo selection = FEngine.Results().Selection();
    const int total = FEngine.Results().FileCount();
    const QString filled =
        FillNumbers(Translate(QStringLiteral("%d of %d items selected")), {selection.Count, total});
    // Formatting the text also updates the header box, from the same counts that the text shows.
    FollowSelection(selection.Count, total);
    return filled + QStringLiteral(" (") + FormatFileSize(selection.Size, AUnits) + QLatin1Char(')');
}

void TResultSelection::RefreshSelectAllState()
{
    FollowSelection(FEngine.Results().Selection().Count, FEngine.Results().FileCount());
}

void TResultSelection::FollowSelection(int ASelected, int ATotal)
{
    // Safe selection keeps one copy of each group: "select all" then checks
    // some rows, not every one, and the box says so. No rows: nothing is
    // checked, so neither is the box.
    const Qt::CheckState state = ASelected == 0        ? Qt::Unchecked
                                 : ASelected == ATotal ? Qt::Checked
                                                       : Qt::PartiallyChecked;
    if (state == FSelectAllState)
        return;
    // Stored before the signal, so a slot that reads SelectAllState already gets the new value.
    FSelectAllState = state;
    emit SelectAllStateChanged(state);
}
