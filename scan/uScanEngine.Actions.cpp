// The resolve actions on the selection and their undo.

#include "uScanEngine.h"

#include "uScanEngine.Internal.h"

namespace
{
// TODO: the resolve workers and the undo worker land here. Until then every
// action fails at once, touches nothing and still ends its progress, so the
// caller's interface comes back.
void NotAvailable(const char* AAction, const TProgressCallback& AProgressCallback)
{
    AppLog().WriteLog(QStringLiteral("Failed to %1: resolve actions are not available").arg(QLatin1String(AAction)),
                      TLogLevel::Errors);
    if (AProgressCallback)
        AProgressCallback(TProgressInfo{}, true);
}
}

void TScanEngine::DeleteSelected(bool, const TProgressCallback& AProgressCallback)
{
    NotAvailable("delete selected", AProgressCallback);
}

void TScanEngine::MoveSelected(const TFolder*, bool, const TProgressCallback& AProgressCallback)
{
    NotAvailable("move selected", AProgressCallback);
}

void TScanEngine::RenameSelected(const QString&, bool, bool, const TProgressCallback& AProgressCallback)
{
    NotAvailable("rename selected", AProgressCallback);
}

void TScanEngine::ReplaceSelected(const TProgressCallback& AProgressCallback, TFSLinkType)
{
    NotAvailable("replace selected", AProgressCallback);
}

void TScanEngine::UndoLastAction(const TProgressCallback& AProgressCallback)
{
    NotAvailable("undo last action", AProgressCallback);
}
