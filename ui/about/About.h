#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TLinkLabel;

// The About box: product name, version, release date and copyright, and a
// link that copies the product information to the clipboard. The product
// name in the version line opens the README installed with the program (a
// plain name where there is none).
class TfmAbout final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* AParent = nullptr);

    // Creates the box, dims the main window while it is up, answers the
    // modal result.
    static int ShowForm();

    // "Product: <name>\nBuild: <version>\n<operating system>\n".
    static QString ProductInformation();

    // The version line after the product name: " | Version: 1.2.3 (date)".
    QLabel* txtVersion = nullptr;
    TLinkLabel* txtProductName = nullptr;
    QLabel* txtCopyright = nullptr;
    TLinkLabel* lCopyToClipboard = nullptr;
    QLabel* cplClip = nullptr;
    QTimer* ClipTimer = nullptr;
    QPushButton* btnOK = nullptr;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void FillTexts();
    void lCopyToClipboardClick();
    void ShowClipCallout();
    void txtProductNameClick();
};
