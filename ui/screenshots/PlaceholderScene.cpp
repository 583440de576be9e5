#include "Screenshots.h"

#include <QLabel>

// Until the main window lands: proves the offscreen rendering works.
static TScreenshotScene placeholder("placeholder", [] {
    QLabel label(QStringLiteral("Korvane"));
    label.resize(320, 120);
    SaveScreenshot(&label, QStringLiteral("placeholder"));
});
