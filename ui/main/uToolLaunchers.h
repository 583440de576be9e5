#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The side tools the help menu opens. The window knows none of them: the
// program's start-up registers each tool's launcher under the menu place it
// fills, and a place without one stays hidden. Main thread.
struct TToolLauncher
{
    QString Place;   // the help menu entry's object name ("miHelpHashCalc")
    QString Title;   // its caption, translated when the menu opens
    std::function<void(QWidget* AParent)> Open;
};

// Adds ALauncher, or replaces the one registered under its place.
void RegisterToolLauncher(TToolLauncher ALauncher);

// The launcher registered under APlace, if any.
std::optional<TToolLauncher> FindToolLauncher(const QString& APlace);
