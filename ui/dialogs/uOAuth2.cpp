/*
 * Asks the user for the authorization code of a cloud service and, if given an exchange callback,
 * runs it while the dialog is still up. RequestAuthCode opens the browser, fills in the texts and
 * runs the dialog modally. Its closing goes through done, which lets a plain result pass, turns
 * the first Continue into a call of Exchange, and during that call only notes a cancel. Exchange
 * runs inside the done call that started it and closes the dialog itself through QDialog::done.
 * FExchange, FExchanging and FCancelled carry the state between the two.
 */
#include "uOAuth2.h"

#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uControlUtils.h"
#include "uOAuth2.Authenticator.h"
#include "uRESTClient.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kWidth = 574;
constexpr int kHeight = 260;

// Drops the alpha byte and pads to six hex digits, as a style sheet expects: 0xFF404040 becomes
// #404040, and 0xFF00000A would become #00000a rather than #a.
QString Argb(unsigned AColour)
{
    return QStringLiteral("#%1").arg(AColour & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// Dims the main window while the dialog is up; the message goes through the
// main thread as every fade does.
struct TFade
{
    // Tying the two messages to construction and destruction pairs them however the scope is left,
    // by an early return or a throw too.
    explicit TFade(const void* ASender) : Sender(ASender) { Send(true); }
    ~TFade() { Send(false); }
    void Send(bool AValue) const
    {
        Synchronize([&] { TMessageManager::DefaultManager().Send<TFadeNotify>(Sender, AValue); });
    }
    const void* Sender;
};

} // namespace

TOAuth2::TOAuth2(QWidget* AParent) : QDialog(AParent)
{
    FormCreate();
}

void TOAuth2::FormCreate()
{
    setObjectName(QStringLiteral("TOAuth2"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    rectHeader = new QFrame(this);
    rectHeader->setObjectName(QStringLiteral("rectHeader"));
    rectHeader->setFixedHeight(34);
    rectHeader->setStyleSheet(QStringLiteral(
        "#rectHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b7dd8, stop:1 #1f5bb0); }"));
    auto* header = new QHBoxLayout(rectHeader);
    header->setContentsMargins(12, 0, 8, 0);
    txtCaption = new QLabel(QStringLiteral("Korvane"), rectHeader);
    txtCaption->setObjectName(QStringLiteral("txtCaption"));
    txtCaption->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    header->addWidget(txtCaption);
    header->addStretch();
    // The window has no title bar of its own: its cross closes it as Cancel does.
    btnClose = new QPushButton(QStringLiteral("X"), rectHeader);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFlat(true);
    btnClose->setCursor(Qt::PointingHandCursor);
    btnClose->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; font-weight: bold; padding: 4px 8px; }"
                                           "QPushButton:hover { color: #ffffa0; }"));
    header->addWidget(btnClose);
    column->addWidget(rectHeader);

    rectBody = new QFrame(this);
    rectBody->setObjectName(QStringLiteral("rectBody"));
    auto* body = new QHBoxLayout(rectBody);
    body->setContentsMargins(16, 12, 16, 12);
    auto* icons = new QVBoxLayout;
    imgLogo = new QLabel(rectBody);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgSign = new QLabel(rectBody);
    imgSign->setObjectName(QStringLiteral("imgSign"));
    QPixmap logo;
    TBitmapHelper::LoadFromResource(logo, QStringLiteral("QvlLogo"), QSize(64, 64));
    imgLogo->setPixmap(logo);
    QPixmap lock;
    // Without the resource the pixmap stays null and the label is simply blank.
    if (TBitmapHelper::HasResource(QStringLiteral("iconLock")))
        TBitmapHelper::LoadFromResource(lock, QStringLiteral("iconLock"), QSize(32, 32));
    imgSign->setPixmap(lock);
    icons->addWidget(imgLogo);
    icons->addWidget(imgSign, 0, Qt::AlignHCenter);
    icons->addStretch();
    body->addLayout(icons);
    auto* message = new QVBoxLayout;
    txtHeader = new QLabel(rectBody);
    txtHeader->setObjectName(QStringLiteral("txtHeader"));
    // Plain text keeps a service name or translation containing markup characters from being read
    // as rich text.
    txtHeader->setTextFormat(Qt::PlainText);
    QFont headingFont = txtHeader->font();
    // Scales from the label's own font, so the heading follows the system setting: 10 points
    // become 13.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setBold(true);
    txtHeader->setFont(headingFont);
    txtBody = new QLabel(rectBody);
    txtBody->setObjectName(QStringLiteral("txtBody"));
    txtBody->setTextFormat(Qt::PlainText);
    txtBody->setWordWrap(true);
    mAuthCode = new QPlainTextEdit(rectBody);
    mAuthCode->setObjectName(QStringLiteral("mAuthCode"));
    mAuthCode->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    message->addWidget(txtHeader);
    message->addWidget(txtBody);
    // The input box takes the height that the two labels leave over in the fixed-size window.
    message->addWidget(mAuthCode, 1);
    body->addLayout(message, 1);
    column->addWidget(rectBody, 1);

    rectButtons = new QFrame(this);
    rectButtons->setObjectName(QStringLiteral("rectButtons"));
    auto* buttons = new QVBoxLayout(rectButtons);
    buttons->setContentsMargins(12, 6, 12, 8);
    const TContinueCancel pair = AddContinueCancelButtons(this, buttons);
    btnContinue = pair.Continue;
    btnCancel = pair.Cancel;
    column->addWidget(rectButtons);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // Has to come last, as it dereferences the frames and labels created above.
    ApplyTheme(UseDarkStyleBook());
}

void TOAuth2::ApplyTheme(bool ADark)
{
    setStyleSheet(TAppStyles::StyleBook(ADark));
    const QString bodyFill = Argb(ADark ? 0xFF404040u : 0xFFFFFFFFu);
    const QString bodyStroke = Argb(ADark ? 0xFF202020u : 0xFFC0C0C0u);
    const QString buttonsFill = Argb(ADark ? 0xFF202020u : 0xFFE0E0E0u);
    const QString buttonsStroke = Argb(ADark ? 0xFF202020u : 0xFFC0C0C0u);
    // The #rectBody selector confines fill and border to the frame itself; a bare rule would be
    // inherited by the labels and the input box inside it.
    rectBody->setStyleSheet(QStringLiteral("#rectBody { background: %1; border: 1px solid %2; }").arg(bodyFill, bodyStroke));
    rectButtons->setStyleSheet(
        QStringLiteral("#rectButtons { background: %1; border: 1px solid %2; }").arg(buttonsFill, buttonsStroke));
    txtHeader->setStyleSheet(QStringLiteral("color: %1;").arg(Argb(ADark ? 0xFFFFFFFFu : 0xFF505050u)));
    txtBody->setStyleSheet(QStringLiteral("color: %1;").arg(Argb(ADark ? 0xFFD0D0D0u : 0xFF505050u)));
}

void TOAuth2::SetTexts(const QString& AServiceName)
{
    // The name goes in after translation, so the lookup key stays the same for each service and a
    // translation may place %s where its grammar wants it.
    txtHeader->setText(Translate(QStringLiteral("Sign in to %s")).replace(QLatin1String("%s"), AServiceName));
    txtBody->setText(
        Translate(QStringLiteral("1. Log into %s in your browser (we have already opened it for you)"))
            .replace(QLatin1String("%s"), AServiceName)
        + u'\n' + Translate(QStringLiteral("2. Paste the authorization code from your browser in the input box below"))
        + u'\n' + Translate(QStringLiteral("3. Click Continue to proceed")));
}

void TOAuth2::done(int AResult)
{
    // While the code is exchanged every way out is a cancel, which ends the
    // exchange first; the dialog closes when it has.
    if (FExchanging) {
        // Once set, the flag stays set: a Continue that arrives after a Cancel can't take the
        // cancel back.
        FCancelled = FCancelled || AResult != mrContinue;
        return;
    }
    // Holds for the first Continue only, because Exchange empties FExchange. Without a callback,
    // Continue closes the dialog straight away.
    if (AResult == mrContinue && FExchange) {
        Exchange();
        return;
    }
    QDialog::done(AResult);
}

void TOAuth2::Exchange()
{
    // Moving the callback out leaves FExchange empty, so it can't be started twice, and the local
    // keeps it alive for the whole call.
    const TAuthCodeExchange exchange = std::exchange(FExchange, {});
    QString code = mAuthCode->toPlainText();
    // A pasted line often ends in a line break: "abc\n" becomes "abc". Spaces and breaks inside
    // the text are kept.
    while (code.endsWith(u'\n') || code.endsWith(u'\r'))
        code.chop(1);
    // Must be set before the callback runs: window input handled during the call ends up in done,
    // which would otherwise close the dialog under the running exchange.
    FExchanging = true;
    btnContinue->setEnabled(false);
    mAuthCode->setReadOnly(true);
    setCursor(Qt::BusyCursor);
    try {
        // The window answers meanwhile: nothing here can start a second
        // request, and Cancel must reach this one.
        const TRESTServeUserInput serveInput;
        // The second argument is a query, not a value: the exchange has to call it again while it
        // waits to notice a cancel made in the meantime.
        exchange(code, [this] { return FCancelled; });
    } catch (...) {
        // The exchange logs its own failures; none may leave a slot.
    }
    FExchanging = false;
    unsetCursor();
    // Calls the base class, since the override is for the user's ways out. The result says only
    // whether the user cancelled, not whether the exchange succeeded; a cancel noted just before
    // the exchange finished still counts.
    QDialog::done(FCancelled ? mrCancel : mrContinue);
}

QString TOAuth2::RequestAuthCode(const QString& URL, const QString& ServiceName, const TDocumentLauncher& Launcher,
                                 const TAuthCodeExchange& Exchange)
{
    TOAuth2 dialog(ApplicationMainForm());
    // Has to be set before the dialog runs, as done decides by it what Continue means.
    dialog.FExchange = Exchange;
    // Opened before the dialog shows, because the first instruction tells the user that the page
    // is already open.
    OpenDocument(AuthorizationAddressForBrowser(URL), Launcher);
    dialog.SetTexts(ServiceName);
    CentreOnMainForm(&dialog);
    // Declared after the dialog, so it is destroyed first and its closing message still carries
    // the address of a living sender.
    TFade fade(&dialog);
    if (ExecModal(dialog) != mrContinue)
        return {};
    // The dialog is closed but still exists here, so its text can be read. The trimming matches
    // Exchange, so the caller gets the same code that the callback got. An empty answer can mean a
    // cancel or a Continue with nothing pasted.
    QString code = dialog.mAuthCode->toPlainText();
    while (code.endsWith(u'\n') || code.endsWith(u'\r'))
        code.chop(1);
    return code;
}

void InstallCloudSignInDialog()
{
    // Adapts the argument order: the requester passes the exchange third, where RequestAuthCode
    // takes the launcher.
    SetAuthCodeRequester([](const QString& AUrl, const QString& AServiceName, const TAuthCodeExchange& AExchange) {
        return TOAuth2::RequestAuthCode(AUrl, AServiceName, LaunchWithSystemOpener, AExchange);
    });
}
