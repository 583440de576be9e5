#pragma once

// Registers the side tools' launchers with the window's help menu. Main
// thread, before the main window is shown; again replaces them.
void RegisterKorvaneTools();
