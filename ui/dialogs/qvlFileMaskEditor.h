#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// What the editor's mask names: a file-name mask or a folder mask.
enum TMaskType : int { mtFileMask, mtFolderMask };

// The small editor of one mask entry: a description and a mask. Its caller
// creates it, sets the caption and the OK button's text, runs it through
// ExecModal and reads the fields after an OK. Closing with OK is refused
// while the mask holds a character the platform forbids for its kind.
class TfmFileMaskEditor final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmFileMaskEditor(QWidget* AParent = nullptr);

    bool Retry = false;
    TMaskType MaskType = mtFileMask;

    QLineEdit* edDescription = nullptr;
    QLineEdit* edMask = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;

    // The characters forbidden in the mask for the kind ("*" and "?" always
    // allowed), in a stable order; empty when nothing is forbidden.
    static QString ForbiddenCharacters(TMaskType AType);

    void done(int Result) override;

private:
    // True when the editor may close with OK; otherwise the user is told
    // which characters to remove.
    bool FormCloseQuery();

    QLabel* lDescription = nullptr;
    QLabel* lMask = nullptr;
};
