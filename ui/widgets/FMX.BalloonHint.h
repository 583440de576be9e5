#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QLabel>

// Balloon hints: a speech bubble with an icon, a title, a body text, a close
// mark and an arrow pointing at a spot of a control or window. It is not a
// window of its own: the bubble is a child widget painted on top of the
// window it points into, so it moves with it and is clipped by it. At most one
// balloon exists at a time, and it shows only while its window is the active
// one with no dialog or menu over it. Main thread only.

enum TBalloonArrowType : int { atAuto, atLeftTop, atRightTop, atLeftBottom, atRightBottom };
// Where the arrow sits along the balloon's edge.
enum TArrowAlign : int { alLeft, alCenter, alRight };
enum TBalloonType : int { btInfo, btWarning, btError, btConfirmation };

// Read when a balloon is created or hidden; a caller may change BalloonWidth
// around one call of ShowBalloonHint.
inline int BalloonWidth = 425;              // width of the balloon's content
inline int BalloonMinHeight = 120;          // smallest height of the content
inline int BalloonArrowPaddingLeft = 20;    // a left-aligned arrow's distance from the left edge
inline int BalloonArrowPaddingRight = 20;   // a right-aligned arrow's distance from the right edge

class TBalloonFrame;

// The balloon: owns the bubble (layBalloon) and its default content while
// they are not shown; never shown itself.
class TfmBalloonHint final : public QWidget
{
    Q_OBJECT

public:
    // The arrow's size: it sits outside the frame, above or below it.
    static constexpr int ArrowWidth = 20;
    static constexpr int ArrowHeight = 12;

    TfmBalloonHint();
    ~TfmBalloonHint() override;

    // Shows the balloon in the target window with its arrow at Point (window
    // coordinates, or the control's with a target control), Content (nullptr:
    // the default title-and-body content) inside, hidden after TimeOut ms (0: never).
    void ShowBalloon(QPoint Point, QWidget* Content, int TimeOut);
    void HideBalloon();
    // Whether NewTarget differs from the balloon's current target.
    bool isChangeControl(const QWidget* NewTarget) const;
    // Points the balloon at Target (a window, or a control inside one).
    void SetTarget(QWidget* Target);

    TBalloonArrowType ArrowType() const { return fArrowType; }
    void SetArrowType(TBalloonArrowType Value);
    TArrowAlign ArrowAllign() const { return fArrowAlign; }
    void SetArrowAllign(TArrowAlign Value);
    QPoint ArrowDest() const { return fArrowDest; }
    // Places the balloon so that its arrow points at Value (window coordinates).
    void SetArrowDest(QPoint Value);
    void SetArrPaddingLeft(int Value) { fArrPaddingLeft = Value; }
    void SetArrPaddingRight(int Value) { fArrPaddingRigth = Value; }
    TBalloonType BalloonType() const { return fBalloonType; }
    void SetBalloonType(TBalloonType Value);
    QString BalloonTitle() const { return fBalloonTitle; }
    void SetBalloonTitle(const QString& Value);
    QString BalloonBody() const { return fBalloonBody; }
    void SetBalloonBody(const QString& Value);
    bool AutoArrowType() const { return fAutoArrowType; }
    void SetAutoArrowType(bool Value) { fAutoArrowType = Value; }

    // ---- What tests and the main window look at ----
    QWidget* FormDest() const { return fFormDest; }
    QWidget* ControlObj() const { return fControlObj; }
    // The bubble widget (layBalloon), its frame (without the arrow) and the
    // arrow's tip, in the target window's coordinates.
    QWidget* Frame() const;
    QRect FrameRect() const;
    QPoint ArrowTip() const;
    bool IsShown() const;
    QWidget* CloseMark() const;
    // Whether the question icon (else the warning icon) shows.
    bool ShowsQuestionIcon() const;
    QLabel* TitleLabel() const { return lbTitleBalloon; }
    QLabel* BodyLabel() const { return lbBodyBalloon; }
    int ContentHeight() const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    void CreateDefaultContent();
    void LayoutDefaultContent();
    void ReturnContent();
    void KeepFrameInsideForm(int AArrowX);
    // Shows the frame while it is wanted and its window can show it.
    void UpdateVisibility();
    void QueueVisibilityUpdate();
    void PlaceFrame();
    int ActiveArrowLeft() const;

    QPointer<TBalloonFrame> layBalloon;
    QPointer<QWidget> layBodyTitle;
    QPointer<QWidget> layImgClose;
    QPointer<QLabel> imgClose;
    QPointer<QWidget> layBaseBalloon;
    QPointer<QWidget> Layout1;
    QPointer<QLabel> imgBalloonWarn;
    QPointer<QLabel> imgBallQuest;
    QPointer<QLabel> lbTitleBalloon;
    QPointer<QLabel> lbBodyBalloon;
    QTimer timerHideBallon;
    const QObject* FCloseMarkObject = nullptr;   // imgClose, compared by address only

    QPointer<QWidget> fFormDest;
    QPointer<QWidget> fControlObj;
    QPoint fControlPoint;   // the point in the control's coordinates, kept while the control moves
    QPoint fArrowDest;
    TBalloonArrowType fArrowType = atRightTop;
    TBalloonArrowType fHeaderActiveArrow = atRightTop;   // the arrow shape in use
    TArrowAlign fArrowAlign = alLeft;
    int fArrowLeft = 0;   // the active arrow's left edge, from the frame's left edge
    int fArrPaddingLeft = 20;
    int fArrPaddingRigth = 20;
    QPointer<QWidget> fLayInfo;
    QPointer<QWidget> fLayInfoOldParent;
    TBalloonType fBalloonType = btInfo;
    QString fBalloonTitle;
    QString fBalloonBody;
    bool fAutoArrowType = true;
    bool fWanted = false;   // shown and not hidden since: visible while its window can show it
    bool fVisibilityQueued = false;
    QPoint fFramePos;   // the frame's top-left in the target window
};

// Shows the one balloon for Target (a window, or a control inside one) with
// its arrow at Point (in Target's coordinates). A balloon for another target
// is replaced; for the same target it is reused. atAuto chooses the arrow by
// the point's quarter of the window. TimeOut in ms; 0 keeps it until hidden.
void ShowBalloonHintEx(QWidget* Target, QPoint Point, const QString& Title, const QString& Body,
                       TBalloonArrowType ArrowType, TBalloonType BalloonType, int TimeOut);
void ShowBalloonHint(QWidget* Target, QPoint Point, const QString& Title, const QString& Body,
                     TBalloonArrowType ArrowType, TBalloonType BalloonType);
// Hides and frees the balloon; never fails.
void HideBalloonHint();
// Whether a balloon shows in Window now: Window is the active window, and no
// dialog or menu is open over it. A balloon shown meanwhile waits for that.
bool BalloonCanShowIn(const QWidget* Window);
// The one balloon, or nullptr.
TfmBalloonHint* BalloonHintInstance();
