#pragma once

#include "Common.Messaging.h"
#include "uScanTypes.Enums.h"

#include <QString>

// Messages through which the engine and the settings tell the main window
// what happened. All go through TMessageManager::DefaultManager().

// The engine's status changed; sender the engine, delivered on the main thread.
class TScanStatusMessage final : public TMessage<TScanStatus> { using TMessage::TMessage; };
// The result list changed (scan end, sort, filter, removal); sender null.
class TResultSetChanged final : public TMessageBase {};
// A scan ended by a failure (the text says which); its partial results were
// discarded, so the window must not show them as an empty result. Sender null.
class TScanFailedMessage final : public TMessage<QString> { using TMessage::TMessage; };
// The hashes a scan computed could not all be written to the hash cache; the
// text says why. Sender null, delivered on the main thread.
class TCacheNotSavedMessage final : public TMessage<QString> { using TMessage::TMessage; };
// The skip rules met hidden items or folders during the analysis; sender null.
class THiddenObjectsDetected final : public TMessageBase {};
// The checked items changed.
class TSelectionChanged final : public TMessageBase {};
// The table or tree view was switched.
class TViewModeChangedMessage final : public TMessageBase {};
// Sent by the settings before and after the scan mode changes.
class TChangeScanModeMessage final : public TMessage<TChangeScanModeEvent> { using TMessage::TMessage; };
