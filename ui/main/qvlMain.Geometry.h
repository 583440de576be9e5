#pragma once

#include "uAppSettings.h"

#include <QRect>
#include <QSize>
#include <QVariantMap>

#include <optional>

class QWidget;

// Where the main window is placed and what the settings keep of it. Pure
// functions of their arguments, so the placement rules are tested without a
// real screen.

// The client size the window is designed for, and its smallest size.
inline constexpr QSize MainFormDesignSize{1024, 730};

// The "WindowState" of the settings' raw values when it is 0 (normal),
// 1 (minimised) or 2 (maximised); nothing for a missing or other value.
std::optional<int> StoredWindowState(const QVariantMap& RawValues);

// The bounds for the first show: Current, with the stored "WindowPosX" and
// "WindowPosY" (unless missing or -1) and "WindowWidth" and "WindowHeight"
// (when present), grown to Minimum; then moved inside WorkArea: a window that
// starts before the area starts at its edge, one that ends beyond it is moved
// back so that it ends at the edge, but never to before the area's start (so
// a window larger than the area starts at its edge). The size is kept. An
// empty WorkArea (the screen is not known yet) leaves the position as stored.
QRect RestoredWindowBounds(const QRect& Current, const QVariantMap& RawValues, const QSize& Minimum,
                           const QRect& WorkArea);

// The smallest size: Current grown to the design size, but never larger than
// the work area, so the window always fits on a small screen.
QSize MainFormMinimumSize(const QSize& Current, const QSize& WorkArea);

// What the settings keep: the window state's code and the normal geometry
// (the one a maximised or minimised window returns to).
TMainFormGeometry MainFormGeometry(const QWidget& Form);
