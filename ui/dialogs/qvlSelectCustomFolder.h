#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;

// The folder chooser of the "keep all files in custom folder" rule: one of the
// result's folders from the list, or any folder through "Browse".
class TfmSelectCustomFolder final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DesignClientWidth = 399;

    explicit TfmSelectCustomFolder(QWidget* AParent = nullptr);

    // Fills the list and widens the dialog to its widest entry, never beyond
    // the main window's client width (plus the frame's 20).
    void InitFolderList(const QStringList& AFolderList);
    // The folder chosen through "Browse" or preset, else the listed entry.
    QString SelectedFolder() const;
    void SetSelectedFolder(const QString& AValue);
    bool IncludeSubfolder() const;

    QComboBox* cbFolderList = nullptr;
    QPushButton* btnFolder = nullptr;
    QCheckBox* chkSubfoldes = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* Cancel = nullptr;

private:
    void btnFolderClick();

    QStringList FOriginalFolderList;
    QString FFolder;
};
