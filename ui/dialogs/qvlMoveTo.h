#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TFolder;
class TScanEngine;

// The destination chooser of a move. The path can be typed only where the
// scanner takes typed paths; otherwise "Browse" (the scanner's own picker) is
// the way to fill it. Continue is refused until the folder exists.
class TfmMoveTo final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmMoveTo(TScanEngine& AEngine, QWidget* AParent = nullptr);
    // Stores the "Keep folder structure" box, whatever the dialog answered.
    ~TfmMoveTo() override;

    // The chosen folder of the engine's current scanner, or null when the user
    // cancelled. Remembers a typed folder for next time.
    static std::unique_ptr<TFolder> GetDestinationFolder();
    static std::unique_ptr<TFolder> GetDestinationFolder(TScanEngine& AEngine);

    void done(int AResult) override;

    QLabel* txtPrompt = nullptr;
    QLineEdit* edMoveDups = nullptr;
    QFrame* rcSelectFolder = nullptr;
    QPushButton* sbSelectFolder = nullptr;
    QCheckBox* chkKeepFolderStruct = nullptr;
    QLabel* lbInfo = nullptr;
    QLabel* lbLinkTargets = nullptr;
    QPushButton* btnContinue = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void sbSelectFolderClick();
    bool FormCloseQuery();

    TScanEngine& FEngine;
};
