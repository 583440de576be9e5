/*
 * Defines one shared constant TAutoSelectParams, initialised from empty braces.
 */
#include "uScanTypes.Records.h"

const TAutoSelectParams EmptyAutoSelectParams{};
