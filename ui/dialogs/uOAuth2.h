#pragma once

// The sign-in dialog of the cloud services: it opens the service's
// authorization page in the browser and takes the code the page shows.

#include "Common.SystemTools.h"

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
    // Continue was pressed; empty otherwise. Main thread.
    static QString RequestAuthCode(const QString& URL, const QString& ServiceName,
                                   const TDocumentLauncher& Launcher = LaunchWithSystemOpener);

    explicit TOAuth2(QWidget* AParent = nullptr);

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
};

// Makes the dialog the sign-in of every cloud client (start-up).
void InstallCloudSignInDialog();
