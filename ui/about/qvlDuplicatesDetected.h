#pragma once

#include <QDialog>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// The modal results of the notice.
inline constexpr int mrIgnore = 5;
inline constexpr int mrScanNow = 11;   // Continue

// The notice a monitor run shows when the hash cache reports new duplicates:
// "Scan now", "Ignore" (also the close cross) and a box that switches the
// real-time detection off. It sits at the bottom right of the work area of
// the screen that holds the pointer.
class TfmDuplicatesDetected final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmDuplicatesDetected(QWidget* AParent = nullptr);

    // Shows the notice: mrIgnore or mrScanNow. Ignoring stores the time (only
    // duplicates that turn up after it are reported again); the box's state
    // becomes the DisableMonitor setting whatever the answer. Both are saved.
    static int ShowPopup();

    // Where the notice goes on a work area: its bottom right corner.
    static QPoint PopupPosition(const QRect& AWorkArea, const QSize& ASize);

    QLabel* Background = nullptr;
    QLabel* txtHeader = nullptr;
    QLabel* txtMessage = nullptr;
    QCheckBox* chkDisableMonitor = nullptr;
    QPushButton* btnScanNow = nullptr;
    QPushButton* btnIgnore = nullptr;
    QToolButton* btnClose = nullptr;
    QTimer* OpacityTimer = nullptr;

    // The background's opacity, 0 at first and 1 once faded in.
    qreal BackgroundOpacity() const;

    void reject() override;

private:
    void OpacityTimerTimer();
    void PlaceOnPointerScreen();

    QGraphicsOpacityEffect* FOpacity = nullptr;
};
