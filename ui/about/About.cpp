/*
 * Builds a frameless modal box in code and runs it from the stack. ShowForm constructs the box,
 * fills in the title and version line, centres it and waits for the result. The constructor makes
 * the labels, the timer and their connections, so that clicks lead to the private handlers.
 * Copying puts plain text on the clipboard and shows a floating notice, which a single-shot timer
 * hides again.
 */
#include "About.h"

#include "Common.AppRuntime.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "uAppForms.h"
#include "uAppRuntime.h"
#include "uLinkLabel.h"
#include "uProductInfo.h"
#include "uWindowFade.h"

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int AboutWidth = 427;
constexpr int AboutHeight = 400;
constexpr int ClipCalloutMs = 2000;

QString TextColour(bool ADark)
{
    return ADark ? QStringLiteral("#9A9A96") : QStringLiteral("#575757");
}

} // namespace

// The version label and the window title stay empty here; FillTexts sets them. The child widgets
// and the timer belong to the dialog through Qt's parent link and go with it.
TfmAbout::TfmAbout(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    const bool dark = PrepareFramelessDialog(this, "fmAbout", QSize(AboutWidth, AboutHeight));
    const QString colour = TextColour(dark);
    setStyleSheet(TAppStyles::StyleBook(dark)
                  + QStringLiteral("QDialog#fmAbout { background: %1; border: 2px solid #00CAF5; }"
                                   "QFrame#rcTop { background: #00CAF5; }"
                                   "QLabel#txtVersion, QLabel#txtCopyright, QLabel#txtProductName { color: %2; }"
                                   "QLabel#lCopyToClipboard { color: #0476CE; }"
                                   "QLabel#cplClip { background: #FFFFE1; color: #000000; border: 1px solid #A0A0A0;"
                                   " padding: 4px; }")
                        .arg(dark ? QStringLiteral("#222222") : QStringLiteral("#EEEEEE"), colour));

    auto* column = new QVBoxLayout(this);
    // The side and top margins of 2 keep the widgets off the 2 pixel border drawn by the style
    // sheet.
    column->setContentsMargins(2, 2, 2, 16);
    column->setSpacing(10);
    auto* rcTop = new QFrame(this);
    rcTop->setObjectName(QStringLiteral("rcTop"));
    rcTop->setFixedHeight(6);
    column->addWidget(rcTop);
    auto* imgMain = new QLabel(this);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->setAlignment(Qt::AlignCenter);
    // The picture is asked for at 427 - 4 = 423 pixels, the width left between the two side
    // margins.
    imgMain->setPixmap(CarriedImage(QStringLiteral("AboutHeader"), QSize(AboutWidth - 4, 170)));
    column->addWidget(imgMain);

    auto* versionRow = new QHBoxLayout;
    // With no spacing and a stretch at either end, the two labels read as one centred line; the "
    // | " between them is part of the version text.
    versionRow->setSpacing(0);
    versionRow->addStretch(1);
    txtProductName = new TLinkLabel(GetProductName(), this);
    txtProductName->setObjectName(QStringLiteral("txtProductName"));
    txtProductName->SetAlwaysUnderlined(true);
    // The product has no web site: the name opens its README, when installed.
    txtProductName->SetLinkEnabled(!GetHelpDocument().isEmpty());
    connect(txtProductName, &TLinkLabel::clicked, this, [this] { txtProductNameClick(); });
    txtVersion = new QLabel(this);
    txtVersion->setObjectName(QStringLiteral("txtVersion"));
    txtVersion->setTextFormat(Qt::PlainText);
    versionRow->addWidget(txtProductName);
    versionRow->addWidget(txtVersion);
    versionRow->addStretch(1);
    column->addLayout(versionRow);

    txtCopyright = new QLabel(this);
    txtCopyright->setObjectName(QStringLiteral("txtCopyright"));
    txtCopyright->setTextFormat(Qt::PlainText);
    txtCopyright->setAlignment(Qt::AlignCenter);
    txtCopyright->setWordWrap(true);
    txtCopyright->setText(QStringLiteral("\u00A9 %1 The %2 developers. All rights reserved.")
                              .arg(QDate::currentDate().year())
                              .arg(GetProductName()));
    column->addWidget(txtCopyright);

    lCopyToClipboard = new TLinkLabel(Translate(QStringLiteral("Copy product information to the clipboard")), this);
    lCopyToClipboard->setObjectName(QStringLiteral("lCopyToClipboard"));
    lCopyToClipboard->setAlignment(Qt::AlignCenter);
    connect(lCopyToClipboard, &TLinkLabel::clicked, this, [this] { lCopyToClipboardClick(); });
    column->addWidget(lCopyToClipboard, 0, Qt::AlignHCenter);

    cplClip = new QLabel(
        Translate(QStringLiteral("The product information has been successfully copied to the clipboard.")), this);
    cplClip->setObjectName(QStringLiteral("cplClip"));
    cplClip->setTextFormat(Qt::PlainText);
    cplClip->setWordWrap(true);
    cplClip->setAlignment(Qt::AlignCenter);
    // Half the link text's width plus 20; the notice wraps inside it. It
    // floats over the box below the link, so the fixed-size box never
    // squeezes it.
    cplClip->setFixedWidth(lCopyToClipboard->fontMetrics().horizontalAdvance(lCopyToClipboard->text()) / 2 + 20);
    // The notice is in no layout: it stays hidden until ShowClipCallout gives it a height and a
    // place.
    cplClip->hide();
    column->addStretch(1);

    btnOK = new QPushButton(Translate(QStringLiteral("OK")), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setMinimumWidth(110);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    column->addWidget(btnOK, 0, Qt::AlignHCenter);

    ClipTimer = new QTimer(this);
    ClipTimer->setObjectName(QStringLiteral("ClipTimer"));
    ClipTimer->setInterval(ClipCalloutMs);
    // Starting a running timer begins its interval anew: a second click 1500 ms after the first
    // keeps the notice up until 3500 ms.
    ClipTimer->setSingleShot(true);
    connect(ClipTimer, &QTimer::timeout, this, [this] { cplClip->hide(); });
}

// Locals are destroyed in reverse order, so the box is gone before the fade ends.
int TfmAbout::ShowForm()
{
    const TWindowFade fade;
    TfmAbout form;
    form.FillTexts();
    CentreOnMainForm(&form);
    return ExecModal(form);
}

QString TfmAbout::ProductInformation()
{
    // The labels are fixed English, unlike the texts in the box, so the copied block has the same
    // layout in every interface language.
    return QStringLiteral("Product: ") + GetProductName() + QLatin1Char('\n') + QStringLiteral("Build: ")
        + GetAppVersion() + QLatin1Char('\n') + GetOSVersionText() + QLatin1Char('\n');
}

void TfmAbout::FillTexts()
{
    setWindowTitle(Translate(QStringLiteral("About")));
    // The word for the version is translated, and the release date follows the default locale's
    // short format.
    txtVersion->setText(QStringLiteral(" | ") + Translate(QStringLiteral("Version")) + QStringLiteral(": ")
                        + GetAppVersion() + QStringLiteral(" (")
                        + QLocale().toString(GetReleaseDate().date(), QLocale::ShortFormat) + QStringLiteral(")"));
}

void TfmAbout::lCopyToClipboardClick()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(ProductInformation());
    ShowClipCallout();
    ClipTimer->start();
}

// The notice is measured and placed anew on each click, since its position depends on where the
// layout has put the link.
void TfmAbout::ShowClipCallout()
{
    // As tall as its lines need at its width, below the link, inside the box.
    cplClip->ensurePolished();
    const int width = cplClip->width();
    // A word-wrapped label's height depends on its width. The label is polished first so that the
    // padding and font from the style sheet count in the result.
    cplClip->setFixedHeight(cplClip->heightForWidth(width));
    const QRect link = lCopyToClipboard->geometry();
    // Centres the notice under the link within the box: with the link's centre at 213 and a notice
    // 150 wide, x is 213 - 75 = 138, below the limit of 427 - 150 = 277. The inner max keeps the
    // upper limit from dropping below 0, which std::clamp does not allow.
    const int x = std::clamp(link.center().x() - width / 2, 0, std::max(0, this->width() - width));
    // In a box 400 high with a notice of 60 the limit is 340: a link ending at 300 gives 306, one
    // ending at 350 would give 356 and is held at 340.
    const int y = std::clamp(link.bottom() + 6, 0, std::max(0, height() - cplClip->height()));
    cplClip->move(x, y);
    // The OK button was created later and would otherwise be drawn over the notice.
    cplClip->raise();
    cplClip->show();
}

void TfmAbout::txtProductNameClick()
{
    OpenFile(GetHelpDocument());
}

void TfmAbout::keyPressEvent(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Escape) {
        Event->accept();
        done(mrCancel);
        return;
    }
    // Other keys keep the dialog's own handling, such as Enter pressing the default button.
    QDialog::keyPressEvent(Event);
}
