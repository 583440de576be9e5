/*
 * Turns raw settings values into a window state and into bounds that fit the screen, and reads a
 * live window back into the values to keep. Restoring takes whatever numbers are readable, grows
 * the size to the minimum and then clamps both axes with one helper. No window is changed here:
 * the caller applies what is returned.
 */
#include "qvlMain.Geometry.h"

#include <QWidget>

#include <algorithm>

namespace {

std::optional<int> RawInteger(const QVariantMap& RawValues, const QString& Key)
{
    const auto it = RawValues.constFind(Key);
    if (it == RawValues.constEnd())
        return std::nullopt;
    // A value that does not convert to an integer counts as missing, so the caller keeps its own
    // default.
    bool ok = false;
    const int value = it.value().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Start and length of the window on one axis, placed inside the area's
// [AreaStart, AreaStart + AreaLength).
int ClampStart(int Start, int Length, int AreaStart, int AreaLength)
{
    if (Start < AreaStart)
        Start = AreaStart;
    // In an area from 0 to 1920, a length of 1024 starting at 1500 would end at 2524: room is 896,
    // and so is the new start. A length of 2000 gives a room of -80, so the start is the area's
    // edge.
    if (Start + Length > AreaStart + AreaLength) {
        const int room = AreaLength - Length;
        Start = room < 1 ? AreaStart : AreaStart + room;
    }
    return Start;
}

} // namespace

std::optional<int> StoredWindowState(const QVariantMap& RawValues)
{
    const std::optional<int> state = RawInteger(RawValues, QStringLiteral("WindowState"));
    if (state && *state >= 0 && *state <= 2)
        return state;
    return std::nullopt;
}

QRect RestoredWindowBounds(const QRect& Current, const QVariantMap& RawValues, const QSize& Minimum,
                           const QRect& WorkArea)
{
    int left = Current.left();
    int top = Current.top();
    if (const auto x = RawInteger(RawValues, QStringLiteral("WindowPosX")); x && *x != -1)
        left = *x;
    if (const auto y = RawInteger(RawValues, QStringLiteral("WindowPosY")); y && *y != -1)
        top = *y;
    QSize size = Current.size();
    if (const auto w = RawInteger(RawValues, QStringLiteral("WindowWidth")))
        size.setWidth(*w);
    if (const auto h = RawInteger(RawValues, QStringLiteral("WindowHeight")))
        size.setHeight(*h);
    // Comes before the clamping, which needs the final size to tell where the window ends.
    size = size.expandedTo(Minimum);
    if (WorkArea.isEmpty())
        return {QPoint(left, top), size};

    left = ClampStart(left, size.width(), WorkArea.left(), WorkArea.width());
    top = ClampStart(top, size.height(), WorkArea.top(), WorkArea.height());
    return {QPoint(left, top), size};
}

QSize MainFormMinimumSize(const QSize& Current, const QSize& WorkArea)
{
    const QSize wanted = Current.expandedTo(MainFormDesignSize);
    if (WorkArea.isEmpty())
        return wanted;
    return wanted.boundedTo(WorkArea);
}

TMainFormGeometry MainFormGeometry(const QWidget& Form)
{
    TMainFormGeometry result;
    const Qt::WindowStates state = Form.windowState();
    // Tested before the minimised flag, as Qt can set both: a maximised window that was then
    // minimised is kept as 2.
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        result.WindowState = 2;
    else if (state & Qt::WindowMinimized)
        result.WindowState = 1;
    QRect normal = Form.normalGeometry();
    if (!normal.isValid() || normal.isEmpty())
        normal = Form.geometry();
    result.Left = normal.left();
    result.Top = normal.top();
    result.Width = normal.width();
    result.Height = normal.height();
    return result;
}
