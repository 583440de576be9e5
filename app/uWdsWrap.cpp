/*
 * Answers a constant false without asking the system anything.
 */
#include "uWdsWrap.h"

bool IsWdsAvailable() { return false; }
