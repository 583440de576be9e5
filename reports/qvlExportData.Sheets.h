#pragma once

// The spreadsheet report's layout, shared by the XLSX and the legacy XLS
// writer: each writes the cells the layout hands it.

#include "qvlExportData.h"

#include <QString>

enum class TSheetCellFormat { Plain, Header, OddRow, EvenRow };

class ISpreadsheetSink
{
public:
    virtual ~ISpreadsheetSink() = default;
    // Starts the next sheet; the cells and widths that follow belong to it.
    virtual void AddSheet(const QString& AName) = 0;
    // Row and column from 0; every cell is a text cell.
    virtual void WriteText(int ARow, int ACol, const QString& AText, TSheetCellFormat AFormat) = 0;
    // AWidth in 1/256 of a character width.
    virtual void SetColumnWidth(int ACol, int AWidth) = 0;
};

// Sheets of a legacy workbook for ACount items: one more than whole sheets of
// 65,535 plus one for the rest (0 items: 1 sheet).
int XlsSheetCount(qint64 ACount);

// A name a workbook accepts: no []:*?/\, not empty, at most 31 characters.
QString ValidSheetName(const QString& AName);

// The column width for a text: 50 times its width in pixels in Arial at
// 10 points, measured with Liberation Sans, which has Arial's metrics.
int SheetColumnWidth(const QString& AText);

// Sheets of an XLSX workbook for ACount items when the first sheet's column
// header is on row AHeaderRow (0-based) and a sheet holds ASheetRows rows:
// as many as the items need, at least one.
int XlsxSheetCount(qint64 ACount, int AHeaderRow, int ASheetRows);

// Writes the report into the sink, the rows read as they go; ALegacy splits
// them over sheets of the legacy format's size and number, XLSX over sheets
// of ARun.XlsxSheetRows rows.
void FillSpreadsheet(const TReportData& AData, ISpreadsheetSink& ASink, bool ALegacy, const TReportRun& ARun = {});

// The legacy XLS workbook of the report, written to AFileName as
// ExportToXlsx writes it.
void WriteXlsReport(const QString& AFileName, const TReportData& AData, const TReportRun& ARun);
