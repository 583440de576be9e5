/*
 * Makes clickable texts and picture tiles. Both widgets turn a left-button release within their
 * own bounds into clicked() and underline their text as hover feedback. AddOptionTiles builds a
 * row of tiles from specs and joins their clicks to one callback by tag; ShowOnlyTiles sets which
 * tiles of a list are visible.
 */
#include "uLinkLabel.h"

#include "Common.TranslationSupport.h"
#include "uControlUtils.h"

#include <QMouseEvent>
#include <QBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int TilePictureSize = 96;

bool ReleasedInside(const QWidget* Widget, const QMouseEvent* Event)
{
    // A press that is dragged off the widget and released outside is thereby cancelled, as with a
    // button.
    return Event->button() == Qt::LeftButton && Widget->rect().contains(Event->position().toPoint());
}

} // namespace

QPixmap CarriedImage(const QString& AResource, QSize ASize)
{
    QPixmap pixmap;
    // Checked first because LoadFromResource throws for a missing name; the null pixmap then
    // leaves the picture blank.
    if (TBitmapHelper::HasResource(AResource))
        TBitmapHelper::LoadFromResource(pixmap, AResource, ASize);
    return pixmap;
}

TLinkLabel::TLinkLabel(const QString& AText, QWidget* AParent) : QLabel(AParent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setCursor(Qt::PointingHandCursor);
    setText(AText);
}

void TLinkLabel::SetUnderlined(bool AUnderlined)
{
    QFont f = font();
    f.setUnderline(AUnderlined);
    setFont(f);
}

void TLinkLabel::SetAlwaysUnderlined(bool AAlways)
{
    FAlwaysUnderlined = AAlways;
    SetUnderlined(AAlways);
}

void TLinkLabel::SetLinkEnabled(bool AEnabled)
{
    FLinkEnabled = AEnabled;
    setCursor(AEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Disabling clears the underline at once, even under the mouse, and leaves FAlwaysUnderlined
    // set for when the link is enabled again.
    SetUnderlined(AEnabled && FAlwaysUnderlined);
}

void TLinkLabel::enterEvent(QEnterEvent* Event)
{
    QLabel::enterEvent(Event);
    SetUnderlined(FLinkEnabled);
}

void TLinkLabel::leaveEvent(QEvent* Event)
{
    QLabel::leaveEvent(Event);
    // Falls back to the resting state: underlined just for an enabled link set to stay so.
    SetUnderlined(FLinkEnabled && FAlwaysUnderlined);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    if (FLinkEnabled && ReleasedInside(this, Event))
        emit clicked();
}

TOptionTile::TOptionTile(const QString& AResource, const QString& ACaption, QWidget* AParent) : QWidget(AParent)
{
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(6);
    FPicture = new QLabel(this);
    FPicture->setObjectName(QStringLiteral("Picture"));
    FPicture->setAlignment(Qt::AlignCenter);
    FPicture->setPixmap(CarriedImage(AResource, QSize(TilePictureSize, TilePictureSize)));
    // Fixed at 104 by 104 even when the image is missing, so captions in a row stay aligned.
    FPicture->setFixedSize(TilePictureSize + 8, TilePictureSize + 8);
    FCaption = new TLinkLabel(ACaption, this);
    FCaption->setObjectName(QStringLiteral("Caption"));
    FCaption->setAlignment(Qt::AlignCenter);
    // The tile takes the clicks; the caption only shows the hover state.
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(FPicture, 0, Qt::AlignHCenter);
    column->addWidget(FCaption);
    setMinimumWidth(TilePictureSize + 40);
    // As wide as picture and caption need, the caption right under the picture.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TOptionTile::enterEvent(QEnterEvent* Event)
{
    QWidget::enterEvent(Event);
    FCaption->SetUnderlined(true);
}

void TOptionTile::leaveEvent(QEvent* Event)
{
    QWidget::leaveEvent(Event);
    FCaption->SetUnderlined(false);
}

void TOptionTile::mouseReleaseEvent(QMouseEvent* Event)
{
    QWidget::mouseReleaseEvent(Event);
    if (ReleasedInside(this, Event))
        emit clicked();
}

void AddOptionTiles(QWidget* AParent, QBoxLayout* ARow, std::span<const TOptionTileSpec> ASpecs,
                    const std::function<void(int ATag)>& AOnClick, std::span<TOptionTile*> ATiles)
{
    // Stops at the shorter span: four specs with room for three tiles make three.
    for (std::size_t i = 0; i < ASpecs.size() && i < ATiles.size(); ++i) {
        const TOptionTileSpec& spec = ASpecs[i];
        auto* tile = new TOptionTile(QLatin1String(spec.Resource), Translate(QLatin1String(spec.Caption)), AParent);
        tile->setObjectName(QLatin1String(spec.Name));
        tile->SetTag(spec.Tag);
        const int tag = spec.Tag;
        // The lambda holds copies of the callback and the tag, so neither argument has to outlive
        // this call. With AParent as context, the connection ends when it is destroyed.
        QObject::connect(tile, &TOptionTile::clicked, AParent, [AOnClick, tag] { AOnClick(tag); });
        ATiles[i] = tile;
        ARow->addWidget(tile);
    }
}

void ShowOnlyTiles(const QList<TOptionTile*>& AAll, const QList<TOptionTile*>& AShown)
{
    // A tile in AShown that is absent from AAll is left as it was.
    for (TOptionTile* tile : AAll)
        tile->setVisible(AShown.contains(tile));
}
