#pragma once

#include "uScanTypes.Enums.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <utility>
#include <vector>

class TFileInfo;

// One row of the results grid, copied from the engine's visible list on the
// main thread when the engine announces a new result set or selection. The
// grid paints from these copies only: a worker that changes or frees items
// can never pull data out from under a paint.
struct TResultRow
{
    // Identity only (the current row across a sort); never dereferenced by the grid.
    const TFileInfo* Item = nullptr;
    int GroupNo = 0;
    bool GroupExpanded = false;
    bool Checked = false;
    bool Resolved = false;
    bool Master = false;
    bool SymLink = false;
    bool HardLink = false;
    bool Unsafe = false;   // the group's selection leaves no copy (when coloured at all)
    QString Name;
    QString DisplayPath;
    std::int64_t Size = 0;
    QDateTime Modified;
    // The values of the scanner's further attributes (music, mail), only those it has.
    std::vector<std::pair<TSupportedAttribute, QVariant>> Values;

    QVariant Value(TSupportedAttribute AAttr) const
    {
        for (const auto& [attr, value] : Values)
            if (attr == AAttr)
                return value;
        return QVariant();
    }
};

// The visible result list at one moment, with the engine's result identity.
struct TResultSnapshot
{
    QUuid DataGuid;
    std::vector<TResultRow> Rows;
};
