#pragma once

#include "Common.Messaging.h"

#include <QString>

#include <cstdint>

// The result of an update check and the message that carries it from the
// check's worker thread to the main window.

struct TUpdateInfo
{
    QString Version;         // offered version, trimmed
    QString DownloadUrl;     // the installer's address, trimmed
    std::int64_t FileSize = 0;   // announced size in bytes; 0 when none was announced
    bool IsNew = false;      // the offered version is newer than the running one
    bool Silent = false;     // the check ran without a user request
};

// Sent once per finished check, on the main thread.
class TUpdateAvailableMessage final : public TMessage<TUpdateInfo> { using TMessage::TMessage; };
