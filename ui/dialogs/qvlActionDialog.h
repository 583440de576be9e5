#pragma once

#include <QSize>
#include <QString>

#include <initializer_list>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// What the small action dialogs share: their modal results and their frame.

// Modal results the action dialogs close with (the numbers their callers compare).
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrContinue = 11;

// Gives Dialog its frame: the translated Caption as title, a single border
// without minimise and zoom buttons, the application's light or dark look,
// and a place centred on the main form once it has its size.
void PrepareActionDialog(QDialog* Dialog, const QString& Caption);
// The frame of the borderless guided windows (About, wizard, assistant):
// object name, modal, no title bar, a fixed size and the application's light
// or dark look; answers whether the dark look applies.
bool PrepareFramelessDialog(QDialog* Dialog, const char* Name, QSize Size);
// Adds the right-aligned "Continue" (default, closes with mrContinue) and
// "Cancel" (mrCancel) row under AColumn and answers the two buttons.
struct TContinueCancel
{
    QPushButton* Continue;
    QPushButton* Cancel;
};
TContinueCancel AddContinueCancelButtons(QDialog* Dialog, QBoxLayout* AColumn);
// Centres Dialog on the main form (or leaves it where it is without one).
void CentreOnMainForm(QDialog* Dialog);

// The note of an action's dialog that ACount selected items stay as they
// are, because a symbolic link an earlier action made leads to each; hidden
// while ACount is 0 (SetLinkTargetsNote).
QLabel* NewLinkTargetsNote(QWidget* AParent);
void SetLinkTargetsNote(QLabel* ANote, int ACount);

// AFormat with each "%d" replaced by the next of ANumbers, in order.
QString FillNumbers(QString AFormat, std::initializer_list<long long> ANumbers);
