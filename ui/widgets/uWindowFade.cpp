/*
 * Dims a window with a translucent black layer while fades are requested. Each TWindowFade looks
 * up the window's direct TFadeLayer child, requests on construction and withdraws on destruction;
 * without a layer it does nothing.
 */
#include "uWindowFade.h"

#include <algorithm>

#include <QPainter>

TFadeLayer::TFadeLayer(QWidget* AWindow) : QWidget(AWindow)
{
    hide();
}

void TFadeLayer::Request(bool AFade)
{
    // Counts nested requests: two fades go 1, 2, 1, 0, and the layer hides at 0.
    FRequests = std::max(0, FRequests + (AFade ? 1 : -1));
    const bool dimmed = FRequests > 0;
    if (dimmed) {
        if (parentWidget() != nullptr)
            setGeometry(parentWidget()->rect());
        show();
        raise();
    } else {
        hide();
    }
    emit Faded(dimmed);
}

TFadeLayer* TFadeLayer::Of(const QWidget* AWindow)
{
    return AWindow != nullptr ? AWindow->findChild<TFadeLayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TFadeLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor black(Qt::black);
    black.setAlphaF(0.65);
    painter.fillRect(rect(), black);
}

TWindowFade::TWindowFade(QWidget* AWindow) : FLayer(TFadeLayer::Of(AWindow))
{
    if (!FLayer.isNull())
        FLayer->Request(true);
}

TWindowFade::~TWindowFade()
{
    if (!FLayer.isNull())
        FLayer->Request(false);
}
