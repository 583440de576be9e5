#pragma once

// The import of earlier results: a spreadsheet report (XLSX or legacy XLS)
// gives back the searched folders and the listed items; a scan file is read
// by the loader the caller passes.

#include "uScanTypes.Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

class TScanEngine;

enum TImportDataSource : int { sfEXCEL, sfINTERNAL };

// A workbook that cannot be read.
class EImportError : public std::runtime_error
{
public:
    explicit EImportError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
};

// One text cell; row and column from 0.
struct TImportCell
{
    int Row = 0;
    int Col = 0;
    QString Text;
};

// One sheet's kept text cells, by row and then column, each cell once: 32
// bytes a cell besides its text, where a map of rows of maps took some 150.
struct TImportSheet
{
    std::vector<TImportCell> Cells;
    // The sheet holds a cell, kept or not.
    bool HasCells = false;
    QString Cell(int ARow, int ACol) const;
    int LastRow() const { return Cells.empty() ? -1 : Cells.back().Row; }
    // Puts the cells read into their order; of a cell given twice the last
    // one read stays.
    void SortCells();
};
using TImportWorkbook = std::vector<TImportSheet>;

// What reading a workbook may cost. A report of the largest sheet a
// spreadsheet holds (1,048,576 rows) is some 500 MB of sheet XML and
// strings; the import keeps two of its columns, two million cells. A file
// beyond a bound is refused as damaged: the XML is read as a stream, and
// what stays in memory is the cells kept (some 50 bytes each besides their
// text) and their text, a few hundred MB at most.
struct TWorkbookLimits
{
    // Uncompressed bytes of the package's parts read, all together.
    qint64 MaxBytes = qint64(1) << 30;
    // A legacy workbook's size: a legacy report of a million items is some
    // 130 MB, and FreeXL holds two to three times the file.
    qint64 MaxLegacySize = qint64(256) << 20;
    // Cells kept, all sheets together.
    qint64 MaxCells = qint64(1) << 22;
    // Characters of the kept cells' texts, all sheets together (a text
    // shared by many cells is counted once).
    qint64 MaxText = qint64(1) << 27;
    // Cells a legacy workbook's sheets claim, all together: FreeXL takes
    // 16 bytes for each before it reads one. A legacy report of a million
    // items of nine columns claims some ten million.
    qint64 MaxLegacyCells = qint64(1) << 24;
    // The columns kept (from 0); none keeps every column.
    QList<int> Columns;
};

// The worksheets of a workbook in their order, chart sheets left out. An XLSX
// package is read with libzip and its XML parts; a legacy file through
// FreeXL. Raises EImportError when the file is neither, is damaged, or goes
// beyond ALimits.
TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits = {});
TImportWorkbook ReadXlsxWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits);
TImportWorkbook ReadXlsWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits);

// What the import asks of the scan engine.
struct TImportContext
{
    // The current scanner knows the folder and it exists.
    std::function<bool(const QString&)> FolderExists;
    // The scanner works on the local file system: items must exist.
    bool LocalFS = true;
    // Reads a scan file: restores its settings and answers its items.
    std::function<TPathList(const QString&)> LoadScanFile;
};
TImportContext EngineImportContext(TScanEngine& AEngine);

// The folders and item paths of a spreadsheet report. Raises EImportError
// ("File <name> has invalid structure") when the workbook cannot be read,
// with the reason nested in it (std::rethrow_if_nested).
void ImportFromXlsx(const QString& AFileName, QStringList& AIncludePaths, TPathList& AFiles,
                    const TImportContext& AContext);

// Never raises: a failure is logged and leaves Data empty.
void ImportData(TImportDataSource ASource, const QString& AFileName, TScanImportData& AData,
                const TImportContext& AContext);
