/*
 * Holds the installed folder picker in one function-local static and forwards SelectTreeFolder to
 * it, with an empty answer while none is set.
 */
#include "Common.FolderTree.h"

#include <utility>

namespace {

TFolderTreePicker& InstalledPicker()
{
    static TFolderTreePicker picker;
    return picker;
}

} // namespace

TFolderTreePicker SetFolderTreePicker(TFolderTreePicker Picker)
{
    return std::exchange(InstalledPicker(), std::move(Picker));
}

QString SelectTreeFolder(const QString& Prompt, const TFolderTreeSource& Source, TTreeImageSet ImageSet)
{
    // A copy, so the running picker stays alive even if another is installed meanwhile.
    const TFolderTreePicker picker = InstalledPicker();
    return picker ? picker(Prompt, Source, ImageSet) : QString();
}

QString FolderTreeCallbackPath(const QString& Path)
{
    // "//a/b//" becomes "/a/b", and "/" becomes empty.
    QString path = Path;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

TScopedFolderTreePicker::TScopedFolderTreePicker(TFolderTreePicker Picker)
    : FPrevious(SetFolderTreePicker(std::move(Picker)))
{
}

TScopedFolderTreePicker::~TScopedFolderTreePicker()
{
    SetFolderTreePicker(std::move(FPrevious));
}
