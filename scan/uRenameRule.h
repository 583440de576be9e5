#pragma once

#include "uScanTypes.Items.h"

#include <QString>

// The new name the rename action gives an item: a base with AAddText after
// it (AUseSuffix) or before it, then the item's extension. The base is the
// item's name without its extension, or, with ANameAsOriginal, the name
// without extension of AOriginal (the group's original for the item).
//
// A name without an extension ("README", ".bashrc") keeps none: the model's
// Extension answers the whole name there, and appending it would give
// "README_dupREADME". Empty when ANameAsOriginal and there is no original.
QString RenamedFileName(const TFileInfo& AItem, const TFileInfo* AOriginal, const QString& AAddText,
                        bool ANameAsOriginal, bool AUseSuffix);
