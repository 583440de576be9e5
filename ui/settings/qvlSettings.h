#pragma once

#include "qvlSettings.Pages.h"
#include "uSoundPlayer.h"

#include <QDialog>

#include <memory>

class ISettingsEngine;
class QPushButton;
class QSizeGrip;
class QTabWidget;

// The modal "Settings" dialog: nine pages over the application's settings.
// The pages write their controls back only on OK; the language and theme
// apply at once and Restore Defaults resets the settings object, and Cancel
// reads the file back, which undoes all three. Nothing reaches the settings
// file before OK.
class TqvlSettingsForm final : public QDialog
{
    Q_OBJECT

public:
    // APlayer plays the sounds page's files; null: the Qt Multimedia one.
    explicit TqvlSettingsForm(ISettingsEngine& AEngine, std::unique_ptr<ISoundPlayer> APlayer = nullptr,
                              QWidget* AParent = nullptr);
    ~TqvlSettingsForm() override;

    // Saves the settings, runs the dialog, then keeps (OK) or reads back
    // (anything else) the settings. Answers the dialog's result.
    static int ShowSettings(ISettingsEngine& AEngine, std::unique_ptr<ISoundPlayer> APlayer = nullptr);

    void LoadFromSettings();
    void SaveToSettings();

    QTabWidget* Pages = nullptr;
    QPushButton* btnDefaults = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QSizeGrip* SizeGrip = nullptr;

    TSettingsGeneralPage* tsGeneral = nullptr;
    TSettingsScanPage* tsScanOptions = nullptr;
    TSettingsImagePage* tsImageComparison = nullptr;
    TSettingsMusicPage* tsMusic = nullptr;
    TSettingsEmailPage* tsEmail = nullptr;
    TSettingsLoggingPage* tsLogging = nullptr;
    TSettingsIgnorePage* tsIgnoreList = nullptr;
    TSettingsSoundsPage* tsSounds = nullptr;
    TSettingsSupportPage* tsSupport = nullptr;

    // Whether Restore Defaults ran since the dialog opened.
    bool DefaultsRestored() const { return FDefaultsRestored; }

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void btnDefaultsClick();
    void UpdateTexts();
    void UpdateAppearance();
    void LinkTrackbars();

    TSettingsContext FContext;
    bool FUpdatingTrackbars = false;
    bool FDefaultsRestored = false;
    bool FConstructed = false;
    std::vector<TSettingsPage*> FPages;
};
