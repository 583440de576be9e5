#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

// The main window's theme and its translated captions, kept apart from the
// window itself. The main window owns one TMainFormTheme and calls it:
//   ApplyTheme         at creation, for TThemeChangedMessage and after the
//                      settings dialog;
//   UpdateViewButtons  for TViewModeChangedMessage and after the settings dialog;
//   InstallTranslatedCaptions once its components exist.
// Components are found by their object names (rectStep1, BgHeaderMain, ...);
// a name the window lacks is skipped.

// The window's style sheet for the theme: the style book, then the palette
// of its components (generated from qvlMain.ThemeData.cpp).
QString BuildMainFormStyleSheet(const QWidget& Form, bool Dark);

class TMainFormTheme final : public QObject
{
    Q_OBJECT

public:
    // Owned by Form.
    explicit TMainFormTheme(QWidget* Form);

    // Applies the style book and palette of the theme the settings choose
    // (UseDarkTheme), and the application's appearance to match. The theme
    // timer runs exactly while the setting AppTheme is OS. A failure is
    // logged as "Failed to update app theme"; colours applied so far stay.
    void ApplyTheme();

    // Once a second while following the system: when the main form is the
    // only window open, reads the system's appearance again and re-applies
    // the theme when it changed. While a dialog is up nothing is read; the
    // change is taken once it has closed.
    void ThemeTimerTimer();
    QTimer& ThemeTimer() { return FThemeTimer; }

    // The button of the current view (setting ViewMode) gets a fixed outline,
    // the other an outline that shows under the mouse.
    void UpdateViewButtons();

    // The theme applied last.
    bool IsDark() const { return FDark; }

private:
    void ApplyEffects(bool Dark);
    bool IsOnlyWindowOpen() const;

    QPointer<QWidget> FForm;
    QTimer FThemeTimer;
    bool FDark = false;
};

// Style-lookup handler of a translated caption (a label, check box or
// button): its text becomes the translation of the English source kept in its
// "Hint" property (taken from its text the first time), then it is fitted:
// a caption inside a plain frame (a rectangle around a label) widens that
// frame to the text plus 10, a button with AutoTranslate (the default) widens
// itself the same way; neither ever shrinks below its first width. Other
// controls keep their size. Anything else is left alone.
void CommonTranslateProc(QWidget* Sender);

// Runs CommonTranslateProc on the window's translated captions (lbStep2SaveScan,
// chkMinSize, ...) now and again on every language change. Answers how many
// of them the window has.
int InstallTranslatedCaptions(QWidget* Form);
