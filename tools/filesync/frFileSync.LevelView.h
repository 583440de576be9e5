#pragma once

#include "frFileSync.Compare.h"

#include <QString>
#include <QStringList>

#include <array>

// The paired rows of one folder level: row i of the left and of the right
// list are the two sides of one name, a placeholder where a side lacks it,
// and a level-up row first when both panels are below their roots.
struct TLevelView
{
    std::array<TFSObjectList, 2> Rows;
};

// Rows of the direct children of ALevels (folders first, then files, paired
// by exact name). Rows of differing files, of their counterparts and of the
// folders that hold them get IsDiff, which stays on those entries.
TLevelView BuildLevelView(const std::array<TFSObjectList, 2>& AFiles, const std::array<QString, 2>& ARoots,
                          const std::array<QString, 2>& ALevels, const QStringList& ADiffs);

// The folder that holds APath (up to its last "/").
QString ParentLevel(const QString& APath);
