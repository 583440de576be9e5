/*
 * Keeps at most one launcher per place in a process-wide list and hands out copies on lookup.
 */
#include "uToolLaunchers.h"

#include <vector>

namespace {

std::vector<TToolLauncher>& Launchers()
{
    // Built on first use, so even a static initialiser elsewhere can register.
    static std::vector<TToolLauncher> launchers;
    return launchers;
}

} // namespace

void RegisterToolLauncher(TToolLauncher ALauncher)
{
    for (TToolLauncher& launcher : Launchers())
        if (launcher.Place == ALauncher.Place) {
            // Registering a place again replaces its launcher.
            launcher = std::move(ALauncher);
            return;
        }
    Launchers().push_back(std::move(ALauncher));
}

std::optional<TToolLauncher> FindToolLauncher(const QString& APlace)
{
    for (const TToolLauncher& launcher : Launchers())
        if (launcher.Place == APlace)
            return launcher;
    return std::nullopt;
}
