#pragma once

// What a workbook reader keeps as it reads, counted against the budget as it
// grows; shared by the XLSX and the legacy reader.

#include "qvlImportData.h"

#include <memory>
#include <vector>

class TBookBuilder
{
public:
    TBookBuilder(const TWorkbookLimits& ALimits, TImportBudget& ABudget);
    ~TBookBuilder();
    TBookBuilder(const TBookBuilder&) = delete;
    TBookBuilder& operator=(const TBookBuilder&) = delete;

    bool Keeps(int ACol) const { return FLimits.Columns.isEmpty() || FLimits.Columns.contains(ACol); }

    // A text kept, once; its id.
    std::uint32_t AddText(QStringView AText);
    // A kept cell whose text has the id AText.
    void AddCell(TImportSheet& ASheet, int ARow, int ACol, std::uint32_t AText);
    // Something else held for a while (a table of the reader's own).
    void Hold(qint64& APart, qint64 ABytes) { FBudget.Update(APart, ABytes); }

    // The sheets with their cells in order, sharing the texts. The budget
    // still counts them: the caller holds them now.
    TImportWorkbook Finish(TImportWorkbook ASheets);

    const TWorkbookLimits& Limits() const { return FLimits; }

private:
    void SortCells(TImportSheet& ASheet);

    const TWorkbookLimits& FLimits;
    TImportBudget& FBudget;
    std::shared_ptr<TImportTexts> FTexts;
    qint64 FTextBytes = 0;  // as last counted
    qint64 FCellBytes = 0;
};
