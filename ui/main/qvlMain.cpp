/*
 * Runs the main window from construction to closing. The constructor builds the controls before
 * the theme, the captions and FormCreate, all of which rely on them; the first showEvent then
 * restores the placement and runs the startup branch. Closing saves the settings, asks if the user
 * wants to be asked, and ends the message subscriptions. In between, size, key and mouse events
 * are passed on to the preview, the results grid and the hover tip. The global window pointer, the
 * settings hook and the exception handler refer to the window, so the destructor withdraws them.
 */
#include "qvlMain.h"
#include "qvlMain.Results.h"

#include "Common.AppLog.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlMain.Geometry.h"
#include "qvlMain.Theme.h"
#include "uAppDialog.h"
#include "uAppException.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uScanTypes.Messages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {

// Not owned. The constructor sets it, and the destructor clears it only if it still points to the
// window being destroyed.
TfmMain* GMainForm = nullptr;

// The names of the controls whose balloon tip goes away once the mouse leaves them.
const QStringList HintControls = {QStringLiteral("rectExclude"), QStringLiteral("btnTopRightMenu"),
                                  QStringLiteral("bIncFileTypes"), QStringLiteral("btnStartScan")};

bool ContainsGlobal(const QWidget* Control, const QPoint& GlobalPos)
{
    // The visibility check comes first because a hidden control keeps its rectangle and could
    // still seem to lie under the mouse.
    return Control != nullptr && Control->isVisible() && Control->rect().contains(Control->mapFromGlobal(GlobalPos));
}

QRect PrimaryWorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the area is empty, with a size of 0 by 0.
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

} // namespace

TfmMain* MainForm()
{
    return GMainForm;
}

TfmMain::TfmMain(std::unique_ptr<IMainFormEngine> AEngine, QWidget* AParent)
    : QWidget(AParent), FEngine(AEngine ? std::move(AEngine) : CreateMainFormEngine())
{
    setObjectName(QStringLiteral("fmMain"));
    // Set before the controls are built, so MainForm() already answers while the rest of the
    // constructor runs.
    GMainForm = this;
    SetApplicationMainForm(this);
    // A monitor run with nothing to report ends before the window is built:
    // building it asks the desktop for its colour scheme, which costs a
    // second where no portal answers.
    if (CmdLineSwitchPresent(MonitorSwitch)) {
        RunMonitorCheck();
        // From here the window exists without controls, theme or event filter; FMonitorRunEnded is
        // how the caller's side can tell.
        if (FMonitorRunEnded)
            return;
    }
    BuildControls();
    // Owned by the window as its parent, so the destructor does not delete it.
    FTheme = new TMainFormTheme(this);
    InstallTranslatedCaptions(this);
    // Installed on the application, because mouse moves go to the child under the pointer and
    // would not all reach the window itself.
    qApp->installEventFilter(this);
    FormCreate();
}

TfmMain::~TfmMain()
{
    qApp->removeEventFilter(this);
    // FormClose may have done this already, and after a monitor run nothing was ever subscribed,
    // so the call has to bear both.
    UnsubscribeMessages();
    RemoveSettingsHooks();
    SetAppExceptionEvent({});
    // Null when the constructor returned early, before the controls were built.
    if (MediaPlayer)
        MediaPlayer->Stop();
    if (ApplicationMainForm() == this)
        SetApplicationMainForm(nullptr);
    if (GMainForm == this)
        GMainForm = nullptr;
}

QString TfmMain::StatusText() const
{
    return txtStatus->text();
}

void TfmMain::SetStatusText(const QString& AValue)
{
    txtStatus->setText(AValue);
}

void TfmMain::AppExceptionHandler(const QObject* Sender, const std::exception& E)
{
    if (Sender == nullptr) {
        AppLog().WriteLogException(QStringLiteral("AppException"), E);
        return;
    }
    AppLog().WriteLogException(QStringLiteral("AppException: %1(%2)")
                                   .arg(QString::fromLatin1(Sender->metaObject()->className()), Sender->objectName()),
                               E);
}

// ---- Creation ----

void TfmMain::FormCreate()
{
    // The handler captures this window, so it must be taken back in the destructor.
    SetAppExceptionEvent([this](const QObject* sender, const std::exception& e) { AppExceptionHandler(sender, e); });
    FFormCreated = true;
    FDataGuid = QUuid::createUuid();
    InstallSettingsHooks();

    // Comes before the minimum size is worked out below, which starts from the current size.
    resize(MainFormDesignSize);
    AppLog().WriteLog(GetAppTitle(), TLogLevel::All);
    AppLog().WriteLog(GetSystemSummary(), TLogLevel::All);

    Guarded(QStringLiteral("Failed to initialize main module"), [this] {
        // Without a scan engine FResults stays null, and step 3 then offers no preview.
        if (TScanEngine* engine = FEngine->Engine())
            FResults = std::make_unique<TMainFormResults>(*this, *engine);
        setMinimumSize(MainFormMinimumSize(size(), PrimaryWorkArea().size()));

        // Messages are not subscribed yet, so the handler is called directly. Its own guard lets
        // the title, the first step and the rest follow even if the layout fails.
        Guarded(QStringLiteral("Failed to initialize app layout"),
                [this] { MessageHandler(nullptr, TChangeScanModeMessage(csmAfter)); });

        setWindowTitle(GetAppTitle());
        SetCurrentStep(1);
        SubscribeMessages();

        FFileInfoHintPos = QPoint(-1, -1);
        txtInfo->setText(QStringLiteral("v ") + GetAppVersion());

        ApplyTheme();
        HideWelcomeScreen();
    });
}

void TfmMain::InstallSettingsHooks()
{
    // Held through a QPointer: should the settings ask after the window is gone, they get no
    // geometry instead of a dangling pointer.
    AppSettings().SetMainFormGeometrySource([form = QPointer<TfmMain>(this)]() -> std::optional<TMainFormGeometry> {
        if (form.isNull())
            return std::nullopt;
        return MainFormGeometry(*form);
    });
}

void TfmMain::RemoveSettingsHooks()
{
    AppSettings().SetMainFormGeometrySource({});
}

// ---- Showing ----

void TfmMain::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Qt sends a show event each time the window appears again; placement and startup belong to
    // the first one only.
    if (FShown)
        return;
    FShown = true;
    FormShow();
}

void TfmMain::FormShow()
{
    Guarded(QStringLiteral("Failed to setup Main window"), [this] {
        RestoreWindowPlacement();
        RunStartupBranch();
    });
}

void TfmMain::RestoreWindowPlacement()
{
    const QVariantMap raw = AppSettings().RawValues();
    // Clears only these two flags, so the choice below starts from a normal window and other
    // flags, such as full screen, survive.
    Qt::WindowStates state = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    // This setting outranks the stored state. Otherwise 1 means minimised, 2 maximised, and any
    // other value or none at all leaves the window normal.
    if (AppSettings().MaximizeOnStartup()) {
        state |= Qt::WindowMaximized;
    } else if (const std::optional<int> stored = StoredWindowState(raw)) {
        if (*stored == 1)
            state |= Qt::WindowMinimized;
        else if (*stored == 2)
            state |= Qt::WindowMaximized;
    }

    // The normal bounds are placed also for a maximised window, so that it
    // returns to them when the user restores it.
    const QRect wanted = RestoredWindowBounds(geometry(), raw, minimumSize(), QRect());
    const QScreen* target = QGuiApplication::screenAt(wanted.center());
    // The stored centre may lie on a monitor that is no longer connected.
    if (target == nullptr)
        target = screen();
    const QRect workArea = target != nullptr ? target->availableGeometry() : QRect();
    setGeometry(RestoredWindowBounds(geometry(), raw, minimumSize(), workArea));
    if (state != windowState())
        setWindowState(state);
}

// ---- Closing ----

void TfmMain::closeEvent(QCloseEvent* Event)
{
    // Stays true if FormCloseQuery throws before it answers, so an error there does not keep the
    // window from closing.
    bool canClose = true;
    CatchAppExceptions(this, [&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
}

bool TfmMain::FormCloseQuery()
{
    // Saved before the question, so the settings are kept even when the user answers No.
    SaveSettingsFromUI();
    AppSettings().SaveSettings();
    // The installer is running and waits for the application to end.
    if (NamedObjectExists(QStringLiteral("$QVL8$Setup$")))
        return true;
    if (!AppSettings().ConfirmAppExit())
        return true;

    TChkState check = dcsUnchecked;
    const int answer = TAppDialog::ShowDialogEx(
        this, mtConfirmation, QString(), QStringLiteral("Are you sure you want to close the application?"),
        {QStringLiteral("Yes"), QStringLiteral("No")}, 2, QStringLiteral("Do not ask again"), check);
    // Ticking the box switches the question off, whatever the answer.
    AppSettings().SetConfirmAppExit(check == dcsUnchecked);
    // Saved a second time because the first save came before the box could be ticked.
    AppSettings().SaveSettings();
    // Yes is the first button and answers 1; with any other answer the window stays open.
    return answer == 1;
}

void TfmMain::FormClose()
{
    FExiting = true;
    UnsubscribeMessages();
}

// ---- Size, keys, mouse ----

void TfmMain::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOutOverlays();
    CatchAppExceptions(this, [this] {
        FormResize();
        BoundsChanged();
        // The file-type bar is fitted once the size has settled.
        if (UpdateUI != nullptr)
            UpdateUI->start();
    });
}

void TfmMain::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    CatchAppExceptions(this, [this] { BoundsChanged(); });
}

void TfmMain::FormResize()
{
    UpdatePreview();
    RefreshAppProgress();
}

// Runs for each step of a move or resize. Restarting the timer puts the redraw off until the
// events stop coming.
void TfmMain::BoundsChanged()
{
    // The preview is drawn again once the size has settled.
    if (MainForm() == nullptr || PreviewTimer == nullptr)
        return;
    PreviewTimer->stop();
    ClearPreviewImage();
    PreviewTimer->start();
}

void TfmMain::keyPressEvent(QKeyEvent* Event)
{
    CatchAppExceptions(this, [&] {
        if (Event->key() == Qt::Key_F1) {
            Event->accept();
            OpenOnlineHelp();
        } else if (FCurrentStep == 3) {
            // On step 3 the grid gets all keys but F1, and the window's own handling is not called
            // from here.
            ResultsGridKeyDown(Event);
        } else {
            QWidget::keyPressEvent(Event);
        }
    });
}

void TfmMain::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A dialog or another window took over: the tip of the control under the
    // pointer goes, and comes again only when the pointer does.
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        // The tip is hidden on losing activation because no further mouse move may arrive to do
        // it.
        HideHoverTip();
        return;
    }
    // The theme follows the system on its own; the frame's style follows it.
    if (Event->type() == QEvent::StyleChange && FTheme != nullptr && AppSettings().UseDarkTheme() != FFrameDark) {
        CatchAppExceptions(this, [this] { ApplyFrameStyle(); });
        return;
    }
    if (Event->type() != QEvent::WindowStateChange)
        return;
    // What the platform layer reports of the window's state, as a message.
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(Event)->oldState();
    const Qt::WindowStates now = windowState();
    // Only one message goes out per change, and entering a state is tested before leaving one:
    // from full screen to minimised it is owsWillMiniaturize. Maximising sends none.
    std::optional<TOsWindowState> state;
    if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
        state = owsWillMiniaturize;
    else if ((now & Qt::WindowFullScreen) && !(before & Qt::WindowFullScreen))
        state = owsDidEnterFullScreen;
    else if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
        state = owsDidDeminiaturize;
    else if ((before & Qt::WindowFullScreen) && !(now & Qt::WindowFullScreen))
        state = owsDidExitFullScreen;
    if (state)
        TMessageManager::DefaultManager().SendMessage(this, TWindowStateChanged(*state));
}

bool TfmMain::eventFilter(QObject* Watched, QEvent* Event)
{
    // Sees the mouse moves of the whole application, so the cheap test for a shown tip comes
    // first. Moves over other windows, such as dialogs, are ignored.
    if (Event->type() == QEvent::MouseMove && !FLastHintControl.isNull()) {
        const auto* widget = qobject_cast<QWidget*>(Watched);
        if (widget != nullptr && widget->window() == this)
            CatchAppExceptions(this, [&] { MouseMoved(static_cast<QMouseEvent*>(Event)->globalPosition().toPoint()); });
    }
    // The event is only watched here and goes on to its receiver.
    return QWidget::eventFilter(Watched, Event);
}

void TfmMain::MouseMoved(const QPoint& GlobalPos)
{
    QWidget* control = FLastHintControl.data();
    // Tips of controls outside the list stay when the mouse leaves.
    if (control == nullptr || !HintControls.contains(control->objectName()))
        return;
    bool inside = ContainsGlobal(control, GlobalPos);
    // The edit field edIncFileTypes counts as part of bIncFileTypes, so moving from the button
    // into the field keeps the tip.
    if (!inside && control->objectName() == QLatin1String("bIncFileTypes"))
        inside = ContainsGlobal(findChild<QWidget*>(QStringLiteral("edIncFileTypes")), GlobalPos);
    if (inside)
        return;
    HideHoverTip();
}

void TfmMain::HideHoverTip()
{
    if (FLastHintControl.isNull())
        return;
    ::HideBalloonHint();
    // Clearing it also lets eventFilter pass over mouse moves until another tip is shown.
    FLastHintControl = nullptr;
}
