/*
 * Keeps one window's style sheet and light or dark theme in step with the settings: Apply runs
 * once at construction, then from message subscriptions held until destruction.
 */
#include "uToolAppearance.h"

#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "aAppStyles.h"
#include "uAppSettings.h"

#include <QWidget>

TToolAppearance::TToolAppearance(QWidget* AWindow, std::function<void(bool)> AAfter)
    : FWindow(AWindow), FAfter(std::move(AAfter))
{
    // The first run happens inside this constructor, so what AAfter touches must exist by then.
    Apply();
    TMessageManager& manager = TMessageManager::DefaultManager();
    // Settings may be saved from a worker; the window changes on its own thread.
    const auto reapply = [this](const void*, const TMessageBase&) {
        if (IsMainThread())
            Apply();
    };
    FSubscriptions.push_back(manager.SubscribeToMessage(typeid(TSettingsChangedMessage), reapply));
    FSubscriptions.push_back(manager.SubscribeToMessage(typeid(TThemeChangedMessage), reapply));
}

TToolAppearance::~TToolAppearance()
{
    // The handlers hold this object's address, so none may stay subscribed.
    for (const int id : FSubscriptions)
        TMessageManager::DefaultManager().Unsubscribe(id);
}

void TToolAppearance::Apply()
{
    const bool dark = UseDarkStyleBook();
    ApplyAppAppearance(FWindow, dark);
    FWindow->setStyleSheet(TAppStyles::StyleBook(dark));
    if (FAfter)
        FAfter(dark);
}
