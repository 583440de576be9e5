/*
 * Shows the result of an update check, downloads the new package on a worker thread and passes it
 * to the update service for installation. Showing the dialog starts a one-shot timer whose handler
 * fills in the result; Yes then starts the worker, whose progress and outcome are queued back so
 * that widgets are touched on the main thread alone. FDownloading is used by the main thread and
 * keeps the dialog open while it is set. FStop and FGone are atomic because they carry cancelling
 * and destruction across to the worker.
 */
#include "qvlUpdate.Dialog.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "Common.SystemTools.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int CheckDelayMs = 2;
// Ten rounds of 150 ms keep the installing message on screen for about 1.5 seconds before the
// package is handed over.
constexpr int InstallRounds = 10;
constexpr int InstallRoundMs = 150;

} // namespace

// Builds the widgets for all stages at once; later steps only change texts and show or hide them.
// AInfo is copied, so the caller's object need not outlive the dialog.
TfmUpdate::TfmUpdate(const TUpdateInfo& AInfo, QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm()), FInfo(AInfo)
{
    setObjectName(QStringLiteral("fmUpdate"));
    PrepareActionDialog(this, QStringLiteral("Automatic Update"));
    HideBorderIcons(this, TBorderIcon::biSystemMenu);
    setMinimumWidth(480);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 14);
    row->setSpacing(16);
    imgUpdate = new QLabel(this);
    imgUpdate->setObjectName(QStringLiteral("imgUpdate"));
    imgUpdate->setPixmap(CarriedImage(QStringLiteral("Update"), QSize(72, 72)));
    row->addWidget(imgUpdate, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    row->addLayout(column, 1);

    StatusText = new QLabel(Translate(QStringLiteral("Checking for updates\u2026")), this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    ConfirmText = new QLabel(Translate(QStringLiteral("Do You want to download and install this update?")), this);
    ConfirmText->setObjectName(QStringLiteral("ConfirmText"));
    for (QLabel* label : {StatusText, ConfirmText}) {
        label->setTextFormat(Qt::PlainText);   // the version comes from a server
        label->setWordWrap(true);
        column->addWidget(label);
    }
    ConfirmText->hide();
    DownloadProgress = new QProgressBar(this);
    DownloadProgress->setObjectName(QStringLiteral("DownloadProgress"));
    DownloadProgress->setRange(0, 100);
    DownloadProgress->setValue(0);
    DownloadProgress->hide();
    AniIndicator = new QProgressBar(this);
    AniIndicator->setObjectName(QStringLiteral("AniIndicator"));
    AniIndicator->setRange(0, 0);   // busy
    AniIndicator->setTextVisible(false);
    AniIndicator->hide();
    column->addWidget(DownloadProgress);
    column->addWidget(AniIndicator);
    column->addStretch(1);

    chkCheckForUpdates = new QCheckBox(Translate(QStringLiteral("Check for updates on startup")), this);
    chkCheckForUpdates->setObjectName(QStringLiteral("chkCheckForUpdates"));
    chkCheckForUpdates->setToolTip(Translate(QStringLiteral("Application performs a check for updates on Startup")));
    // Set before the signal is connected, so showing the stored value does not write it back to
    // the settings.
    chkCheckForUpdates->setChecked(AppSettings().CheckForUpdates());
    connect(chkCheckForUpdates, &QCheckBox::toggled, this, [](bool AOn) { AppSettings().SetCheckForUpdates(AOn); });
    column->addWidget(chkCheckForUpdates);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [&](const char* AName, const char* ACaption) {
        auto* b = new QPushButton(Translate(QLatin1String(ACaption)), this);
        b->setObjectName(QLatin1String(AName));
        b->setMinimumWidth(80);
        buttons->addWidget(b);
        return b;
    };
    bOK = button("bOK", "OK");
    bYes = button("bYes", "Yes");
    bNo = button("bNo", "No");
    bCancel = button("bCancel", "Cancel");
    // Disabled also means that the result is not shown yet: showEvent reads this state to decide
    // whether the timer must run.
    bOK->setEnabled(false);
    bYes->hide();
    bNo->hide();
    bCancel->hide();
    column->addLayout(buttons);
    connect(bOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(bYes, &QPushButton::clicked, this, [this] { bYesClick(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });

    CheckTimer = new QTimer(this);
    CheckTimer->setObjectName(QStringLiteral("CheckTimer"));
    CheckTimer->setSingleShot(true);
    CheckTimer->setInterval(CheckDelayMs);
    connect(CheckTimer, &QTimer::timeout, this, [this] { CheckTimerTimer(); });
}

TfmUpdate::~TfmUpdate()
{
    // A download still running ends at its next block and reports to no one.
    FGone = true;
    FStop = true;
    // The worker reads FStop and FGone through this object, so the members must stay until it has
    // ended. Calls it has already queued find their QPointer null and do nothing.
    if (FDownloadThread != nullptr)
        FDownloadThread->wait();
}

void TfmUpdate::ProcessUpdateInfo(const TUpdateInfo& AInfo)
{
    if (AInfo.Silent && !AInfo.IsNew)
        return;
    TfmUpdate dialog(AInfo);
    CentreOnMainForm(&dialog);
    ExecModal(dialog);
}

void TfmUpdate::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // A show event can come again after the dialog was hidden. Once bOK is enabled the result is
    // in place, and running the timer again would overwrite later texts.
    if (!bOK->isEnabled() && !FDownloading)
        CheckTimer->start();
}

void TfmUpdate::CheckTimerTimer()
{
    try {
        // Tested before IsNew, so a failed check is not reported as having no new updates.
        // ShowError enables bOK and fits the window itself, hence the early return.
        if (FInfo.Failed) {
            // The address is the user's own setting: waiting would not mend it.
            ShowError(QStringLiteral("Error checking for updates:"),
                      QStringLiteral("The update information could not be read from the address in the settings "
                                     "(UpdateURL)."),
                      QStringLiteral("Please check that address and the network connection."));
            return;
        }
        if (FInfo.IsNew) {
            StatusText->setText(Translate(QStringLiteral("New version available: ")) + QLatin1Char(' ') + FInfo.Version);
            ConfirmText->show();
            bOK->hide();
            bYes->show();
            bNo->show();
        } else {
            StatusText->setText(Translate(QStringLiteral("There are no new updates")));
        }
    } catch (const std::exception&) {
        StatusText->setText(Translate(QStringLiteral("There are no new updates")));
    }
    // With a new version bOK is enabled here although it is hidden. Enabled says that the result
    // is in place, visible says that OK may close the dialog; reject needs both.
    bOK->setEnabled(true);
    FitToText();
}

void TfmUpdate::FitToText()
{
    // A window keeps its size when its texts change; wrapped lines squeezed
    // into less height than they need lose their first and last lines.
    QLayout* rows = layout();
    // Texts and visibility have just changed; the layout must be recalculated before its height is
    // measured.
    rows->activate();
    // Word-wrapped labels need more height the narrower they are, so the height is asked for at
    // the current width. The window only grows: at 480 by 180, a need of 210 gives 480 by 210,
    // while a need of 150 changes nothing.
    const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width()) : rows->totalSizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

// Leaves OK as the only button of the question and download stages. FDownloading must already be
// false, otherwise done would refuse that button.
void TfmUpdate::ShowError(const QString& AStatus, const QString& ALine1, const QString& ALine2)
{
    StatusText->setText(Translate(AStatus));
    ConfirmText->setStyleSheet(QStringLiteral("color: #FF0000;"));
    ConfirmText->setText(Translate(ALine1) + QLatin1Char('\n') + Translate(ALine2));
    DownloadProgress->hide();
    AniIndicator->hide();
    ConfirmText->show();
    bCancel->hide();
    bYes->hide();
    bNo->hide();
    bOK->show();
    bOK->setEnabled(true);
    FitToText();
}

void TfmUpdate::bYesClick()
{
    if (FDownloading)
        return;
    StatusText->setText(Translate(QStringLiteral("Downloading update ...")));
    ConfirmText->hide();
    bYes->hide();
    bNo->hide();
    bCancel->show();
    DownloadProgress->setValue(0);
    DownloadProgress->show();
    // Paints the new state before the download starts. User input is held back, so no second click
    // can arrive before FDownloading is set.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FDownloading = true;
    FStop = false;
    FPackagePath = UpdatePackagePath(FInfo.DownloadUrl);

    // The worker gets its own copies, taken on the main thread; of the dialog's members it uses
    // only the two atomic flags directly.
    const TUpdateInfo info = FInfo;
    const QString path = FPackagePath;
    const QString key = TUpdateService::Current().PublisherKey();
    QPointer<TfmUpdate> self(this);
    FDownloadThread = QThread::create([this, self, info, path, key] {
        const TDownloadResult result = DownloadUpdatePackage(info, path, key, FStop, [this, self](int APercent) {
            // Saves queueing progress for a dialog that is being destroyed. The queued call still
            // checks self, since the dialog may go between queueing and running.
            if (!FGone)
                Queue([self, APercent] {
                    // Late percentages are dropped once the bar is hidden by an error or the
                    // install step. Repeated ones are skipped: 42, 42, 43 sets the bar twice.
                    if (self && self->DownloadProgress->isVisible() && self->DownloadProgress->value() != APercent)
                        self->DownloadProgress->setValue(APercent);
                });
        });
        Queue([self, result] {
            if (self)
                self->DownloadTerminated(result);
        });
    });
    FDownloadThread->setObjectName(QStringLiteral("UpdateDownload"));
    FDownloadThread->start();
}

void TfmUpdate::bCancelClick()
{
    if (FDownloading) {
        // Only asks the worker to stop. The dialog stays open until DownloadTerminated has run,
        // because done refuses to close it while FDownloading is set.
        FStop = true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    done(mrOk);
}

void TfmUpdate::DownloadTerminated(const TDownloadResult& AResult)
{
    if (FDownloadThread != nullptr) {
        // The result is queued from inside the thread function, so the thread may still be
        // finishing, and a QThread must not be deleted while it runs.
        FDownloadThread->wait();
        delete FDownloadThread;
        FDownloadThread = nullptr;
    }
    // Cleared before any outcome is handled, so that the buttons shown by ShowError and the final
    // done can close the dialog.
    FDownloading = false;
    switch (AResult.Outcome) {
    case TDownloadOutcome::doComplete:
        break;
    case TDownloadOutcome::doRefused:
        // Waiting would not mend a package that is not the publisher's.
        ShowError(QStringLiteral("Error downloading update:"),
                  Translate(QStringLiteral("The update was refused: %1.")).arg(AResult.Reason),
                  QStringLiteral("Nothing was installed, and nothing of it was kept."));
        return;
    case TDownloadOutcome::doNotStored:
        ShowError(QStringLiteral("Error downloading update:"),
                  Translate(QStringLiteral("The update could not be stored: %1.")).arg(AResult.Reason),
                  QStringLiteral("Nothing was installed."));
        return;
    case TDownloadOutcome::doStopped:
    case TDownloadOutcome::doFailed:
        ShowError(QStringLiteral("Error downloading update:"),
                  QStringLiteral("Downloading updates is temporarily unavailable."),
                  QStringLiteral("Please try again in 10-15 minutes."));
        return;
    }
    // Cancel can be pressed when the download has just completed. The outcome is then doComplete
    // with FStop set: the install is skipped and the dialog simply closes.
    if (!FStop) {
        AniIndicator->show();
        StatusText->setText(Translate(QStringLiteral("Installing update. Application will close automatically ...")));
        DownloadProgress->hide();
        bCancel->hide();
        FitToText();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Saved before the package is handed over, since the application is expected to close; a
        // change of the start-up check box would otherwise exist only in memory.
        AppSettings().SaveSettings();
        for (int i = 0; i < InstallRounds; ++i) {
            // The sleep blocks the main thread, so pending paints are handled between the rounds.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(InstallRoundMs);
        }
        // Waiting would not mend it: the user is told why, and where the
        // package lies to open it themselves.
        QString failure;
        if (!TUpdateService::Current().InstallPackage(FPackagePath, FInfo.FileSize, failure)) {
            ShowError(QStringLiteral("Error installing update:"),
                      Translate(QStringLiteral("The update could not be installed: %1.")).arg(failure),
                      Translate(QStringLiteral("The downloaded package is kept at %1.")).arg(FPackagePath));
            return;
        }
    }
    done(mrOk);
}

void TfmUpdate::done(int AResult)
{
    // Only OK and No close the dialog, and never during a download.
    if (FDownloading || (AResult != mrOk && AResult != mrNo))
        return;
    QDialog::done(AResult);
}

void TfmUpdate::reject()
{
    // Escape and the window's close: like OK once the result shows.
    if (!FDownloading && bOK->isVisible() && bOK->isEnabled())
        done(mrOk);
}
