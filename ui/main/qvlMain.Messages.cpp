/*
 * Connects the main window to the application's messages and turns each into calls on the window.
 * SubscribeMessages registers one handler for the classes in a table, and MessageHandler moves to
 * the main thread, finds the class by casts and calls the matching method. Those methods cover
 * changes of scan mode, view and settings, folders or scan files handed over from outside, and
 * update offers. A hand-over passes HandOverRefusal before it changes anything, and an update
 * offer goes through UpdateTimer so that its dialog opens outside the delivery.
 */
#include "qvlMain.h"
#include "qvlMain.Actions.h"
#include "qvlMain.Results.h"
#include "qvlUpdate.Dialog.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlMain.Controls.h"
#include "uAppDialog.h"
#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uScanTypes.Messages.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <typeindex>

namespace {

// Class is the key for the subscription. Name is kept beside it for the log, because the text that
// std::type_index gives differs between compilers.
struct TSubscribedMessage
{
    std::type_index Class;
    const char* Name;
};

// The message classes the window reacts to, in the order it subscribes.
const std::vector<TSubscribedMessage>& SubscribedMessages()
{
    // A new message needs a row here and a branch in MessageHandler. Without the row it does not
    // arrive; without the branch it arrives and is passed over in silence.
    static const std::vector<TSubscribedMessage> messages = {
        {typeid(TChangeScanModeMessage), "TChangeScanModeMessage"},
        {typeid(TScanStatusMessage), "TScanStatusMessage"},
        {typeid(TResultSetChanged), "TResultSetChanged"},
        {typeid(TSelectionChanged), "TSelectionChanged"},
        {typeid(TWindowStateChanged), "TWindowStateChanged"},
        {typeid(TFadeNotify), "TFadeNotify"},
        {typeid(TUpdateTranslationsMessage), "TUpdateTranslationsMessage"},
        {typeid(TExternalStringMessage), "TExternalStringMessage"},
        {typeid(TUpdateAvailableMessage), "TUpdateAvailableMessage"},
        {typeid(TLoadScanMessage), "TLoadScanMessage"},
        {typeid(THiddenObjectsDetected), "THiddenObjectsDetected"},
        {typeid(TDisableUiMessage), "TDisableUiMessage"},
        {typeid(TThemeChangedMessage), "TThemeChangedMessage"},
        {typeid(TViewModeChangedMessage), "TViewModeChangedMessage"},
        {typeid(TSettingsChangedMessage), "TSettingsChangedMessage"},
        {typeid(TCacheNotSavedMessage), "TCacheNotSavedMessage"},
    };
    return messages;
}

QString MessageClassName(const TMessageBase& M)
{
    // typeid on a reference to a polymorphic class gives the type of the actual object, so this
    // finds the concrete message and not TMessageBase. A class outside the table falls back to the
    // compiler's own spelling.
    const std::type_index type(typeid(M));
    for (const TSubscribedMessage& message : SubscribedMessages())
        if (message.Class == type)
            return QString::fromLatin1(message.Name);
    return QString::fromLatin1(type.name());
}

// The modes whose folders are local folders a file manager can hand over.
bool TakesHandedOverFolders(TComparisonMode AMode)
{
    return AMode == cmSHA256 || AMode == cmBBB || AMode == cmFAST || AMode == cmMusic || AMode == cmEmptyFolders;
}

// Gives null when the message is of another class, which lets MessageHandler test and cast in one
// step. The pointer refers to the message itself and is valid only as long as that lives.
template <typename M>
const M* As(const TMessageBase& Message)
{
    return dynamic_cast<const M*>(&Message);
}

} // namespace

void TfmMain::SubscribeMessages()
{
    // A second call does nothing; otherwise each message would be handled twice. The handlers hold
    // the window's pointer, so UnsubscribeMessages has to run before the window goes.
    if (!FSubscriptions.empty())
        return;
    TMessageManager& manager = TMessageManager::DefaultManager();
    for (const TSubscribedMessage& message : SubscribedMessages())
        FSubscriptions.push_back(manager.SubscribeToMessage(
            message.Class, [this](const void* sender, const TMessageBase& msg) { MessageHandler(sender, msg); }));
}

void TfmMain::UnsubscribeMessages()
{
    TMessageManager& manager = TMessageManager::DefaultManager();
    for (const int id : FSubscriptions)
        manager.Unsubscribe(id);
    // Emptying the list lets a later SubscribeMessages register again and keeps a second call here
    // from using old ids.
    FSubscriptions.clear();
}

void TfmMain::MessageHandler(const void* Sender, const TMessageBase& M)
{
    // Senders deliver on the main thread; one that does not is served there.
    if (!IsMainThread()) {
        // The block refers to Sender and M by reference, so it has to finish before this call
        // returns. It enters MessageHandler again, this time on the main thread.
        Synchronize([&] { MessageHandler(Sender, M); });
        return;
    }
    // The text is made only for a failure: every message passes here.
    const auto failure = [&M] {
        return QStringLiteral("Message handler failed to process the %1 message").arg(MessageClassName(M));
    };
    Guarded(failure, [&] {
        // A mode change comes in two parts: csmBefore saves the controls and notes the old mode,
        // the other part applies the new one.
        if (const auto* mode = As<TChangeScanModeMessage>(M)) {
            if (mode->Value() == csmBefore)
                ScanModeChanging();
            else
                ScanModeChanged();
        } else if (const auto* status = As<TScanStatusMessage>(M)) {
            ScanStatusChanged(status->Value());
        } else if (As<TResultSetChanged>(M) != nullptr || As<TSelectionChanged>(M) != nullptr) {
            // True stands for a changed selection, where the rows remain and their marks are
            // renewed; a new result set passes false.
            RefreshResultsGrid(As<TSelectionChanged>(M) != nullptr);
            UpdateSelectionInfo();
            UpdatePreview();
        } else if (const auto* state = As<TWindowStateChanged>(M)) {
            WindowStateChanged(state->Value());
        } else if (const auto* fade = As<TFadeNotify>(M)) {
            Fade(fade->Value());
        } else if (As<TUpdateTranslationsMessage>(M) != nullptr) {
            // The calls after this one redo texts that depend on the window's state. The help menu
            // is absent because pmHelpPopup translates its entries at each opening.
            RetranslateCaptions(this);
            btnTopRightMenuApplyStyleLookup();
            UpdateStepButtons();
            UpdateScanModeButton();
            UpdateResultsView();
        } else if (const auto* items = As<TExternalStringMessage>(M)) {
            ExternalItemsReceived(items->Value());
        } else if (const auto* update = As<TUpdateAvailableMessage>(M)) {
            UpdateAvailable(update->Value());
        } else if (const auto* load = As<TLoadScanMessage>(M)) {
            LoadScanRequested(load->Value());
        } else if (As<THiddenObjectsDetected>(M) != nullptr) {
            HiddenObjectsDetected();
        } else if (const auto* disable = As<TDisableUiMessage>(M)) {
            if (disable->Value())
                DisableUI();
            else
                EnableUI();
        } else if (As<TThemeChangedMessage>(M) != nullptr) {
            ApplyTheme();
        } else if (As<TViewModeChangedMessage>(M) != nullptr) {
            ViewModeChanged();
        } else if (As<TSettingsChangedMessage>(M) != nullptr) {
            ApplySettingsChange();
        } else if (As<TCacheNotSavedMessage>(M) != nullptr) {
            // The cache is written after the results stand: its failure
            // joins the summary late.
            UpdateResultsView();
        }
    });
}

void TfmMain::ScanModeChanging()
{
    SaveSettingsFromUI();
    // ScanModeChanged compares with this value to tell a real change from a repeated message.
    FPrevScanMode = AppSettings().ScanMode();
}

void TfmMain::ScanModeChanged()
{
    const TComparisonMode wanted = AppSettings().ScanMode();
    if (FEngine->IsAvailableScanMode(wanted))
        FEngine->SetScanMode(wanted);
    else if (wanted != cmSHA256)
        // Without this check a missing SHA-256 scanner would bounce the
        // setting's change messages back and forth for ever.
        AppSettings().SetScanMode(cmSHA256);
    // Read again, because the fallback above may have replaced the wanted mode.
    const TComparisonMode mode = AppSettings().ScanMode();

    LoadSettingsToUI();
    ApplyModeColumns();
    ltExclude->show();
    ltFileTypes->setEnabled(FEngine->Supports(sfFileMask));
    ltMinMaxFSize->setEnabled(FEngine->Supports(sfFileSizeLimits));
    // Results of another mode no longer fit and are dropped; a message that leaves the mode as it
    // was keeps them. Clearing FWasScanPerformed also disables the assistant entry through
    // HelpMenuState.
    if (mode != FPrevScanMode) {
        FEngine->ResetResults();
        if (FEngine->Supports(sfPreview))
            ClearPreviewImage();
        FWasScanPerformed = false;
    }
}

void TfmMain::WindowStateChanged(TOsWindowState AState)
{
    // Both full-screen notices clear the image, so a preview drawn between the two goes as well.
    // The other states draw it again.
    if (AState == owsWillMiniaturize || AState == owsWillEnterFullScreen || AState == owsDidEnterFullScreen)
        ClearPreviewImage();
    else
        UpdatePreview();
}

// Takes one path a line, with either kind of line end: "A\r\n\r\nB" gives "A" and "B". The window
// comes to the front before the checks, so that a refusal is seen too.
void TfmMain::ExternalItemsReceived(const QString& AItems)
{
    QStringList lines;
    for (QString line : AItems.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    if (lines.isEmpty())
        return;
    BringToFront();
    // A scan file among the items wins over every folder.
    for (const QString& line : lines) {
        if (IsScanFileParam(line, ProbePath(line))) {
            // Sent as a message so that opening takes the same way as from other senders, with the
            // refusal check in LoadScanRequested. The first scan file ends the work; the remaining
            // items are not used.
            TMessageManager::DefaultManager().SendMessage(this, TLoadScanMessage(line));
            return;
        }
    }
    if (const QString refusal = HandOverRefusal(); !refusal.isEmpty()) {
        AppLog().WriteLog(QStringLiteral("Handed-over folders refused: ") + refusal, TLogLevel::Warnings);
        TAppDialog::ShowMsgDialog(
            mtInformation, Translate(QStringLiteral("Korvane cannot take the folders now.")) + QLatin1Char(' ') + refusal,
            {QStringLiteral("OK")}, 1, this);
        return;
    }
    // As a start with folders on the command line: a mode that compares
    // local files, step 1, the folders to scan.
    if (!TakesHandedOverFolders(AppSettings().ScanMode()))
        AppSettings().SetScanMode(cmSHA256);
    if (FWelcomeScreenMode != wsmNone)
        HideWelcomeScreen();
    if (FCurrentStep != 1)
        SetCurrentStep(1);
    FRunningFromContext = true;
    // The list is read after the mode is set, because ScanModeChanged reloads the controls from
    // the settings and could undo folders added earlier. The new folders join those already
    // listed.
    QStringList folders = FolderNames(lbInclude);
    for (const QString& line : lines)
        folders << ExpandFolder(line);
    SetFolders(lbInclude, FEngine->FolderEntries(folders));
}

void TfmMain::LoadScanRequested(const QString& AFileName)
{
    // Checked before anything is touched, so a refused file leaves the welcome screen and the
    // current results as they are.
    if (const QString refusal = HandOverRefusal(); !refusal.isEmpty()) {
        AppLog().WriteLog(QStringLiteral("Opening the scan file refused: ") + refusal, TLogLevel::Warnings);
        TAppDialog::ShowMsgDialog(mtInformation,
                                  Translate(QStringLiteral("Korvane cannot open the scan file now.")) + QLatin1Char(' ')
                                      + refusal,
                                  {QStringLiteral("OK")}, 1, this);
        return;
    }
    FWelcomeScreenMode = wsmNone;
    WelcomeScreen->hide();
    ImportScan(AFileName);
}

// An empty text means that the hand-over may go on; otherwise it is the translated reason to show.
// A running scan or action is reported ahead of an open modal window when both apply. FResults can
// be null and then counts as not busy.
QString TfmMain::HandOverRefusal() const
{
    if (FEngine->IsScanRunning() || (FResults && FResults->Actions().Busy()))
        return Translate(
            QStringLiteral("A scan or an action on the results is still running; please try again when it has finished."));
    if (QApplication::activeModalWidget() != nullptr)
        return Translate(QStringLiteral("Please close the window that is open in Korvane first, then try again."));
    return QString();
}

void TfmMain::BringToFront()
{
    // Only the minimized flag is cleared, so a window that was maximized before comes back
    // maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TfmMain::UpdateAvailable(const TUpdateInfo& AInfo)
{
    // A copy is needed because the message may be gone when the timer fires, 100 ms after its
    // start. A further offer before then replaces this one and starts the wait again, so a single
    // dialog opens.
    FUpdateInfo = AInfo;
    // The dialog opens from the timer, outside the sender's delivery.
    Synchronize([this] { UpdateTimer->start(); });
}

void TfmMain::UpdateTimerTimer()
{
    // The wrapper from BuildTimers has already stopped the timer; the stop here makes a direct
    // call behave the same.
    UpdateTimer->stop();
    TfmUpdate::ProcessUpdateInfo(FUpdateInfo);
}

void TfmMain::HiddenObjectsDetected()
{
    // The tip points at the menu button because the Settings entry it speaks of is in that menu.
    // With the button's height of 44, the point is (5, 39), just inside its lower left corner.
    ShowBalloonHint(btnTopRightMenu, QPoint(5, btnTopRightMenu->height() - 5),
                    Translate(QStringLiteral("Hidden objects detected")),
                    Translate(QStringLiteral("Hidden files or folders were detected during scan. Consider turning on "
                                             "the \"Include hidden objects\" option in Settings to find more "
                                             "duplicates")),
                    atRightTop, btWarning);
    // The tip stays until it is closed, whatever the mouse does.
    FLastHintControl = nullptr;
}

void TfmMain::ViewModeChanged()
{
    UpdateViewButtons();
    FEngine->UpdateFilter(true);
    ShowPreviewPanel(AppSettings().EnablePreview());
}

// The message does not say which setting changed, so everything that depends on the settings is
// applied again. The help menu needs no call, as it reads them when it opens.
void TfmMain::ApplySettingsChange()
{
    PreventShutdown(AppSettings().PreventLogoff(),
                    Translate(QStringLiteral("Korvane is running and prevents you from logging off. You can "
                                             "disable this feature in the application settings.")));
    FEngine->UpdateScanSettings(ScanSettings());
    UpdateThresholdControls();
    UpdateViewButtons();
    ApplyTheme();
    UpdateResultsView();
    // The rows' texts do not follow the settings (sizes and times are
    // formatted when drawn): their marks are taken anew.
    if (FCurrentStep == 3)
        RefreshResultsGrid(true);
}
