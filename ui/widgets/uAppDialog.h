#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

// The application's one message box. Every question, warning and error a
// window or a scanner puts to the user goes through ShowMsgDialog or
// ShowDialogEx. Texts are handed over untranslated and shown as plain text
// (file names and other outside text are never read as markup).
//
// Tests answer it without a user through the modal-run seam of uAppForms.h
// (TScopedModalAnswerer): the answerer gets the TAppDialog (or, before the
// main form exists, the QMessageBox) and clicks Button(n), CloseButton() or
// ticks CheckBox().

// The check box's state, passed in and handed back.
enum TChkState : int { dcsHidden = 0, dcsChecked = 1, dcsUnchecked = 2 };

// The kind of message: the sign shown over the application's logo.
enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// The result of the close cross (and of Escape or closing the window).
inline constexpr int mrClose = 8;

class TAppDialog final : public QDialog
{
    Q_OBJECT

public:
    // The message box: the 1-based number of the button pressed, mrClose for
    // the close cross, 0 when none applies. DefBtn is the 1-based default
    // button. Once the main form exists this is ShowDialogEx without header
    // and check box, and without the "View log" link; before, the platform's
    // message box with the same buttons in caption order and, when ViewLog is
    // set, a "View log" button that opens the log and keeps the box up.
    static int ShowMsgDialog(TMsgDlgType DlgType, const QString& Text, const QStringList& Buttons, int DefBtn = 1,
                             QWidget* Caller = nullptr, bool ViewLog = false);

    // The same with a header line above the text, a check box (shown unless
    // CkState is dcsHidden; its state handed back in CkState) and, when
    // ViewLog is set, a "View log" link that opens the current log file.
    // Caller (the main form when nullptr) is the window it centres on; when
    // that is the main form, the main form is dimmed while the box is up.
    // Details, when given, is shown whole below the text in a read-only area
    // the user can select and copy from.
    static int ShowDialogEx(QWidget* Caller, TMsgDlgType DlgType, const QString& Hdr, const QString& Text,
                            const QStringList& Btns, int DefBtn, const QString& CkText, TChkState& CkState,
                            bool ViewLog = false, const QString& Details = QString());

    // The box always fits the screen it is shown on: a word wider than a line
    // (a long path) is shortened in the middle, and the whole text then shows
    // in the details area; a text taller than the screen scrolls. Escape
    // answers as the close cross does.

    // ---- What a test answerer reaches ----
    int ButtonCount() const { return static_cast<int>(FButtons.size()); }
    // Button number Number (1-based, in caption order); nullptr when none.
    QPushButton* Button(int Number) const;
    QPushButton* DefaultButton() const { return FDefBtn; }
    QToolButton* CloseButton() const { return btnClose; }
    QCheckBox* CheckBox() const { return chkCheckBox; }
    // Whether the check-box row is shown.
    bool CheckBoxVisible() const;
    QLabel* HeaderLabel() const { return txtHeader; }
    // The labels' texts are the whole texts; ShownBody is what the body
    // shows, with its long words shortened.
    QLabel* BodyLabel() const { return txtBody; }
    QString ShownBody() const;
    QPushButton* ViewLogLink() const { return txtViewLog; }
    QScrollArea* MessageArea() const { return scrMessage; }
    // The details area; hidden when there are none.
    QPlainTextEdit* DetailsArea() const { return memDetails; }
    // The carried image of the kind sign; empty when no sign shows.
    QString SignResource() const { return FSignResource; }
    bool IsDark() const { return FDark; }

    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    explicit TAppDialog(QWidget* Parent);

    void FormCreate();
    void ApplyTheme();
    void SetKind(TMsgDlgType DlgType);
    void SetCheckBox(const QString& CkText, TChkState CkState);
    void SetViewLog(bool ViewLog);
    void CreateButtons(const QStringList& Btns, int DefBtn);
    void FormShow();
    void LayOut(int Width, int Height, int Column, int MessageHeight, int DetailsBlock);
    QRect ScreenArea() const;
    int MeasureWrapped(const QLabel* Label, int Width) const;
    void ViewLogClick();

    QFrame* rectHeader = nullptr;
    QLabel* txtCaption = nullptr;
    QToolButton* btnClose = nullptr;
    QFrame* rectBody = nullptr;
    QWidget* ltIcon = nullptr;
    QLabel* imgLogo = nullptr;
    QLabel* imgSign = nullptr;
    QScrollArea* scrMessage = nullptr;
    QWidget* ltMessage = nullptr;
    QLabel* txtHeader = nullptr;
    QLabel* txtBody = nullptr;
    QPlainTextEdit* memDetails = nullptr;
    QWidget* ltCheckbox = nullptr;
    QCheckBox* chkCheckBox = nullptr;
    QFrame* rectButtons = nullptr;
    QWidget* ltButtons = nullptr;
    QPushButton* txtViewLog = nullptr;

    QString FHeader;   // untranslated
    QString FBody;     // untranslated
    QString FDetails;  // shown as given
    QPushButton* FDefBtn = nullptr;
    QWidget* FCaller = nullptr;
    std::vector<QPushButton*> FButtons;   // caption order; owned by ltButtons
    QString FSignResource;
    bool FDark = false;
    QPoint FDragOffset;
    bool FDragging = false;
};
