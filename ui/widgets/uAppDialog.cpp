/*
 * Shows a modal message box and returns the 1-based number of the button that answered it. Without
 * a main form a plain QMessageBox is used; otherwise ShowDialogEx builds a frameless TAppDialog,
 * fills it through its setters and runs it modally. The setters only store texts and switch parts
 * on or off: translation, measuring and placing wait for showEvent, where FormShow picks the size
 * and LayOut applies it. Buttons, close cross and Escape end the run through done(), whose number
 * becomes the result. Both paths hold their box through a QPointer, since a parent window that
 * dies during the run deletes its child box too.
 */
#include "uAppDialog.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uControlUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace {

// ---- Look ---------------------------------------------------------------------

// The dialog's own colours over the style book; the dark column is the
// dark theme's, the light one the light style book's.
// clang-format off
constexpr TStyleRule kDialogStyle[] = {
    {"TAppDialog",              "background-color", "#FFFFFF", "#404040"},
    {"TAppDialog",              "border",           "1px solid #9A9A9A", "1px solid #101010"},
    {"#rectHeader",             "border",           "1px solid #C8C8C8", "1px solid #202020"},
    {"#txtCaption",             "color",            "#404040", "#EEEEEE"},
    {"#btnClose",               "background",       "transparent", "transparent"},
    {"#btnClose",               "border",           "none",    "none"},
    {"#btnClose",               "color",            "#606060", "#C0C0C0"},
    {"#btnClose:hover",         "color",            "#D83B3B", "#FFFFFF"},
    {"#rectBody",               "background-color", "#FFFFFF", "#404040"},
    {"#rectBody",               "border",           "1px solid #D0D0D0", "1px solid #202020"},
    {"#rectButtons",            "background-color", "#F0F0F0", "#202020"},
    {"#rectButtons",            "border",           "1px solid #D0D0D0", "1px solid #202020"},
    {"#txtHeader",              "color",            "#202020", "#FFFFFF"},
    {"#txtBody",                "color",            "#404040", "#D0D0D0"},
    {"#chkCheckBox",            "color",            "#404040", "#EAD200"},
    {"#txtViewLog",             "color",            "#0476CE", "#0A94F5"},
    {"#txtViewLog",             "text-decoration",  "underline", "underline"},
    {"#txtViewLog",             "padding",          "0px",     "0px"},
    {"#memDetails",             "background-color", "#F7F7F7", "#333333"},
    {"#memDetails",             "color",            "#404040", "#D0D0D0"},
    {"#memDetails",             "border",           "1px solid #D0D0D0", "1px solid #202020"},
    {"#scrMessage, #ltMessage", "background",       "transparent", "transparent"},
};
// clang-format on

const char* const kCloseGlowLight = "#0A94F5";
const char* const kCloseGlowDark = "#FFFFFF";

// The kind signs drawn over the logo.
QString SignResourceOf(TMsgDlgType DlgType)
{
    // A value outside the enumeration matches no case and falls through to the null string, which
    // SetKind takes as "no sign".
    switch (DlgType) {
    case mtWarning: return QStringLiteral("iconWarning");
    case mtError: return QStringLiteral("iconError");
    case mtInformation: return QStringLiteral("iconInfo");
    case mtConfirmation: return QStringLiteral("iconQuestion");
    case mtCustom: return QStringLiteral("iconOk");
    }
    return QString();
}

// ---- Geometry (pixels) --------------------------------------------------------

constexpr int kMinWidth = 485;
// Also the side of the square close button at the header's right end.
constexpr int kHeaderHeight = 32;
constexpr int kButtonBarHeight = 52;
constexpr int kLogoSize = 64;
constexpr int kSignSize = 28;
constexpr int kIconColumn = 104;     // the logo's column, left of the texts
constexpr int kTextRightMargin = 20;
constexpr int kBodyMargin = 10;      // above and below the body's content (2 x 10 = the 20 of the height rule)
constexpr int kHeaderGap = 6;        // between the header line and the text
constexpr int kCheckRowHeight = 28;
constexpr int kButtonHeight = 28;
// LayOut does not place the buttons, the row's layout does; FormShow counts this gap once per
// button when it works out how wide the bar must be.
constexpr int kButtonSpacing = 10;
constexpr int kBarMargin = 16;
constexpr int kDetailsHeight = 96;   // some six lines of the details area
constexpr int kDetailsGap = 8;       // between the text and the details
constexpr int kScreenMargin = 8;     // kept free around the box on its screen

// Dims the main form for as long as it lives.
class TFadeGuard final
{
public:
    // The dimming is tied to the scope, so the closing message goes out on every way of leaving
    // it, an exception included.
    explicit TFadeGuard(bool Active) : FActive(Active)
    {
        if (FActive)
            TMessageManager::DefaultManager().Send<TFadeNotify>(nullptr, true);
    }
    ~TFadeGuard()
    {
        if (FActive)
            TMessageManager::DefaultManager().Send<TFadeNotify>(nullptr, false);
    }
    // A copy would send its own closing message and lift the dimming while the first guard still
    // lives.
    TFadeGuard(const TFadeGuard&) = delete;
    TFadeGuard& operator=(const TFadeGuard&) = delete;

private:
    bool FActive;
};

// Deletes the object at the end of the scope unless its parent window already
// took it down with itself.
template <class T>
class TDeleteIfAlive final
{
public:
    // Keeps a reference to the caller's QPointer, not a copy: the QPointer must be declared before
    // this guard so that it outlives it. When the object is already gone, data() is null and the
    // delete does nothing.
    explicit TDeleteIfAlive(const QPointer<T>& Object) : FObject(Object) {}
    ~TDeleteIfAlive() { delete FObject.data(); }
    TDeleteIfAlive(const TDeleteIfAlive&) = delete;
    TDeleteIfAlive& operator=(const TDeleteIfAlive&) = delete;

private:
    const QPointer<T>& FObject;
};

// A line of the message: text() stays the whole text, for whoever reads it
// (a screen reader, a test), while the label may show it with its long words
// shortened, the whole text then standing in the details area.
class TMessageLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    // What the label shows; the text itself when nothing was shortened.
    QString Shown() const { return FShown.isNull() ? text() : FShown; }
    // Compares with text(), so setText has to come first. A null FShown is the mark for "nothing
    // shortened"; it brings back the normal painting and the selectable text.
    void SetShown(const QString& AShown)
    {
        FShown = AShown == text() ? QString() : AShown;
        // Selecting text nobody sees would copy what is not shown: the
        // details area holds the whole text to copy.
        setTextInteractionFlags(FShown.isNull() ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
        update();
    }

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        // QLabel would paint text(), the whole text. A shortened text is drawn here instead, with
        // the same word wrap that MeasureWrapped uses, so that it fits the height reserved for it.
        if (FShown.isNull()) {
            QLabel::paintEvent(Event);
            return;
        }
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, palette(),
                              isEnabled(), FShown, foregroundRole());
    }

private:
    QString FShown;
};

// The class declares its labels as plain QLabel pointers because TMessageLabel is local to this
// source. The cast is unchecked and valid only for txtHeader and txtBody, which FormCreate makes
// as TMessageLabel.
TMessageLabel& MessageLabel(QLabel* ALabel)
{
    return static_cast<TMessageLabel&>(*ALabel);
}

// Sizes are in pixels, not points, to go with the fixed pixel geometry above; family and other
// traits come from the application's font.
QFont PixelFont(int Pixels, bool Bold = false)
{
    QFont font = QApplication::font();
    font.setPixelSize(Pixels);
    font.setBold(Bold);
    return font;
}

// The day's log file; its folder while no file is open yet. Whatever the
// desktop cannot open is said by the desktop notice.
void OpenCurrentLog()
{
    const QString file = AppLog().LogFileName();
    const QString folder = AppLog().LogPath();
    if (!file.isEmpty())
        OpenFile(file);
    else if (!folder.isEmpty())
        RevealFolder(folder);
    else
        TellDesktopFailure(Translate(QStringLiteral("There is no log to show: logging is switched off.")));
}

// Before the main form exists: the platform's own box, confirmation style,
// with the caller's buttons in their order. A "View log" button opens the
// log and leaves the box up for the answer.
int ShowPlatformMessage(const QString& Text, const QStringList& Buttons, int DefBtn, QWidget* Caller, bool ViewLog)
{
    // The box becomes a child of the caller's top-level window, which may delete it during the
    // modal run; hence the QPointer and the isNull test after ExecModal.
    QPointer<QMessageBox> box = new QMessageBox(Caller != nullptr ? Caller->window() : nullptr);
    const TDeleteIfAlive owner(box);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(GetProductName());
    box->setTextFormat(Qt::PlainText);
    box->setText(Translate(Text));
    // One role for all keeps them in the caller's order; Escape answers the
    // first "No" or "Cancel".
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < Buttons.size(); ++i) {
        QPushButton* button = box->addButton(Translate(Buttons.at(i)), QMessageBox::AcceptRole);
        button->setObjectName(QStringLiteral("btnDialog%1").arg(i + 1));
        if (i + 1 == DefBtn)
            box->setDefaultButton(button);
        // The untranslated caption is compared, so the match works in any language. Only the first
        // match is taken: with "Yes", "No", "Cancel" Escape presses "No" and the answer is 2.
        const QString lower = Buttons.at(i).toLower();
        if (box->escapeButton() == nullptr && (lower == QLatin1String("no") || lower == QLatin1String("cancel")))
            box->setEscapeButton(button);
        buttons.push_back(button);
    }
    // This OK button is not entered in buttons, so pressing it answers 0.
    if (buttons.empty())
        box->addButton(QMessageBox::Ok);
    QPushButton* viewLog = nullptr;
    if (ViewLog) {
        viewLog = box->addButton(Translate(QStringLiteral("View log")), QMessageBox::HelpRole);
        viewLog->setObjectName(QStringLiteral("txtViewLog"));
    }
    // The clicked button of this run only: a box closed otherwise answers 0.
    QAbstractButton* clicked = nullptr;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&clicked](QAbstractButton* AButton) { clicked = AButton; });
    for (;;) {
        // Reset before each run; otherwise a box closed without a click after "View log" would
        // still hold that earlier click and open again.
        clicked = nullptr;
        ExecModal(*box);
        if (box.isNull())
            return 0;
        // The null test has to stand on its own: without a "View log" button viewLog is null too,
        // and a box closed without a click would compare equal to it and come up again.
        if (clicked == nullptr || clicked != viewLog)
            break;
        OpenCurrentLog();
    }
    // Position in the list plus one: the second caption is found at index 1 and answers 2. No
    // click, or a button outside the list, answers 0.
    const auto it = std::find(buttons.begin(), buttons.end(), clicked);
    return it == buttons.end() ? 0 : static_cast<int>(it - buttons.begin()) + 1;
}

} // namespace

// ---- Class operations ---------------------------------------------------------

int TAppDialog::ShowMsgDialog(TMsgDlgType DlgType, const QString& Text, const QStringList& Buttons, int DefBtn,
                              QWidget* Caller, bool ViewLog)
{
    if (ApplicationMainForm() == nullptr)
        return ShowPlatformMessage(Text, Buttons, DefBtn, Caller, ViewLog);
    // ShowDialogEx needs a variable to write the state back to; here it only says that there is no
    // check box, and what comes back is dropped.
    TChkState state = dcsHidden;
    return ShowDialogEx(Caller, DlgType, QString(), Text, Buttons, DefBtn, QString(), state, false);
}

int TAppDialog::ShowDialogEx(QWidget* Caller, TMsgDlgType DlgType, const QString& Hdr, const QString& Text,
                             const QStringList& Btns, int DefBtn, const QString& CkText, TChkState& CkState,
                             bool ViewLog, const QString& Details)
{
    QWidget* mainForm = ApplicationMainForm();
    // Reduced to the top-level window, as centring and the comparison with the main form below
    // need a window and not a control inside it. It stays null when there is neither a caller nor
    // a main form; the box is then centred on the screen.
    QWidget* caller = Caller != nullptr ? Caller->window() : mainForm;
    QPointer<TAppDialog> dialog = new TAppDialog(caller);
    const TDeleteIfAlive owner(dialog);
    dialog->FCaller = caller;
    dialog->SetKind(DlgType);
    // Check box, link and buttons must be set up before the run: FormShow reads their state and
    // widths to find the size of the box.
    dialog->SetCheckBox(CkText, CkState);
    dialog->SetViewLog(ViewLog);
    dialog->FHeader = Hdr;
    dialog->FBody = Text;
    dialog->FDetails = Details;
    dialog->CreateButtons(Btns, DefBtn);

    int result = 0;
    {
        // The inner block ends the dimming as soon as the modal run is over, before the state is
        // read and the dialog deleted.
        const TFadeGuard fade(caller != nullptr && caller == mainForm);
        result = ExecModal(*dialog);
    }
    // The caller's window took the dialog down with it. The check box can no longer be read, so
    // CkState keeps the value that was passed in.
    if (dialog.isNull())
        return result;
    CkState = !dialog->CheckBoxVisible()          ? dcsHidden
              : dialog->chkCheckBox->isChecked() ? dcsChecked
                                                 : dcsUnchecked;
    return result;
}

// ---- Creation -----------------------------------------------------------------

TAppDialog::TAppDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    FormCreate();
}

void TAppDialog::FormCreate()
{
    setObjectName(QStringLiteral("AppDialog"));
    // Has the dialog's own surface painted with the background and border that the style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setWindowTitle(GetProductName());

    rectHeader = new QFrame(this);
    rectHeader->setObjectName(QStringLiteral("rectHeader"));
    rectHeader->installEventFilter(this);
    txtCaption = new QLabel(rectHeader);
    txtCaption->setObjectName(QStringLiteral("txtCaption"));
    txtCaption->setTextFormat(Qt::PlainText);
    txtCaption->setText(GetProductName());
    txtCaption->setFont(PixelFont(13, true));
    // Presses on the caption pass through to rectHeader, so the box can also be dragged by its
    // title text.
    txtCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnClose = new QToolButton(rectHeader);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("\u2715"));
    btnClose->setFont(PixelFont(14));
    btnClose->setCursor(Qt::PointingHandCursor);
    // Keeps a click on the cross, or the Tab key, from drawing the focus away from the answer
    // buttons.
    btnClose->setFocusPolicy(Qt::NoFocus);
    auto* glow = new QGraphicsDropShadowEffect(btnClose);
    glow->setObjectName(QStringLiteral("CloseGlowEffect"));
    glow->setOffset(0, 0);
    glow->setBlurRadius(12);
    // Off until eventFilter sees the pointer enter the button, and off again when it leaves.
    glow->setEnabled(false);
    btnClose->setGraphicsEffect(glow);
    btnClose->installEventFilter(this);
    connect(btnClose, &QToolButton::clicked, this, [this] { done(mrClose); });

    rectBody = new QFrame(this);
    rectBody->setObjectName(QStringLiteral("rectBody"));
    ltIcon = new QWidget(rectBody);
    ltIcon->setObjectName(QStringLiteral("ltIcon"));
    imgLogo = new QLabel(ltIcon);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgSign = new QLabel(ltIcon);
    imgSign->setObjectName(QStringLiteral("imgSign"));
    // The text scrolls when it is taller than the screen leaves room for.
    scrMessage = new QScrollArea(rectBody);
    scrMessage->setObjectName(QStringLiteral("scrMessage"));
    scrMessage->setFrameShape(QFrame::NoFrame);
    scrMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // FormShow computes the size of ltMessage itself; a resizable widget would be stretched to the
    // viewport instead.
    scrMessage->setWidgetResizable(false);
    scrMessage->viewport()->setAutoFillBackground(false);
    // Created without a parent: setWidget below hands it over to the scroll area, which then owns
    // it.
    ltMessage = new QWidget;
    ltMessage->setObjectName(QStringLiteral("ltMessage"));
    ltMessage->setAutoFillBackground(false);
    txtHeader = new TMessageLabel(ltMessage);
    txtHeader->setObjectName(QStringLiteral("txtHeader"));
    txtBody = new TMessageLabel(ltMessage);
    txtBody->setObjectName(QStringLiteral("txtBody"));
    for (QLabel* label : {txtHeader, txtBody}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    txtHeader->setFont(PixelFont(15, true));
    txtBody->setFont(PixelFont(13));
    scrMessage->setWidget(ltMessage);
    memDetails = new QPlainTextEdit(rectBody);
    memDetails->setObjectName(QStringLiteral("memDetails"));
    memDetails->setReadOnly(true);
    memDetails->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memDetails->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memDetails->setFont(PixelFont(12));
    memDetails->hide();
    ltCheckbox = new QWidget(rectBody);
    ltCheckbox->setObjectName(QStringLiteral("ltCheckbox"));
    chkCheckBox = new QCheckBox(QStringLiteral("Do not show again"), ltCheckbox);
    chkCheckBox->setObjectName(QStringLiteral("chkCheckBox"));
    chkCheckBox->setFont(PixelFont(13));

    rectButtons = new QFrame(this);
    rectButtons->setObjectName(QStringLiteral("rectButtons"));
    auto* bar = new QHBoxLayout(rectButtons);
    bar->setContentsMargins(kBarMargin, 0, kBarMargin, 0);
    txtViewLog = new QPushButton(rectButtons);
    txtViewLog->setObjectName(QStringLiteral("txtViewLog"));
    txtViewLog->setFlat(true);
    txtViewLog->setCursor(Qt::PointingHandCursor);
    // An auto-default push button in a QDialog becomes the one Enter presses once it has the
    // focus; the link must not take that role from the default answer.
    txtViewLog->setAutoDefault(false);
    txtViewLog->setFont(PixelFont(13));
    txtViewLog->hide();
    connect(txtViewLog, &QPushButton::clicked, this, [this] { ViewLogClick(); });
    bar->addWidget(txtViewLog);
    // The stretch takes up the spare width, which puts the link at the left end and the answer
    // buttons at the right.
    bar->addStretch(1);
    ltButtons = new QWidget(rectButtons);
    ltButtons->setObjectName(QStringLiteral("ltButtons"));
    auto* row = new QHBoxLayout(ltButtons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonSpacing);
    bar->addWidget(ltButtons);

    Guarded("Failed to load the dialog's logo", [&] {
        QPixmap logo;
        TBitmapHelper::LoadFromResource(logo, QStringLiteral("QvlLogo"), QSize(kLogoSize, kLogoSize));
        imgLogo->setPixmap(logo);
    });
    // Comes last because it needs btnClose with its glow effect in place.
    ApplyTheme();
}

void TAppDialog::ApplyTheme()
{
    FDark = UseDarkStyleBook();
    const QString header = FDark ? TAppStyles::TopPanelGradientDark() : TAppStyles::TopPanelGradient();
    // The order matters: where selectors weigh the same, the later rule wins, so the dialog's
    // colours override the style book and the header gradient comes last.
    setStyleSheet(TAppStyles::StyleBook(FDark) + BuildStyleSheet(kDialogStyle, FDark) +
                  QStringLiteral("#rectHeader { background: %1; }\n").arg(header));
    if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(btnClose->graphicsEffect()))
        glow->setColor(QColor(QLatin1String(FDark ? kCloseGlowDark : kCloseGlowLight)));
}

void TAppDialog::SetKind(TMsgDlgType DlgType)
{
    FSignResource = SignResourceOf(DlgType);
    imgSign->setVisible(!FSignResource.isEmpty());
    if (FSignResource.isEmpty())
        return;
    Guarded("Failed to load the dialog's sign", [&] {
        QPixmap sign;
        TBitmapHelper::LoadFromResource(sign, FSignResource, QSize(kSignSize, kSignSize));
        imgSign->setPixmap(sign);
    });
}

void TAppDialog::SetCheckBox(const QString& CkText, TChkState CkState)
{
    ltCheckbox->setVisible(CkState != dcsHidden);
    chkCheckBox->setChecked(CkState == dcsChecked);
    chkCheckBox->setText(Translate(CkText));
}

bool TAppDialog::CheckBoxVisible() const
{
    // Asks for isHidden, not isVisible: isVisible is also false while the dialog itself is not on
    // screen, and this is asked before it is shown and after it has closed.
    return !ltCheckbox->isHidden();
}

void TAppDialog::SetViewLog(bool ViewLog)
{
    txtViewLog->setVisible(ViewLog);
    txtViewLog->setText(Translate(QStringLiteral("View log")));
}

void TAppDialog::ViewLogClick()
{
    OpenCurrentLog();
}

void TAppDialog::CreateButtons(const QStringList& Btns, int DefBtn)
{
    // The cast relies on FormCreate having given ltButtons a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(ltButtons->layout());
    for (int i = 0; i < Btns.size(); ++i) {
        const int number = i + 1;
        auto* button = new QPushButton(ltButtons);
        button->setObjectName(QStringLiteral("btnDialog%1").arg(number));
        button->setFont(PixelFont(13));
        button->setText(Translate(Btns.at(i)));
        button->setAutoDefault(false);
        // Font and caption must be set before this, as the text is measured here. A text 45 pixels
        // wide gives 65 and is raised to 80; one of 100 gives 120. FormShow later adds up these
        // fixed widths.
        button->setFixedSize(std::max(static_cast<int>(GetTextWidth(*button)) + 20, 80), kButtonHeight);
        // The number is captured by value and becomes the result of the modal run, which is how
        // ShowDialogEx comes to return the 1-based position.
        connect(button, &QPushButton::clicked, this, [this, number] { done(number); });
        // The default button is held down, and a held-down button would take
        // Escape for itself.
        button->installEventFilter(this);
        row->addWidget(button);
        FButtons.push_back(button);
        // With a DefBtn outside 1 to the number of captions, FDefBtn stays null and no button is
        // made the default; the other uses of it test for that.
        if (number == DefBtn)
            FDefBtn = button;
    }
    for (QPushButton* button : FButtons)
        connect(button, &QPushButton::pressed, this, [this, button] {
            // Any press ends the default button's held-down look.
            if (FDefBtn != nullptr && FDefBtn != button)
                FDefBtn->setDown(false);
        });
    if (FDefBtn != nullptr) {
        FDefBtn->setDefault(true);
        FDefBtn->setDown(true);
        FDefBtn->setFocus();
    }
}

QPushButton* TAppDialog::Button(int Number) const
{
    if (Number < 1 || Number > ButtonCount())
        return nullptr;
    return FButtons.at(static_cast<size_t>(Number - 1));
}

// ---- Showing ------------------------------------------------------------------

int TAppDialog::MeasureWrapped(const QLabel* Label, int Width) const
{
    // Measures the text as it is shown, so SetShown must have run for the same width first; the
    // whole text could need more lines.
    const QString shown = static_cast<const TMessageLabel*>(Label)->Shown();
    if (shown.isEmpty())
        return 0;
    const QFontMetrics metrics(Label->font());
    // The rectangle's height of 100000 is just a bound no message should reach; the result is the
    // height the wrapped lines really take.
    return metrics.boundingRect(QRect(0, 0, Width, 100000), Qt::TextWordWrap | Qt::AlignLeft, shown).height();
}

QString TAppDialog::ShownBody() const
{
    return static_cast<const TMessageLabel*>(txtBody)->Shown();
}

void TAppDialog::showEvent(QShowEvent* Event)
{
    // Must run before the base class: QDialog places a dialog itself unless it has already been
    // moved, and FormShow both sizes and moves it.
    FormShow();
    QDialog::showEvent(Event);
    if (FDefBtn != nullptr)
        FDefBtn->setFocus();
    // A box may come long after the click that caused it (the desktop's late
    // answer), while the focus is elsewhere: it asks for the keyboard, as its
    // answer is what the application waits for.
    raise();
    activateWindow();
}

QRect TAppDialog::ScreenArea() const
{
    const QScreen* screen = FCaller != nullptr ? FCaller->screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // With no screen to ask, an area of 1048576 pixels a side stands in, so that the limits in
    // FormShow have no effect.
    if (screen == nullptr)
        return QRect(0, 0, 1 << 20, 1 << 20);
    // The available geometry leaves out panels and task bars. A free area of 1920 x 1080 at 0,0
    // becomes 1904 x 1064 at 8,8.
    return screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin, -kScreenMargin, -kScreenMargin);
}

void TAppDialog::FormShow()
{
    const QString header = Translate(FHeader);
    const QString body = Translate(FBody);
    // The whole texts go in first, as SetShown compares the shortened ones with them.
    txtHeader->setText(header);
    txtBody->setText(body);
    txtHeader->setVisible(!FHeader.isEmpty());
    const int checkRow = CheckBoxVisible() ? kCheckRowHeight : 0;
    const QRect area = ScreenArea();

    int width = std::max(kMinWidth, static_cast<int>(GetTextWidth(*chkCheckBox)) + 50);
    // The box and its spacing take more than the fifty of the rule in this
    // style: the row gets room for the whole caption.
    if (CheckBoxVisible()) {
        chkCheckBox->ensurePolished();
        // The 40 matches LayOut, which gives the check box the dialog's width less 20 at each
        // side.
        width = std::max(width, chkCheckBox->sizeHint().width() + 40);
    }
    // Every button must fit on the bar, however long the translated captions.
    int barWidth = 2 * kBarMargin;
    // Two buttons of 80 need 32 + 90 + 90 = 212, so the minimum of 485 stands; six of them need
    // 572 and widen the box.
    for (const QPushButton* button : FButtons)
        barWidth += button->width() + kButtonSpacing;
    if (!txtViewLog->isHidden())
        barWidth += txtViewLog->sizeHint().width() + kButtonSpacing;
    // The screen's width is applied last and so wins over all the wishes above.
    width = std::min(std::max(width, barWidth), area.width());

    // The text takes the whole column unless it has to scroll, and then
    // leaves room for the scroll bar.
    const int frame = kHeaderHeight + kButtonBarHeight;
    const int column = width - kIconColumn - kTextRightMargin;
    // The first pass tries the full column. Only if the box comes out taller than the screen does
    // the second pass repeat the work with the narrower text, since other line breaks and
    // shortened words change the heights.
    for (const bool scrolls : {false, true}) {
        const int textWidth = column - (scrolls ? scrMessage->verticalScrollBar()->sizeHint().width() : 0);
        bool headerElided = false;
        bool bodyElided = false;
        MessageLabel(txtHeader).SetShown(FitLongWords(header, txtHeader->font(), textWidth, &headerElided));
        MessageLabel(txtBody).SetShown(FitLongWords(body, txtBody->font(), textWidth, &bodyElided));
        QString details = FDetails;
        // Details given by the caller take precedence. Otherwise a shortened word brings the whole
        // message into the details area, header and body parted by an empty line; with nothing
        // shortened the area stays hidden.
        if (details.isEmpty() && (headerElided || bodyElided))
            details = header.isEmpty() ? body : header + QStringLiteral("\n\n") + body;
        memDetails->setPlainText(details);
        memDetails->setVisible(!details.isEmpty());
        const int detailsBlock = details.isEmpty() ? 0 : kDetailsHeight + kDetailsGap;

        // The gap belongs to the header's line: a header 18 pixels high takes 24, and the label
        // gets the 18 back below. Without a header both are 0.
        const int headerLine = FHeader.isEmpty() ? 0 : MeasureWrapped(txtHeader, textWidth) + kHeaderGap;
        const int bodyText = MeasureWrapped(txtBody, textWidth);
        const int around = frame + detailsBlock + checkRow + 2 * kBodyMargin;
        // The second value keeps room for the logo. A one-line body of 17 needs 84 + 20 + 17 =
        // 121, but the logo needs 84 + 64 + 20 = 168, so the box is 168 high, or 196 with the
        // check row.
        const int height = std::max(around + headerLine + bodyText, frame + kLogoSize + checkRow + 2 * kBodyMargin);
        // The second pass is always accepted, so LayOut runs exactly once; its height is then
        // capped to the screen and the message scrolls.
        if (height <= area.height() || scrolls) {
            const int shown = std::min(height, area.height());
            txtHeader->setGeometry(0, 0, textWidth, std::max(0, headerLine - kHeaderGap));
            txtBody->setGeometry(0, headerLine, textWidth, bodyText);
            ltMessage->setFixedSize(textWidth, headerLine + bodyText);
            // Only the message gives way when the height is capped. With a text of 900 on an area
            // 700 high and nothing else shown, 700 - 104 = 596 pixels are left for the scroll
            // area.
            LayOut(width, shown, column, std::min(headerLine + bodyText, shown - around), detailsBlock);
            break;
        }
    }

    // Centre on the caller (halves toward zero), else on the screen; never
    // beyond the screen, where its buttons could not be reached.
    QPoint topLeft;
    if (FCaller != nullptr) {
        const QRect caller = FCaller->geometry();
        // height() is already the final height here, because LayOut has fixed the size. A caller
        // narrower than the box gives a negative half: (300 - 485) / 2 is -92, so the box sticks
        // out on both sides.
        topLeft = QPoint(caller.left() + (caller.width() - width) / 2, caller.top() + (caller.height() - height()) / 2);
    } else {
        topLeft = QPoint(area.left() + qRound((area.width() - width) / 2.0),
                         area.top() + qRound((area.height() - height()) / 2.0));
    }
    // QRect::right() is the last pixel inside, hence the + 1: an area from 8 to 1911 lets a box of
    // 485 start at 1427 at most. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow.
    move(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - width)),
         std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
}

void TAppDialog::LayOut(int Width, int Height, int Column, int MessageHeight, int DetailsBlock)
{
    const int checkRow = CheckBoxVisible() ? kCheckRowHeight : 0;
    const int frame = kHeaderHeight + kButtonBarHeight;
    // A fixed size also keeps the user from resizing the box, whose parts are placed by hand for
    // just this size.
    setFixedSize(Width, Height);
    rectHeader->setGeometry(0, 0, Width, kHeaderHeight);
    // The caption ends 48 pixels before the right edge, which leaves 16 free before the 32-pixel
    // close button.
    txtCaption->setGeometry(12, 0, Width - 60, kHeaderHeight);
    btnClose->setGeometry(Width - kHeaderHeight, 0, kHeaderHeight, kHeaderHeight);
    const int bodyHeight = Height - frame;
    rectBody->setGeometry(0, kHeaderHeight, Width, bodyHeight);
    rectButtons->setGeometry(0, Height - kButtonBarHeight, Width, kButtonBarHeight);
    ltIcon->setGeometry(0, 0, kIconColumn, bodyHeight - checkRow);
    imgLogo->setGeometry(20, kBodyMargin, kLogoSize, kLogoSize);
    // Sits on the logo's lower right corner and sticks out by 6 pixels to the right and 4 below:
    // its place is 62,50, its far corner 90,78, against the logo's 84,74.
    imgSign->setGeometry(20 + kLogoSize - kSignSize + 6, kBodyMargin + kLogoSize - kSignSize + 4, kSignSize,
                         kSignSize);
    scrMessage->setGeometry(kIconColumn, kBodyMargin, Column, MessageHeight);
    // DetailsBlock includes the gap above the area: of 104 pixels, 8 are the gap and 96 the text
    // area.
    if (DetailsBlock > 0)
        memDetails->setGeometry(kIconColumn, kBodyMargin + MessageHeight + kDetailsGap, Column,
                                DetailsBlock - kDetailsGap);
    // Measured from the bottom of the body, so the row stays in place whatever the message takes.
    // In the smallest box with a check row the body is 112 high and the row starts at 74, right
    // under the logo.
    ltCheckbox->setGeometry(20, bodyHeight - kBodyMargin - checkRow, Width - 40, checkRow);
    chkCheckBox->setGeometry(0, 0, Width - 40, checkRow);
}

void TAppDialog::reject()
{
    // QDialog sends both Escape and the closing of the window here. The base version would end
    // with 0, which callers could not tell from "no answer"; mrClose makes these the same as the
    // cross.
    done(mrClose);
}

bool TAppDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    // Caught before the watched control sees the key. Escape pressed together with a modifier is
    // left to the normal handling.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape
        && static_cast<QKeyEvent*>(Event)->modifiers() == Qt::NoModifier) {
        reject();
        return true;
    }
    if (Watched == btnClose) {
        if (Event->type() == QEvent::Enter || Event->type() == QEvent::Leave)
            if (QGraphicsEffect* glow = btnClose->graphicsEffect())
                glow->setEnabled(Event->type() == QEvent::Enter);
    } else if (Watched == rectHeader) {
        // The header bar moves the frameless dialog.
        const QEvent::Type type = Event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(Event);
            const QPoint global = mouse->globalPosition().toPoint();
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                FDragging = true;
                // Remembers where in the window it was gripped. Pressed at 500,300 with the window
                // at 400,290, the offset is 100,10; a move to 520,310 then puts the window at
                // 420,300, and the grip stays under the pointer.
                FDragOffset = global - frameGeometry().topLeft();
            } else if (type == QEvent::MouseMove && FDragging) {
                move(global - FDragOffset);
            } else if (type == QEvent::MouseButtonRelease) {
                FDragging = false;
            }
        }
    }
    // Apart from the plain Escape above, watched events are only looked at and passed on, so the
    // controls still react as usual.
    return QDialog::eventFilter(Watched, Event);
}
