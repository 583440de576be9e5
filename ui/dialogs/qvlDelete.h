#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;
class TScanEngine;

// The answer of the delete confirmation.
enum TConfirmDeleteResult : int { cdrCancel, cdrRecycle, cdrDelete };

// The delete confirmation: move the selected items to the Trash or delete them
// for good. Each choice is offered only when the current scanner supports it;
// "Yes" stays disabled until one is chosen.
class TfmDeleteSelected final : public QDialog
{
    Q_OBJECT

public:
    TfmDeleteSelected(bool ASupportsTrash, bool ASupportsDelete, QWidget* AParent = nullptr);

    // Asks about the engine's current scanner and selection (the
    // application's engine by default); cdrCancel unless closed with "Yes"
    // and a choice made.
    static TConfirmDeleteResult ConfirmDelete();
    static TConfirmDeleteResult ConfirmDelete(TScanEngine& AEngine);
    // The answer for a modal result of this dialog.
    TConfirmDeleteResult Answer(int AModalResult) const;
    // Shows the line that warns that some selected items have no identical
    // copy an undo of a permanent deletion could rebuild them from.
    void SetNoIdenticalCopySelected(bool AValue);
    // Shows how many selected items stay because a link of ours leads to them.
    void SetLinkTargetsSelected(int ACount);

    QWidget* ltRecycle = nullptr;
    QWidget* ltDelete = nullptr;
    QLabel* imgRecycle = nullptr;
    QLabel* imgDelete = nullptr;
    QRadioButton* rbRecycle = nullptr;
    QRadioButton* rbDelete = nullptr;
    QLabel* lbMoveToBin = nullptr;
    QLabel* lbIfSet = nullptr;
    QLabel* lbBinNote = nullptr;
    QLabel* lbDeletePermanently = nullptr;
    QLabel* lbPermanentlyTip = nullptr;
    QLabel* lbNoUndo = nullptr;
    QLabel* lbLinkTargets = nullptr;
    QLabel* lbConfirm = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnNo = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget* BuildChoice(const char* AName, const QString& AImage, QLabel*& AImg, QRadioButton*& ARadio);
    void rbModeChange();
};
