// The fade dims any window that carries a fade layer, over the whole window,
// for as long as a fade lives; nested fades keep it dimmed to the last, and a
// window without a layer (or no window) is left alone.

#include "uAppForms.h"
#include "uWindowFade.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(WindowFade, DimsTheWholeWindowUntilTheLastFadeEndsEvenThroughAnException)
{
    QWidget window;
    window.resize(320, 200);
    auto* layer = new TFadeLayer(&window);
    std::vector<bool> told;
    QObject::connect(layer, &TFadeLayer::Faded, [&](bool ADimmed) { told.push_back(ADimmed); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(layer->isVisible());

    SetApplicationMainForm(&window);
    struct TForget { ~TForget() { SetApplicationMainForm(nullptr); } } forget;
    try {
        const TWindowFade outer;           // the application's main form
        const TWindowFade inner(&window);
        EXPECT_EQ(layer->Requests(), 2);
        EXPECT_TRUE(layer->isVisible());
        EXPECT_EQ(layer->geometry(), window.rect());
        throw std::runtime_error("a modal window failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(layer->Requests(), 0);
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(told, (std::vector<bool>{true, true, true, false}));
}

TEST(WindowFade, AWindowWithoutALayerOrNoWindowIsLeftAlone)
{
    QWidget window;
    auto* child = new QWidget(&window);
    {
        const TWindowFade fade(&window);
        const TWindowFade none(nullptr);
        EXPECT_EQ(TFadeLayer::Of(&window), nullptr);
    }
    EXPECT_EQ(window.findChildren<QWidget*>(), QList<QWidget*>{child});
}
