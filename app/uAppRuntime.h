#pragma once

// The application's own form of Common.AppRuntime, the name fixed to the
// product. Every general function stays available through this header.

#include "Common.AppRuntime.h"
#include "uProductInfo.h"

#include <QString>

// The product name, "Korvane".
QString GetProductName();

// $XDG_DATA_HOME/Korvane/, created with mode 0700 when missing.
QString GetAppDataFolder();

// The default log folder: $XDG_STATE_HOME/Korvane/; without a home, the data
// folder followed by "Logs".
QString GetLogFolder();

// BuildAppTitle of the product name.
QString GetAppTitle();

// Where the update download is stored: the data folder + "Korvane.dmg".
QString GetUpdateInstallerPath();
