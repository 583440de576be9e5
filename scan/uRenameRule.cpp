#include "uRenameRule.h"

QString RenamedFileName(const TFileInfo& AItem, const TFileInfo* AOriginal, const QString& AAddText,
                        bool ANameAsOriginal, bool AUseSuffix)
{
    if (ANameAsOriginal && AOriginal == nullptr)
        return QString();
    const QString base = ANameAsOriginal ? AOriginal->NameNoExt() : AItem.NameNoExt();
    // NameNoExt answers the whole name exactly when there is no extension.
    const QString extension = AItem.NameNoExt() == AItem.Name() ? QString() : AItem.Extension();
    return (AUseSuffix ? base + AAddText : AAddText + base) + extension;
}
