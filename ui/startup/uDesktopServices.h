#pragma once

// The desktop services the local scanners reach through their hooks
// (TLocalScannerHooks), wired to the real ones: the choose-folder panel
// (Common.PlatformDialogs, where a test replaces the panel), the folder-tree
// picker (Common.FolderTree), the chooser of "Open with ...", the file
// previews, and the warning box that says what the desktop could not open. The start-up installs them once, before the main window exists.
// Main thread.
void InstallDesktopServices();
