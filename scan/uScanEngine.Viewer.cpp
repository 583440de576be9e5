// The viewer commands of the result screen: the preview and the item's file
// shown in other programs.

#include "uScanEngine.h"

#include "uPreviewGenerator.h"
#include "uScanEngine.Internal.h"

#include <QImage>

#include <mutex>

using namespace ScanEngineInternal;

// ---- Viewer ----

void TScanEngine::GeneratePreview(TFileInfo* AItem, QImage* AImage)
{
    GuardedVoid("Failed to generate preview", [&] {
        if (!FRegistry.HasRegistry()) {
            // With no registry no generator is made, so the image is blanked here; pixel value 0
            // is transparent in a format with alpha and black in RGB32.
            if (AImage != nullptr)
                AImage->fill(0u);
            return;
        }
        Viewer().Preview(AItem, AImage);
    });
}

void TScanEngine::ClearPreview(QImage* APreviewImg)
{
    GuardedVoid("Failed to clear preview", [&] {
        if (!FRegistry.HasRegistry())
            return;
        // A drawing still on its way must not land in the cleared image.
        {
            std::lock_guard lock(FPreviewLock);
            // The field is read directly, since Viewer() would create a generator just to clear an
            // image.
            if (FPreviewGenerator)
                FPreviewGenerator->Forget(APreviewImg);
        }
        // The scanner is called after the lock's block has ended, so its work does not hold up
        // Viewer() or InvalidatePreviews().
        if (TScanner* scanner = CurrentScanner())
            scanner->ClearPreview(APreviewImg);
    });
}

// Shared path of the commands that need an item: AOperation is the TScanner method to run on it,
// and AFailure the text for a failure. A null AFile means the current item; with no item or no
// scanner the call does nothing.
void TScanEngine::ShowWith(TFileInfo* AFile, const char* AFailure, void (TScanner::*AOperation)(TFileInfo&))
{
    GuardedVoid(AFailure, [&] {
        if (!FRegistry.HasRegistry())
            return;
        TFileInfo* item = AFile ? AFile : FResults.CurrentItem();
        TScanner* scanner = CurrentScanner();
        if (item != nullptr && scanner != nullptr)
            (scanner->*AOperation)(*item);
    });
}

void TScanEngine::ShowProperties(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file properties", &TScanner::ShowProperties);
}

void TScanEngine::ShowFile(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file", &TScanner::ShowFile);
}

void TScanEngine::ShowFileWith(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file with", &TScanner::ShowFileWith);
}

void TScanEngine::ShowFileLocation(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file location", &TScanner::ShowFileLocation);
}

void TScanEngine::ShowTrashFolder(TFileInfo* AFile)
{
    // Does not go through ShowWith, which drops the call when there is no item; here the scanner
    // may receive null.
    GuardedVoid("Failed to show trash folder", [&] {
        if (!FRegistry.HasRegistry())
            return;
        // The Trash is shown even without an item.
        if (TScanner* scanner = CurrentScanner())
            scanner->ShowTrashFolder(AFile ? AFile : FResults.CurrentItem());
    });
}
