#pragma once

#include "uAppForms.h"

#include <QPointer>
#include <QWidget>

// The dark layer over a whole window while a modal window is up. It takes the
// mouse, so nothing under it can be clicked. Requests nest: the window stays
// dimmed while any is open. Main thread.
class TFadeLayer final : public QWidget
{
    Q_OBJECT

public:
    // A hidden layer over AWindow, owned by it.
    explicit TFadeLayer(QWidget* AWindow);

    // One dimming request more (true) or one less (false).
    void Request(bool AFade);
    int Requests() const { return FRequests; }

    // The layer of AWindow; nullptr for none (or no window).
    static TFadeLayer* Of(const QWidget* AWindow);

signals:
    // After each request: whether the window is dimmed now.
    void Faded(bool ADimmed);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int FRequests = 0;
};

// Dims AWindow (by default the application's main form) for as long as it
// lives. Safe without a window or a layer; an exception cannot leave the
// window dimmed.
class TWindowFade final
{
public:
    explicit TWindowFade(QWidget* AWindow = ApplicationMainForm());
    ~TWindowFade();
    TWindowFade(const TWindowFade&) = delete;
    TWindowFade& operator=(const TWindowFade&) = delete;

private:
    QPointer<TFadeLayer> FLayer;
};
