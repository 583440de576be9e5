#pragma once

// The application's own messages; the manager that carries them is
// Common.Messaging.

#include "Common.Messaging.h"

#include <QString>

// Messages between components and the main window that are not tied to the
// scan model or the settings.

enum TOsWindowState : int {
    owsWillMiniaturize,
    owsWillEnterFullScreen,
    owsDidDeminiaturize,
    owsDidEnterFullScreen,
    owsDidExitFullScreen
};

class TWindowStateChanged final : public TMessage<TOsWindowState> { using TMessage::TMessage; };
// Paths handed over by a second start or the file manager, joined by line feeds.
class TExternalStringMessage final : public TMessage<QString> { using TMessage::TMessage; };
// True: a modal window opens over the main window, which dims itself.
class TFadeNotify final : public TMessage<bool> { using TMessage::TMessage; };
// Full path of a file to open as a scan file.
class TLoadScanMessage final : public TMessage<QString> { using TMessage::TMessage; };
// True: an action on the results starts and the window disables its controls.
class TDisableUiMessage final : public TMessage<bool> { using TMessage::TMessage; };

// Entry point for the system's request to open a document: announces it as a
// TLoadScanMessage and accepts it, whatever the file is.
bool HandleOpenDocumentRequest(const QString& FileName);
