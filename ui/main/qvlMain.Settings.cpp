#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "qvlSettings.h"
#include "uAppSettings.h"
#include "uWindowFade.h"

void TfmMain::ShowSettingsDialog()
{
    {
        TWindowFade fade(this);
        ::Guarded("Failed to show the settings", [&] {
            TqvlSettingsForm::ShowSettings(*FEngine);
            // Whatever the answer, the settings may differ from what the
            // window shows (Cancel reads the file back).
            Synchronize([this] { TMessageManager::DefaultManager().SendMessage(this, TSettingsChangedMessage()); });
        });
    }
    UpdatePreview();
}
