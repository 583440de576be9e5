#include "qvlMain.h"

#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

void TfmMain::LoadSettingsToUI()
{
    const TSettingsInfo info = FEngine->GetSettingsInfo();
    const QStringList params = GetFileParams(true);
    TAppSettings& settings = AppSettings();
    // Without a scanner nothing is stored for the mode.
    const bool stored = !info.SectionName.isEmpty();
    if (!params.isEmpty()) {
        FRunningFromContext = true;
        QStringList names;
        for (const QString& param : params)
            names << ExpandFolder(param);
        SetFolders(lbInclude, FEngine->FolderEntries(names, true));
        SetFolders(lbExclude, {});
    } else if (stored) {
        SetFolders(lbInclude,
                   FEngine->FolderEntries(settings.GetFolders(info.SectionName, info.IncludeFoldersName), true));
        SetFolders(lbExclude,
                   FEngine->FolderEntries(settings.GetFolders(info.SectionName, info.ExcludeFoldersName), true));
    } else {
        SetFolders(lbInclude, {});
        SetFolders(lbExclude, {});
    }

    const QString includeMasks = stored ? settings.GetMasks(info.SectionName, info.IncludeMasksName) : QString();
    edExcFileTypes->setText(stored ? settings.GetMasks(info.SectionName, info.ExcludeMasksName) : QString());
    edIncFileTypes->setText(includeMasks.isEmpty() ? info.DefaultIncludeMasks : includeMasks);

    const TScanSettings scan = settings.ScanSettings();
    SetMaxFileSize(scan.MaxFileSize());
    SetMinFileSize(scan.MinFileSize());
    SyncTrackbarValue();

    if (stored)
        settings.LoadScanSettings(info.SectionName);
    ApplySettingsChange();
    ApplyFolderAreaCaptions();
    UpdateScanModeButton();
}

void TfmMain::SaveSettingsFromUI()
{
    StoreMusicColumns();
    const TSettingsInfo info = FEngine->GetSettingsInfo();
    if (info.SectionName.isEmpty())
        return;
    TAppSettings& settings = AppSettings();
    settings.SaveScanData(FEngine->ScanData(), info.DataSectionName);
    settings.SaveFolders(FolderNames(lbInclude), info.SectionName, info.IncludeFoldersName);
    settings.SaveFolders(FolderNames(lbExclude), info.SectionName, info.ExcludeFoldersName);
    settings.SaveMasks(edIncFileTypes->text(), info.SectionName, info.IncludeMasksName);
    settings.SaveMasks(edExcFileTypes->text(), info.SectionName, info.ExcludeMasksName);
    StoreSizeLimits();
    settings.SaveScanSettings(info.SectionName);
}

TScanConfig TfmMain::ScanSettings() const
{
    TScanConfig config;
    config.MaxFileSize = MaxFileSize();
    config.MinFileSize = MinFileSize();
    config.SimilarityThreshold =
        FEngine->SupportsThreshold() ? AppSettings().ScanSettings().SimilarityThreshold() : 100;
    config.IncludePaths = FolderNames(lbInclude);
    config.ExcludePaths = FolderNames(lbExclude);
    // The masks of step 1: without them the engine's walk takes no file.
    const QString includeMasks = edIncFileTypes->text().trimmed();
    config.IncludeMasks = includeMasks.isEmpty() ? FEngine->GetSettingsInfo().DefaultIncludeMasks : includeMasks;
    config.ExcludeMasks = edExcFileTypes->text().trimmed();
    // The scanner's stored data goes with each scan; SaveSettingsFromUI
    // stores what the scanner made of it.
    const QString dataSection = FEngine->GetSettingsInfo().DataSectionName;
    if (!dataSection.isEmpty())
        config.SetScanData(AppSettings().GetScanData(dataSection));
    return config;
}

void TfmMain::SetFolders(QListWidget* AListBox, const TFolderListEntries& AFolders)
{
    Guarded(QStringLiteral("Failed to set folders"), [&] {
        AListBox->clear();
        for (const TFolderListEntry& folder : AFolders) {
            // Items show their text as plain text, whatever a folder is called;
            // they keep the scanner's name of the folder, never the folder.
            AListBox->clearSelection();
            auto* item = new QListWidgetItem(folder.DisplayName, AListBox);
            item->setData(Qt::UserRole, folder.Name);
            item->setToolTip(folder.DisplayName);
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
    for (int i = 0; i < AListBox->count(); ++i) {
        const QVariant name = AListBox->item(i)->data(Qt::UserRole);
        names << (name.isValid() ? name.toString() : AListBox->item(i)->text());
    }
    return names;
}

void TfmMain::UpdateFolderListPrompt(QListWidget* AListBox)
{
    // The prompt and its drop arrows show while the list is empty; the list
    // takes clicks only when it has items, so a click on an empty list
    // reaches its area.
    QLabel* prompt = AListBox == lbInclude ? lbPromptInclude : lbPromptExclude;
    const bool empty = AListBox->count() == 0;
    prompt->parentWidget()->setVisible(empty);
    AListBox->setVisible(!empty);
    AListBox->setAttribute(Qt::WA_TransparentForMouseEvents, empty);
}
