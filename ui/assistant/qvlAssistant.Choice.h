#pragma once

#include <QString>

#include <cstdint>

// What the assistant answers the window that runs it: the action and the
// options it was given. The window carries it out.
enum TResolveMethod : int { rmDeleteDuplicates = 0, rmMoveDuplicates = 1, rmRenameDuplicates = 2 };

struct TAssistantChoice
{
    std::uint8_t Rule = 0;   // the automatic selection rule that picks the duplicates
    TResolveMethod Method = rmDeleteDuplicates;
    bool Permanently = false;            // delete: not to the Trash
    QString MoveFolder;                  // move: the target folder
    bool KeepFolderStructure = true;     // move
    QString AddText;                     // rename: the text added
    bool NameAsOriginal = false;         // rename: every name made the original's
    bool UseSuffix = true;               // rename: the text after the name

    bool operator==(const TAssistantChoice&) const = default;
};
