#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The rename options: a text added before or after each selected item's
// name, or every name made the group original's. Continue needs a text.
class TfmRename final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmRename(QWidget* AParent = nullptr);

    void done(int AResult) override;

    QRadioButton* rbPrefix = nullptr;
    QRadioButton* rbSuffix = nullptr;
    QLabel* lbTextToAdd = nullptr;
    QLineEdit* edTextToAdd = nullptr;
    QLabel* lbExample = nullptr;
    QLabel* lbLinkTargets = nullptr;
    QCheckBox* chkUseOriginalName = nullptr;
    QPushButton* btnContinue = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void UpdateExample();
};
