#pragma once

#include <QColor>
#include <QFont>
#include <QScrollArea>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

class QAbstractButton;
class QLabel;
class QPixmap;

// Small helpers for controls: images the application carries, text
// measuring, and a read-only stack of text lines.

// A named image that the application does not carry.
class EResNotFound : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TBitmapHelper final
{
public:
    // Empties Bitmap and loads the carried image AResourceName into it
    // ("QvlLogo", "iconWarning", ...). Vector images are drawn at their own
    // size, or at Size when it is given, sharp on the screen's pixel ratio.
    // Raises EResNotFound for a name the application does not carry.
    static void LoadFromResource(QPixmap& Bitmap, const QString& AResourceName, QSize Size = QSize());
    // Whether the application carries an image of that name.
    static bool HasResource(const QString& AResourceName);
};

// The width and height the translated Text needs on one line in Font (the
// application's font when none is given).
QSizeF MeasureText(const QString& Text, const QFont* Font = nullptr);
QSizeF MeasureText(const QString& Text, const QFont& Font);

// Text as a word-wrapping label Width pixels wide shows it whole in Font:
// every run without white space wider than a line (a long path, mostly) is
// shortened in the middle, so its start and its name stay. Elided, when
// given, tells whether anything was shortened.
QString FitLongWords(const QString& Text, const QFont& Font, int Width, bool* Elided = nullptr);

// Path shortened in the middle to at most MaxChars characters.
QString ElideMiddle(const QString& Path, int MaxChars);

// The width MeasureText gives for the control's text in the control's font.
qreal GetTextWidth(const QLabel& Control);
qreal GetTextWidth(const QAbstractButton& Control);

// A scrolling stack of read-only text lines, one label a line, filling the
// control it is created in. Lines are outside text (file names, messages) and
// are shown as plain text, never as markup.
class TLabelMemo final : public QScrollArea
{
    Q_OBJECT

public:
    // CreateMemo: the memo inside AParent, filling it; font size 11, black text.
    explicit TLabelMemo(QWidget* AParent);
    ~TLabelMemo() override;

    void Add(const QString& AText);
    void AddStrings(const QStringList& Strings);
    void Clear();

    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& AFont) { FFont = AFont; }
    // Lines added from now on take this colour; earlier ones keep theirs.
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& AColor) { FTextColor = AColor; }

    int Count() const { return static_cast<int>(FLabelList.size()); }
    QLabel* Line(int Index) const { return FLabelList.at(static_cast<size_t>(Index)); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FitToParent();
    void FitContent();

    QWidget* FParentControl;
    QWidget* FContent;
    std::vector<QLabel*> FLabelList;   // owned by FContent
    QFont FFont;
    QColor FTextColor = QColor(0, 0, 0);
};
