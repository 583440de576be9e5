#pragma once

#include "qvlUpdate.h"

#include <QDialog>

#include <atomic>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The update dialog: the result of a check, then, on "Yes", the download with
// its progress and Cancel, and the hand-over to the system's installer.
class TfmUpdate final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmUpdate(const TUpdateInfo& AInfo, QWidget* AParent = nullptr);
    ~TfmUpdate() override;

    // Shows the dialog for a finished check, unless the check was silent and
    // found nothing new (a failed silent check shows nothing either).
    static void ProcessUpdateInfo(const TUpdateInfo& AInfo);

    bool Downloading() const { return FDownloading; }
    const TUpdateInfo& Info() const { return FInfo; }

    void done(int AResult) override;
    void reject() override;

    QLabel* imgUpdate = nullptr;
    QLabel* StatusText = nullptr;
    QLabel* ConfirmText = nullptr;
    QProgressBar* DownloadProgress = nullptr;
    QProgressBar* AniIndicator = nullptr;
    QCheckBox* chkCheckForUpdates = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bYes = nullptr;
    QPushButton* bNo = nullptr;
    QPushButton* bCancel = nullptr;
    QTimer* CheckTimer = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void CheckTimerTimer();
    void FitToText();
    void ShowError(const QString& AStatus, const QString& ALine1, const QString& ALine2);
    void bYesClick();
    void bCancelClick();
    void DownloadTerminated(const TDownloadResult& AResult);

    TUpdateInfo FInfo;
    QString FPackagePath;
    bool FDownloading = false;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FGone{false};
    class QThread* FDownloadThread = nullptr;
};
