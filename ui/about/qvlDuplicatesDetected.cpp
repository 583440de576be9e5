/*
 * Shows a frameless notice that stays on top, and turns the user's answer into settings. ShowPopup
 * constructs it, runs it modally, and afterwards stores the time of an ignored notice and any
 * change of the check box. The constructor builds the widgets, starts the fade timer and moves the
 * window into its corner. Every button ends the dialog through done with one of the two results,
 * and reject is routed to mrIgnore as well. The fade touches only the background picture, so the
 * texts can be read from the start.
 */
#include "qvlDuplicatesDetected.h"

#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"

#include <QCheckBox>
#include <QCursor>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int NoticeWidth = 440;
constexpr int NoticeHeight = 280;
constexpr int FadeStepMs = 50;
// Ten steps of 50 ms make the fade last about half a second.
constexpr qreal FadeStep = 0.1;
constexpr int ButtonPadding = 40;
constexpr int MinButtonWidth = 130;

// One set of colours for the style sheet. The two constants below fill it by position, so a new or
// moved field means changing both of them.
struct TNoticeColours
{
    const char* Border;
    const char* Header;
    const char* Message;
    const char* Check;
    const char* Background;
};

constexpr TNoticeColours LightColours{"#01C7F6", "#424242", "#545353", "#800000", "#FFFFFF"};
constexpr TNoticeColours DarkColours{"#888888", "#EDEDED", "#CDCDCD", "#FF0000", "#2B2B2B"};

} // namespace

TfmDuplicatesDetected::TfmDuplicatesDetected(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("fmDuplicatesDetected"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The size must be fixed before the picture is laid over rect() and before the window is
    // placed by size(); both read it.
    setFixedSize(NoticeWidth, NoticeHeight);
    const bool dark = UseDarkStyleBook();
    const TNoticeColours& c = dark ? DarkColours : LightColours;
    // One call fills all five markers, in the order background, border, header, message, check,
    // which is not the order of the struct. The header colour, %3, also colours the close cross.
    setStyleSheet(TAppStyles::StyleBook(dark)
                  + QStringLiteral("QDialog#fmDuplicatesDetected { background: %1; border: 1px solid %2; }"
                                   "QLabel#txtHeader { color: %3; font-size: 18pt; }"
                                   "QLabel#txtMessage { color: %4; font-size: 11pt; }"
                                   "QCheckBox#chkDisableMonitor { color: %5; }"
                                   "QPushButton#btnScanNow { color: white; border-radius: 4px; padding: 6px;"
                                   " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3BE041,"
                                   " stop:1 #24B82A); }"
                                   "QPushButton#btnIgnore { color: white; border-radius: 4px; padding: 6px;"
                                   " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1A88FD,"
                                   " stop:1 #146AC5); }"
                                   "QToolButton#btnClose { border: none; color: %3; font-size: 14pt; }")
                        .arg(QLatin1String(c.Background), QLatin1String(c.Border), QLatin1String(c.Header),
                             QLatin1String(c.Message), QLatin1String(c.Check)));

    // The picture behind the texts fades in.
    Background = new QLabel(this);
    Background->setObjectName(QStringLiteral("Background"));
    // The picture lies outside the layout and covers the whole window. It is created before the
    // other widgets, so they are stacked above it.
    Background->setGeometry(rect());
    Background->setPixmap(CarriedImage(dark ? QStringLiteral("DDP_Dark") : QStringLiteral("DDP"), size()));
    FOpacity = new QGraphicsOpacityEffect(Background);
    FOpacity->setOpacity(0);
    // The label takes ownership of the effect; FOpacity is only a pointer to it for the timer and
    // for BackgroundOpacity.
    Background->setGraphicsEffect(FOpacity);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 10, 10, 20);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    btnClose = new QToolButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("x"));
    btnClose->setCursor(Qt::PointingHandCursor);
    connect(btnClose, &QToolButton::clicked, this, [this] { done(mrIgnore); });
    top->addWidget(btnClose);
    column->addLayout(top);

    txtHeader = new QLabel(Translate(QStringLiteral("New duplicate files found")), this);
    txtHeader->setObjectName(QStringLiteral("txtHeader"));
    txtHeader->setTextFormat(Qt::PlainText);
    column->addWidget(txtHeader);
    txtMessage = new QLabel(
        Translate(QStringLiteral(
            "Korvane has just detected new duplicate files that have recently appeared on your system."))
            + QStringLiteral("\n\n") + Translate(QStringLiteral("Click \"Scan now\" to find and fix them all.")),
        this);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    txtMessage->setTextFormat(Qt::PlainText);
    txtMessage->setWordWrap(true);
    // The stretch gives the message the spare height, which keeps the check box and the buttons at
    // the bottom.
    column->addWidget(txtMessage, 1);

    chkDisableMonitor = new QCheckBox(Translate(QStringLiteral("Disable real-time duplicate detection")), this);
    chkDisableMonitor->setObjectName(QStringLiteral("chkDisableMonitor"));
    column->addWidget(chkDisableMonitor);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnScanNow = new QPushButton(Translate(QStringLiteral("Scan now")), this);
    btnScanNow->setObjectName(QStringLiteral("btnScanNow"));
    btnScanNow->setDefault(true);
    connect(btnScanNow, &QPushButton::clicked, this, [this] { done(mrScanNow); });
    btnIgnore = new QPushButton(Translate(QStringLiteral("Ignore")), this);
    btnIgnore->setObjectName(QStringLiteral("btnIgnore"));
    connect(btnIgnore, &QPushButton::clicked, this, [this] { done(mrIgnore); });
    for (QPushButton* button : {btnScanNow, btnIgnore}) {
        button->setCursor(Qt::PointingHandCursor);
        // Translated captions vary in length: a text 70 pixels wide would give 110 and is raised
        // to 130, one of 120 gives 160.
        button->setFixedWidth(std::max(button->fontMetrics().horizontalAdvance(button->text()) + ButtonPadding,
                                       MinButtonWidth));
        buttons->addWidget(button);
    }
    column->addLayout(buttons);

    OpacityTimer = new QTimer(this);
    OpacityTimer->setObjectName(QStringLiteral("OpacityTimer"));
    OpacityTimer->setInterval(FadeStepMs);
    connect(OpacityTimer, &QTimer::timeout, this, [this] { OpacityTimerTimer(); });
    // The timer repeats, but its ticks arrive only once an event loop runs, so the fade begins
    // when the dialog is executed.
    OpacityTimer->start();

    PlaceOnPointerScreen();
}

QPoint TfmDuplicatesDetected::PopupPosition(const QRect& AWorkArea, const QSize& ASize)
{
    // Adds the width and height to the origin rather than using QRect's right() and bottom(),
    // which lie one pixel short. A work area of 1920 x 1040 at 0,0 and a notice of 440 x 280 give
    // 1480,760.
    return QPoint(AWorkArea.x() + AWorkArea.width() - ASize.width(), AWorkArea.y() + AWorkArea.height() - ASize.height());
}

void TfmDuplicatesDetected::PlaceOnPointerScreen()
{
    // No screen is found when the pointer lies outside them all; the primary one then serves, and
    // without that the window stays where it is.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        move(PopupPosition(screen->availableGeometry(), size()));
}

qreal TfmDuplicatesDetected::BackgroundOpacity() const
{
    return FOpacity->opacity();
}

void TfmDuplicatesDetected::OpacityTimerTimer()
{
    // Ten steps of a tenth; the sum of tenths falls just short of one.
    qreal next = FOpacity->opacity() + FadeStep;
    // The limit is 0.95: nine steps reach about 0.9 and pass below it, while the tenth is set to
    // exactly 1, which lets the test below stop the timer.
    if (next > 1.0 - FadeStep / 2)
        next = 1.0;
    FOpacity->setOpacity(next);
    if (next >= 1.0)
        OpacityTimer->stop();
}

void TfmDuplicatesDetected::reject()
{
    // Escape and closing the window ignore the notice, like the cross.
    done(mrIgnore);
}

int TfmDuplicatesDetected::ShowPopup()
{
    TAppSettings& settings = AppSettings();
    TfmDuplicatesDetected notice;
    // The box starts from the stored setting, so a difference after the dialog means that the user
    // changed it.
    notice.chkDisableMonitor->setChecked(settings.DisableMonitor());
    int result = ExecModal(notice);
    // Whatever else the dialog returns counts as ignoring, so callers see just two results.
    if (result != mrScanNow)
        result = mrIgnore;
    if (result == mrIgnore) {
        // The time is taken after the notice has closed, not when it appeared.
        settings.SetIgnoreExternal(QDateTime::currentDateTime());
        settings.SaveSettings();
    }
    const bool disable = notice.chkDisableMonitor->isChecked();
    // Compared whatever the answer was, and saved only on a change: "Scan now" with the box
    // untouched writes nothing.
    if (disable != settings.DisableMonitor()) {
        settings.SetDisableMonitor(disable);
        settings.SaveSettings();
    }
    return result;
}
