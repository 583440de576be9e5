#pragma once

// The sign-in dialog of the cloud services: it opens the service's
// authorization page in the browser, takes the code the page shows and stays
// up while the code is exchanged, so that Cancel ends an exchange that waits.

#include "Common.SystemTools.h"
#include "uOAuth2.Authenticator.h"

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TOAuth2 final : public QDialog
{
    Q_OBJECT

public:
    // Opens URL in the browser (by Launcher) and answers the text pasted when
    // Continue was pressed; empty otherwise. With Exchange, Continue hands the
    // text to it while the dialog stays up and answers the window's input:
    // Cancel ends the exchange, and the answer is empty then. Main thread.
    static QString RequestAuthCode(const QString& URL, const QString& ServiceName,
                                   const TDocumentLauncher& Launcher = LaunchWithSystemOpener,
                                   const TAuthCodeExchange& Exchange = {});

    explicit TOAuth2(QWidget* AParent = nullptr);
    // Whether the pasted code is being exchanged.
    bool Exchanging() const { return FExchanging; }

    void done(int AResult) override;

    QFrame* rectHeader = nullptr;
    QLabel* txtCaption = nullptr;
    QPushButton* btnClose = nullptr;
    QFrame* rectBody = nullptr;
    QLabel* imgLogo = nullptr;
    QLabel* imgSign = nullptr;
    QLabel* txtHeader = nullptr;
    QLabel* txtBody = nullptr;
    QPlainTextEdit* mAuthCode = nullptr;
    QFrame* rectButtons = nullptr;
    QPushButton* btnContinue = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void FormCreate();
    void ApplyTheme(bool ADark);
    void SetTexts(const QString& AServiceName);
    // Continue with an exchange: the code goes to it, the dialog waiting.
    void Exchange();

    TAuthCodeExchange FExchange;
    bool FExchanging = false;
    bool FCancelled = false;
};

// Makes the dialog the sign-in of every cloud client (start-up).
void InstallCloudSignInDialog();
