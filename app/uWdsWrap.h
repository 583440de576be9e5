#pragma once

// The driver-store tool's access to the system's driver packages. Linux has
// no driver store, so the tool is unavailable and the main window hides it.

// Whether the driver-store tool can work here: never on Linux.
bool IsWdsAvailable();
