#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <span>

class QBoxLayout;

// The clickable texts and pictures of the guided windows (wizard, assistant,
// About box, notice, welcome screen). Their texts are plain text: nothing
// shown in them is ever read as markup.

// A text that acts like a link: a hand cursor, underlined while the mouse is
// over it, clicked() on a left-button release inside it.
class TLinkLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit TLinkLabel(const QString& AText = QString(), QWidget* AParent = nullptr);

    // Underlines the text (the hover state) or not.
    void SetUnderlined(bool AUnderlined);
    bool Underlined() const { return font().underline(); }
    // Keeps the text underlined whatever the mouse does (a link in a line).
    void SetAlwaysUnderlined(bool AAlways);
    // Off: plain text that looks and acts like no link (no hand cursor, no
    // underline, no clicked()); for a link whose target is missing.
    void SetLinkEnabled(bool AEnabled);
    bool LinkEnabled() const { return FLinkEnabled; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    bool FAlwaysUnderlined = false;
    bool FLinkEnabled = true;
};

// An option picture with its caption under it; the whole tile is clickable
// and underlines its caption while the mouse is over it.
class TOptionTile final : public QWidget
{
    Q_OBJECT

public:
    TOptionTile(const QString& AResource, const QString& ACaption, QWidget* AParent = nullptr);

    QLabel* Picture() const { return FPicture; }
    TLinkLabel* Caption() const { return FCaption; }
    // The number the tile stands for (a rule, a method, a kind of file).
    int Tag() const { return FTag; }
    void SetTag(int ATag) { FTag = ATag; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QLabel* FPicture = nullptr;
    TLinkLabel* FCaption = nullptr;
    int FTag = 0;
};

// One tile of a row: its object name, picture, English caption and tag.
struct TOptionTileSpec
{
    const char* Name;
    const char* Resource;
    const char* Caption;
    int Tag;
};

// Makes a tile for each spec in AParent (captions translated), appends it to
// ARow and to ATiles, and calls AOnClick with its tag when it is clicked.
void AddOptionTiles(QWidget* AParent, QBoxLayout* ARow, std::span<const TOptionTileSpec> ASpecs,
                    const std::function<void(int ATag)>& AOnClick, std::span<TOptionTile*> ATiles);
// Shows the tiles of AShown and hides the others of AAll.
void ShowOnlyTiles(const QList<TOptionTile*>& AAll, const QList<TOptionTile*>& AShown);

// The carried image Resource at Size; an empty picture when it is missing.
QPixmap CarriedImage(const QString& AResource, QSize ASize);
