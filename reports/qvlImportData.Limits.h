#pragma once

// The count of what a workbook reader keeps, against the workbook's limits;
// shared by the XLSX and the legacy reader.

#include "qvlImportData.h"

class TCellBudget
{
public:
    explicit TCellBudget(const TWorkbookLimits& ALimits) : FLimits(ALimits) {}

    bool Keeps(int ACol) const { return FLimits.Columns.isEmpty() || FLimits.Columns.contains(ACol); }

    // One more cell kept.
    void AddCell()
    {
        if (++FCells > FLimits.MaxCells)
            throw EImportError(QStringLiteral("The workbook holds more cells than %1").arg(FLimits.MaxCells));
    }
    // Characters of text kept.
    void AddText(qsizetype AChars)
    {
        FText += AChars;
        if (FText > FLimits.MaxText)
            throw EImportError(QStringLiteral("The workbook holds more text than %1 characters").arg(FLimits.MaxText));
    }

    const TWorkbookLimits& Limits() const { return FLimits; }

private:
    const TWorkbookLimits& FLimits;
    qint64 FCells = 0;
    qint64 FText = 0;
};
