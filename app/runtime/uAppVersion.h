#pragma once

// The running version, offered once more under this unit's name: the very
// routine of Common.AppRuntime (GetAppVersion).
#include "Common.AppRuntime.h"
