/*
 * Lets the user settle on one folder, held in two places: FFolder for a preset or browsed path,
 * and the combo box's index into FOriginalFolderList for a listed one. SelectedFolder asks FFolder
 * first, so a pick from the list has to empty it. Browsing closes the dialog with mrOk at once,
 * while a pick from the list waits for OK. InitFolderList should run before SetSelectedFolder,
 * which can show a preset in the list only if the list is filled.
 */
#include "qvlSelectCustomFolder.h"

#include "Common.PlatformDialogs.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

TfmSelectCustomFolder::TfmSelectCustomFolder(QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("fmSelectCustomFolder"));
    PrepareActionDialog(this, QStringLiteral("Please Select Folder"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    cbFolderList = new QComboBox(this);
    cbFolderList->setObjectName(QStringLiteral("cbFolderList"));
    cbFolderList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFolderList->setMinimumContentsLength(8);
    btnFolder = new QPushButton(Translate(QStringLiteral("Browse")), this);
    btnFolder->setObjectName(QStringLiteral("btnFolder"));
    row->addWidget(cbFolderList, 1);
    row->addWidget(btnFolder);
    column->addLayout(row);
    chkSubfoldes = new QCheckBox(Translate(QStringLiteral("Include Subfolders")), this);
    chkSubfoldes->setObjectName(QStringLiteral("chkSubfoldes"));
    column->addWidget(chkSubfoldes);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton* button : {bOk, Cancel}) {
        button->setMinimumWidth(88);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(bOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // The buttons close through done with the mr codes, so the caller compares the modal result
    // with mrOk.
    connect(btnFolder, &QPushButton::clicked, this, [this] { btnFolderClick(); });
    // A folder picked from the list by the user replaces a preset or browsed
    // one; otherwise the rule would keep the files of a folder not shown.
    connect(cbFolderList, &QComboBox::activated, this, [this] { FFolder.clear(); });

    setFixedWidth(DesignClientWidth);
    CentreOnMainForm(this);
}

void TfmSelectCustomFolder::InitFolderList(const QStringList& AFolderList)
{
    FOriginalFolderList = AFolderList;
    cbFolderList->clear();
    const QFontMetrics metrics(cbFolderList->font());
    int widest = 0;
    for (const QString& folder : AFolderList) {
        const QString shown = ToPlatformPath(folder);
        cbFolderList->addItem(shown);
        widest = std::max(widest, metrics.horizontalAdvance(shown));
    }
    // Programmatic index changes don't emit activated, so this leaves a preset in FFolder alone.
    if (cbFolderList->count() > 0)
        cbFolderList->setCurrentIndex(0);
    const QWidget* mainForm = ApplicationMainForm();
    // The 20 taken off here is added back on the next line; without it the sum would overflow int
    // when no main window sets a limit.
    const int limit = mainForm && mainForm != this ? mainForm->width() : std::numeric_limits<int>::max() - 20;
    // With a width of 399, a widest entry of 500 and a main window of 1000, this gives min(1000,
    // 530) + 20 = 550; a main window of 450 gives 470.
    setFixedWidth(std::min(limit, std::max(width(), widest) + 30) + 20);
    CentreOnMainForm(this);
}

QString TfmSelectCustomFolder::SelectedFolder() const
{
    if (!FFolder.isEmpty())
        return FFolder;
    // The index leads back to the path as it was passed in, since the combo box holds only its
    // ToPlatformPath form. An empty list has index -1 and answers an empty string.
    const int index = cbFolderList->currentIndex();
    return index >= 0 && index < FOriginalFolderList.size() ? FOriginalFolderList.at(index) : QString();
}

void TfmSelectCustomFolder::SetSelectedFolder(const QString& AValue)
{
    FFolder = AValue;
    // The match is exact, on the original spelling. A folder outside the list leaves the combo box
    // as it was, and FFolder alone carries the answer.
    const int index = static_cast<int>(FOriginalFolderList.indexOf(AValue));
    if (index >= 0)
        cbFolderList->setCurrentIndex(index);
}

bool TfmSelectCustomFolder::IncludeSubfolder() const
{
    return chkSubfoldes->isChecked();
}

void TfmSelectCustomFolder::btnFolderClick()
{
    QString folder;
    // Starts at the folder chosen so far; a cancelled browse changes nothing and keeps the dialog
    // open.
    if (!SelectDirectory(windowTitle(), SelectedFolder(), folder))
        return;
    SetSelectedFolder(folder);
    done(mrOk);
}
