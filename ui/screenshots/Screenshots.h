#pragma once

#include <QString>

#include <functional>

class QWidget;

// Offscreen pictures of the windows, for checking the look without a display.
// Each scene file registers its scenes with a static TScreenshotScene object;
// a scene builds its window and calls SaveScreenshot once or more.
class TScreenshotScene
{
public:
    using TRender = std::function<void()>;
    TScreenshotScene(const char* Name, TRender Render);
};

// Renders Widget (shown, laid out, events processed) into <out>/<Name>.png.
void SaveScreenshot(QWidget* Widget, const QString& Name);
