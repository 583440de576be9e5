#include "qvlMain.h"

#include "uAppSettings.h"

#include <QLabel>
#include <QListWidget>

void TfmMain::LoadSettingsToUI()
{
    // Fills step 1 from the settings of the current scan mode.
}

void TfmMain::SaveSettingsFromUI()
{
    // Stores step 1 into the settings of the current scan mode.
}

TScanConfig TfmMain::ScanSettings() const
{
    TScanConfig config;
    config.SimilarityThreshold =
        FEngine->SupportsThreshold() ? AppSettings().ScanSettings().SimilarityThreshold() : 100;
    config.IncludePaths = FolderNames(lbInclude);
    config.ExcludePaths = FolderNames(lbExclude);
    return config;
}

void TfmMain::SetFolders(QListWidget* AListBox, const QStringList& AFolders)
{
    Guarded(QStringLiteral("Failed to set folders"), [&] {
        AListBox->clear();
        for (const QString& folder : AFolders) {
            // Items show their text as plain text, whatever a folder is called.
            AListBox->clearSelection();
            auto* item = new QListWidgetItem(folder, AListBox);
            item->setSelected(true);
        }
        if (AListBox->count() == 1)
            AListBox->selectAll();
        UpdateFolderListPrompt(AListBox);
    });
}

QStringList TfmMain::FolderNames(const QListWidget* AListBox) const
{
    QStringList names;
    for (int i = 0; i < AListBox->count(); ++i)
        names << AListBox->item(i)->text();
    return names;
}

void TfmMain::UpdateFolderListPrompt(QListWidget* AListBox)
{
    // The prompt shows while the list is empty; the list takes clicks only
    // when it has items, so a click on an empty list reaches its area.
    QLabel* prompt = AListBox == lbInclude ? lbPromptInclude : lbPromptExclude;
    const bool empty = AListBox->count() == 0;
    prompt->setVisible(empty);
    AListBox->setVisible(!empty);
    AListBox->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
}
