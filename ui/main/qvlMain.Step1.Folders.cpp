// Step 1's folder lists: picking, dropping, removing and clearing folders.

#include "qvlMain.h"

#include "Common.TranslationSupport.h"
#include "uAppDialog.h"
#include "uAppSettings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVariantAnimation>

// Maps any widget of an area to that area's list, and gives null for all others, which callers use
// as their "not ours" test. The viewports are included because a list widget receives its mouse
// and drag events there.
QListWidget* TfmMain::FolderListOf(const QObject* Sender) const
{
    if (Sender == nullptr)
        return nullptr;
    if (Sender == rectInclude || Sender == lbAddInc || Sender == imgAddInc || Sender == lbInclude ||
        Sender == lbInclude->viewport())
        return lbInclude;
    if (Sender == rectExclude || Sender == lbAddExc || Sender == imgAddExc || Sender == lbExclude ||
        Sender == lbExclude->viewport())
        return lbExclude;
    return nullptr;
}

void TfmMain::AddScanFolder(const QObject* Sender)
{
    // Only the areas and their add buttons pick folders.
    if (Sender == lbInclude || Sender == lbExclude)
        return;
    QListWidget* list = FolderListOf(Sender);
    if (list == nullptr)
        return;
    // The result replaces the whole list, so the current names are passed in.
    SetFolders(list, FEngine->SelectFolders(FolderNames(list)));
}

void TfmMain::ScanFolderRemoveFromList(QListWidget* AListBox)
{
    // Goes backwards because taking an item moves the later ones up. With rows 1 and 2 selected, a
    // forward loop would take row 1 and then miss the old row 2, now at index 1. takeItem hands
    // over ownership, hence the delete.
    for (int i = AListBox->count() - 1; i >= 0; --i)
        if (AListBox->item(i)->isSelected())
            delete AListBox->takeItem(i);
    // Selecting the last remaining item lets repeated presses of Delete empty the list one by one.
    if (AListBox->count() > 0) {
        AListBox->clearSelection();
        AListBox->item(AListBox->count() - 1)->setSelected(true);
        // NoUpdate moves the current row without touching the selection just made.
        AListBox->setCurrentRow(AListBox->count() - 1, QItemSelectionModel::NoUpdate);
    }
    UpdateFolderListPrompt(AListBox);
}

void TfmMain::ClearFolderList(QListWidget* AListBox)
{
    if (AListBox->count() == 0)
        return;
    const QString question = AListBox == lbInclude
                                 ? QStringLiteral("Are you sure you want to clear the \"Include in the scan\" list?")
                                 : QStringLiteral("Are you sure you want to clear the \"Exclude from the scan\" list?");
    if (TAppDialog::ShowMsgDialog(mtConfirmation, question, {QStringLiteral("Yes"), QStringLiteral("No")}, 2, this) != 1)
        return;
    // Clearing reuses the removal path, which also refreshes the list's prompt.
    AListBox->selectAll();
    ScanFolderRemoveFromList(AListBox);
}

void TfmMain::FolderListClicked(QListWidget* AListBox, const QPoint& APos)
{
    // A click on an item only selects it; a click beside the items picks
    // folders once the double-click time of the timer has passed.
    QTimer* timer = AListBox == lbInclude ? SourceTimer : TargetTimer;
    if (AListBox->itemAt(APos) != nullptr) {
        // Also cancels a pick still pending from an earlier click beside the items.
        timer->stop();
        return;
    }
    // The property makes sure the timer is connected once; a second connection would run the pick
    // twice for one timeout.
    if (!timer->property("FolderPicking").toBool()) {
        timer->setProperty("FolderPicking", true);
        connect(timer, &QTimer::timeout, this, [this, timer] { FolderPickTimerTimer(timer); });
    }
    // Starting a running timer restarts its interval, so two quick clicks lead to one pick.
    timer->start();
}

void TfmMain::FolderPickTimerTimer(QTimer* ATimer)
{
    // Stopped first, so the timer cannot fire again while folders are being picked. The area is
    // then passed instead of the list, because AddScanFolder ignores the lists themselves.
    ATimer->stop();
    AddScanFolder(ATimer == SourceTimer ? rectInclude : rectExclude);
}

void TfmMain::SetDropArrowsRunning(QListWidget* AListBox, bool ARunning)
{
    // Animations 0 and 1 belong to the include list, 2 and 3 to the exclude list.
    const std::size_t first = AListBox == lbInclude ? 0 : 2;
    for (std::size_t i = first; i < first + 2; ++i) {
        QVariantAnimation* animation = FDropArrowAnimations[i];
        if (ARunning && animation->state() != QAbstractAnimation::Running)
            animation->start();
        else if (!ARunning)
            animation->stop();
    }
}

// Serves both DragEnter and DragMove; the cast holds for both, as Qt derives the enter event from
// the move event. The event counts as handled even when the drag is refused.
bool TfmMain::ScanFolderDragOver(QObject* Watched, QEvent* Event)
{
    QListWidget* list = FolderListOf(Watched);
    auto* drag = static_cast<QDragMoveEvent*>(Event);
    if (list == nullptr || !FEngine->SupportsDragDrop() || !FEngine->CheckValidDragDropData(drag->mimeData())) {
        drag->ignore();
        return true;
    }
    drag->setDropAction(Qt::LinkAction);
    drag->accept();
    SetDropArrowsRunning(list, true);
    return true;
}

void TfmMain::ScanFolderDragDrop(QObject* Watched, QEvent* Event)
{
    QListWidget* list = FolderListOf(Watched);
    auto* drop = static_cast<QDropEvent*>(Event);
    if (list == nullptr)
        return;
    // A drop is not followed by DragLeave, so the arrows are stopped here, before the data is
    // checked, and thus for refused drops too.
    SetDropArrowsRunning(list, false);
    if (!FEngine->SupportsDragDrop() || !FEngine->CheckValidDragDropData(drop->mimeData())) {
        drop->ignore();
        return;
    }
    // Dropped folders are added after the existing ones, since SetFolders gets the complete list.
    // URLs that are not local files are skipped.
    QStringList names = FolderNames(list);
    for (const QUrl& url : drop->mimeData()->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    drop->setDropAction(Qt::LinkAction);
    drop->accept();
    SetFolders(list, FEngine->FolderEntries(names));
}

// Returning true keeps the event from the widget, and false lets it through.
bool TfmMain::Step1EventFilter(QObject* Watched, QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton)
            return false;
        if (Watched == lbInclude->viewport() || Watched == lbExclude->viewport()) {
            QListWidget* list = FolderListOf(Watched);
            FolderListClicked(list, static_cast<QMouseEvent*>(Event)->position().toPoint());
            // Passed on, so that the list still handles the click and selects the item.
            return false;
        }
        if (FolderListOf(Watched) != nullptr && Watched != lbInclude && Watched != lbExclude) {
            AddScanFolder(Watched);
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        QListWidget* list = FolderListOf(Watched);
        // FolderListOf also matches labels, areas and viewports, so keys are limited to the two
        // lists here.
        if (list == nullptr || (Watched != lbInclude && Watched != lbExclude))
            return false;
        const auto* key = static_cast<QKeyEvent*>(Event);
        const bool command = (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
        if (command && key->key() == Qt::Key_A) {
            list->selectAll();
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            ScanFolderRemoveFromList(list);
            return true;
        }
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return FolderListOf(Watched) != nullptr && ScanFolderDragOver(Watched, Event);
    case QEvent::DragLeave:
        // The arrows stop, but the widget still gets the event.
        if (QListWidget* list = FolderListOf(Watched))
            SetDropArrowsRunning(list, false);
        return false;
    case QEvent::Drop:
        if (FolderListOf(Watched) == nullptr)
            return false;
        ScanFolderDragDrop(Watched, Event);
        return true;
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // The mode button's width follows its font.
        if (Watched == btnScanMode)
            UpdateScanModeButton();
        return false;
    case QEvent::Enter:
        if (auto* control = qobject_cast<QWidget*>(Watched))
            ShowStep1Tip(control);
        return false;
    default:
        return false;
    }
}
