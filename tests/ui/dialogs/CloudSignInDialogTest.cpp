// The cloud sign-in dialog: what it opens, what it shows, what it answers,
// and that the start-up makes it the sign-in of the cloud clients.

#include "../../scanners/cloud/FakeCloudServer.h"

#include "Common.CredentialStore.h"
#include "Common.Messaging.h"
#include "Common.Settings.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "aAppStyles.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uCloudSettings.h"
#include "uDesktopServices.h"
#include "uOAuth2.Authenticator.h"
#include "uOAuth2.h"
#include "uRESTClient.h"
#include "uScanner.Cloud.DropBox.API.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

// What one run of the dialog left behind: the returned code, the address handed to the opener, the
// two texts and the fade messages in order of arrival.
struct TDialogRun
{
    QString Result;
    QString Opened;
    QString Header;
    QString Body;
    std::vector<bool> Fades;
};

// Runs RequestAuthCode to its end and returns what was seen. The texts are read before AUser acts,
// because its actions may close the dialog.
TDialogRun RunDialog(const QString& AUrl, const std::function<void(TOAuth2&)>& AUser)
{
    TDialogRun run;
    const auto id = TMessageManager::DefaultManager().SubscribeToMessage<TFadeNotify>(
        [&](const void*, const TFadeNotify& AMsg) { run.Fades.push_back(AMsg.Value()); });
    TScopedModalAnswerer answer(AnswerAs<TOAuth2>([&](TOAuth2& dialog) {
        run.Header = dialog.txtHeader->text();
        run.Body = dialog.txtBody->text();
        AUser(dialog);
    }));
    // This opener records the address and reports success, so no browser starts.
    run.Result = TOAuth2::RequestAuthCode(AUrl, QStringLiteral("Dropbox"), [&](const QString& AArgument) {
        run.Opened = AArgument;
        return true;
    });
    // The handler writes into run by reference, so it must be unsubscribed before the function
    // returns.
    TMessageManager::DefaultManager().Unsubscribe(id);
    return run;
}

} // namespace

TEST(CloudSignInDialog, ContinueAnswersThePastedCodeWithoutAFinalLineBreak)
{
    const TDialogRun run = RunDialog(QStringLiteral("https://x/oauth2/authorize?response_type=code&redirect_uri=https%3A%2F%2Fv"),
                               [](TOAuth2& ADialog) {
                                   // Just the last line break may go: "first\nsecond\n" becomes
                                   // "first\nsecond", with the inner break kept.
                                   ADialog.mAuthCode->setPlainText(QStringLiteral("first\nsecond\n"));
                                   ADialog.btnContinue->click();
                               });
    EXPECT_EQ(run.Result, "first\nsecond");
    // The two extra parameters are inserted directly after response_type=code, ahead of
    // redirect_uri, whose percent encoding must stay untouched.
    EXPECT_EQ(run.Opened, "https://x/oauth2/authorize?response_type=code&prompt=consent&access_type=offline"
                          "&redirect_uri=https%3A%2F%2Fv");
    EXPECT_EQ(run.Header, "Sign in to Dropbox");
    EXPECT_EQ(run.Body, "1. Log into Dropbox in your browser (we have already opened it for you)\n"
                        "2. Paste the authorization code from your browser in the input box below\n"
                        "3. Click Continue to proceed");
    // One fade on for the opening, one off for the closing, in that order.
    EXPECT_EQ(run.Fades, (std::vector<bool>{true, false}));
}

TEST(CloudSignInDialog, CancelAndTheCrossAnswerNothing)
{
    // A code is entered each time, so an empty result proves that the text is dropped and not
    // merely absent. The third entry presses no button at all.
    const std::function<void(TOAuth2&)> closes[] = {
        [](TOAuth2& ADialog) { ADialog.mAuthCode->setPlainText("code"); ADialog.btnCancel->click(); },
        [](TOAuth2& ADialog) { ADialog.mAuthCode->setPlainText("code"); ADialog.btnClose->click(); },
        [](TOAuth2& ADialog) { ADialog.mAuthCode->setPlainText("code"); },
    };
    for (const auto& close : closes) {
        const TDialogRun run = RunDialog(QStringLiteral("https://x/a?response_type=code&token_access_type=offline"), close);
        EXPECT_TRUE(run.Result.isEmpty());
        // This address already carries token_access_type=offline and must reach the opener
        // unchanged, without the parameters added in the first test.
        EXPECT_EQ(run.Opened, "https://x/a?response_type=code&token_access_type=offline");
    }
}

TEST(CloudSignInDialog, ItsColoursFollowTheTheme)
{
    for (const bool dark : {false, true}) {
        // The theme is set before the dialog is built, so the constructor already sees it.
        AppSettings().SetAppTheme(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        TOAuth2 dialog;
        EXPECT_EQ(dialog.size(), QSize(574, 260));
        EXPECT_TRUE(dialog.rectBody->styleSheet().contains(dark ? "#404040" : "#ffffff")) << dark;
        EXPECT_TRUE(dialog.txtHeader->styleSheet().contains(dark ? "#ffffff" : "#505050")) << dark;
        EXPECT_TRUE(dialog.btnContinue->isDefault());
    }
}

TEST(CloudSignInDialog, TheStartUpMakesItTheSignInOfTheCloudClients)
{
    // Passing an empty requester clears the installed one and returns it for restoring. The check
    // below can then succeed only through InstallDesktopServices().
    const TAuthCodeRequester previous = SetAuthCodeRequester({});
    InstallDesktopServices();
    EXPECT_TRUE(HasAuthCodeRequester());
    bool shown = false;
    {
        TScopedModalAnswerer answer([&](QDialog& d) {
            shown = ExpectDialog<TOAuth2>(d) != nullptr;
            d.reject();
        });
        // The installed dialog would start the browser: the answerer sees
        // the dialog first, and an address the opener refuses starts nothing.
        EXPECT_TRUE(RequestAuthCode(QStringLiteral("notascheme:x"), QStringLiteral("Dropbox"), {}).isEmpty());
    }
    EXPECT_TRUE(shown);
    SetAuthCodeRequester(previous);
}

TEST(CloudSignInDialog, WithoutAnApplicationKeyTheStartUpsMessageSaysWhatIsMissing)
{
    const TAuthCodeRequester previousRequester = SetAuthCodeRequester({});
    // Keeps the test away from the user's stored credentials, and starts without a token from an
    // earlier sign-in.
    const auto previousStore = SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    InstallDesktopServices();
    AppSettings().DeleteKey(QStringLiteral("Dropbox.Settings"), QStringLiteral("ClientId"));
    // Nothing listens there: no request may be sent before the key is set.
    TDropBoxAPI api(TDropboxHosts::OnOneBase(QStringLiteral("http://127.0.0.1:1")));
    QString shown;
    {
        // Only the message: a sign-in dialog here fails the test, named.
        TScopedModalAnswerer answer([&](QDialog& d) {
            // The message may come as the application's own dialog or as a plain QMessageBox; the
            // text is taken from either.
            if (auto* message = dynamic_cast<TAppDialog*>(&d))
                shown = message->HeaderLabel()->text() + u'\n' + message->BodyLabel()->text();
            else if (auto* box = dynamic_cast<QMessageBox*>(&d))
                shown = box->text();
            else
                ExpectDialog<TAppDialog>(d);
            d.reject();
        });
        EXPECT_FALSE(api.GetMetadata(QStringLiteral("Dropbox/Photos")).Valid);
    }
    SetCredentialStore(previousStore);
    SetAuthCodeRequester(previousRequester);
    EXPECT_TRUE(shown.contains(QLatin1String("set ClientId in the [Dropbox.Settings] section"))) << shown.toStdString();
}

TEST(CloudSignInDialog, TheCodeIsExchangedWhileItShowsAndItsCancelEndsTheExchange)
{
    // A token endpoint that takes the code and never answers.
    cloud_test::TFakeCloudServer silent([](const cloud_test::TFakeRequest&) {
        cloud_test::TFakeAnswer answer;
        // The request is recorded but gets no reply, which holds the exchange open until Cancel
        // ends it.
        answer.Silent = true;
        return answer;
    });
    const QString settingsFile = DefaultSettingsFilePath();
    // The settings file is shared, so its bytes are kept for restoring. A missing file is
    // remembered as an empty array, which makes the restore remove the file again.
    const QByteArray settingsBefore = QFile::exists(settingsFile) ? korvane::test::ReadFile(settingsFile) : QByteArray();
    korvane::test::WriteFile(settingsFile, "\xEF\xBB\xBF[Dropbox.Settings]\nClientId=appkey\n");
    InstallCloudSettings(CloudSettingsOf(AppSettings()));  // as the start-up does
    const TAuthCodeRequester previousRequester = SetAuthCodeRequester({});
    const auto previousStore = SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    InstallDesktopServices();
    TDropBoxAPI api(TDropboxHosts::OnOneBase(silent.Base()));

    // Filled in by the timer while the dialog is up, and checked after everything has been
    // restored.
    struct TSeen
    {
        bool Shown = false;
        bool Exchanging = false;
        bool ServesInput = false;
        bool CancelEnabled = false;
    } seen;
    {
        // Any other dialog (a warning that the browser could not be opened)
        // fails the test, named.
        TScopedModalAnswerer answer(AnswerAs<TOAuth2>([&](TOAuth2& d) {
            // Turns null if the dialog is destroyed, which the timer's callback checks before each
            // use.
            QPointer<TOAuth2> dialog = &d;
            dialog->mAuthCode->setPlainText(QStringLiteral("the-code"));
            // The user gives up once the service has the code and keeps the
            // exchange waiting.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // An empty list means the code has not reached the server yet, and cancelling now
                // would not test a running exchange.
                if (silent.Requests().empty())
                    return;
                // Stopped before Cancel is clicked, so that events handled during the click cannot
                // run this callback again.
                poll.stop();
                seen.Shown = dialog && dialog->isVisible();
                seen.Exchanging = dialog && dialog->Exchanging();
                seen.ServesInput = TRESTServeUserInput::Active();
                seen.CancelEnabled = dialog && dialog->btnCancel->isEnabled();
                if (dialog)
                    dialog->btnCancel->click();
            });
            // Started before the click, since the exchange runs inside it and the timer fires from
            // the events handled meanwhile. The timer is local to this callback and would be gone
            // once the callback returned.
            poll.start(20);
            dialog->btnContinue->click();
        }));
        EXPECT_FALSE(api.GetMetadata(QStringLiteral("Dropbox/Photos")).Valid);
    }
    // Everything is restored before the checks, because a failing ASSERT leaves the test at once
    // and would skip the clean-up.
    SetCredentialStore(previousStore);
    SetAuthCodeRequester(previousRequester);
    if (settingsBefore.isEmpty())
        QFile::remove(settingsFile);
    else
        korvane::test::WriteFile(settingsFile, settingsBefore);

    // The dialog was up, answering, while the code was exchanged, and its
    // Cancel ended the exchange: no token, and no other request.
    EXPECT_TRUE(seen.Shown);
    EXPECT_TRUE(seen.Exchanging);
    EXPECT_TRUE(seen.ServesInput);
    EXPECT_TRUE(seen.CancelEnabled);
    // The size is asserted because the checks below index the first request. Exactly one also
    // shows that nothing was retried or sent after the cancel.
    ASSERT_EQ(silent.Requests().size(), 1u);
    EXPECT_EQ(silent.Requests()[0].Path, "/oauth2/token");
    EXPECT_EQ(silent.Requests()[0].Form("code"), "the-code");
    EXPECT_TRUE(api.SignIn().Authenticator()->AccessToken().isEmpty());
}
