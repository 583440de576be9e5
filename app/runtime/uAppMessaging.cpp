#include "uAppMessaging.h"

bool HandleOpenDocumentRequest(const QString& FileName)
{
    static const int sender = 0;  // identifies the open-document handler as sender
    TMessageManager::DefaultManager().SendMessage(&sender, TLoadScanMessage(FileName));
    return true;
}
