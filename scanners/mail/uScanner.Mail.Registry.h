#pragma once

class TScanEngine;

// Registers the mail scan modes whose store and application this system has;
// start-up calls it once, after the local modes. On a system without Mail or
// Outlook neither mode is offered.
void RegisterMailScanModes(TScanEngine& AEngine);
