#pragma once

// The import of earlier results: a spreadsheet report (XLSX or legacy XLS)
// gives back the searched folders and the listed items; a scan file is read
// by the loader the caller passes.

#include "uScanTypes.Records.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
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

// The texts of a workbook's kept cells, each once (a shared string used by
// many cells is held once), as UTF-8 in one buffer: a text costs its bytes
// and four more, where a string of its own took some 40 bytes besides twice
// its length.
class TImportTexts
{
public:
    // The id of a new text.
    std::uint32_t Add(QStringView AText);
    QString Text(std::uint32_t AId) const;
    qsizetype Size() const { return static_cast<qsizetype>(FEnds.size()); }
    // What it holds in memory.
    qint64 HeldBytes() const;

private:
    QByteArray FBytes;
    std::vector<std::uint32_t> FEnds;  // of each text in FBytes; it begins where the one before ends
};

// One kept text cell: row and column from 0, its text's id among the
// workbook's texts. 12 bytes a cell.
struct TImportCell
{
    std::int32_t Row = 0;
    std::int32_t Col = 0;
    std::uint32_t Text = 0;
};

// One sheet's kept text cells, by row and then column, each cell once.
struct TImportSheet
{
    std::vector<TImportCell> Cells;
    // The sheet holds a cell, kept or not.
    bool HasCells = false;
    // The workbook's texts, shared by its sheets.
    std::shared_ptr<const TImportTexts> Texts;

    QString Text(const TImportCell& ACell) const { return Texts ? Texts->Text(ACell.Text) : QString(); }
    QString Cell(int ARow, int ACol) const;
    int LastRow() const { return Cells.empty() ? -1 : Cells.back().Row; }
};
using TImportWorkbook = std::vector<TImportSheet>;

// What a reader holds in memory, all of it together, against one bound: a
// bound per table (cells, texts, paths) let each of them take it, and a
// workbook within all of them took 700 MB.
class TImportBudget
{
public:
    explicit TImportBudget(qint64 AMaxBytes) : FMax(AMaxBytes) {}

    // APart (what one table held when last told) now holds ABytes. Raises
    // EImportError when all together would be beyond the bound.
    void Update(qint64& APart, qint64 ABytes);
    qint64 Held() const { return FHeld; }
    // The most it held at once.
    qint64 Peak() const { return FPeak; }
    qint64 Max() const { return FMax; }

private:
    qint64 FMax;
    qint64 FHeld = 0;
    qint64 FPeak = 0;
};

// What reading a workbook may cost. A report of the largest sheet a
// spreadsheet holds (1,048,576 rows) is some 500 MB of sheet XML and
// strings, read as a stream; what stays in memory is the cells kept (12
// bytes each), their texts once each, and the item list made of them, all
// within MaxHeldBytes. A file beyond a bound is refused.
struct TWorkbookLimits
{
    // Uncompressed bytes of the package's parts read, all together.
    qint64 MaxBytes = qint64(1) << 30;
    // A legacy workbook's size. What FreeXL holds of it (LegacyHeldBytes)
    // counts against MaxHeldBytes before it is opened.
    qint64 MaxLegacySize = qint64(256) << 20;
    // Cells a legacy workbook's sheets claim, all together: FreeXL takes
    // 16 bytes for each before it reads one. A legacy report of a million
    // items of nine columns claims some ten million.
    qint64 MaxLegacyCells = qint64(1) << 24;
    // Everything the reader and the import hold at once: cells, texts, the
    // folders and the item list. With the program's own memory and what
    // moves while a table grows, an import stays below 400 MB: a report of
    // 1,048,000 items of 127-character paths, each in a folder of its own,
    // holds 283 MiB here at most and peaked at 310 MB.
    qint64 MaxHeldBytes = qint64(300) << 20;
    // The columns kept (from 0); none keeps every column.
    QList<int> Columns{};
};

// What FreeXL holds of a legacy workbook of AFileSize bytes whose sheets
// claim ACells cells: the file and its strings, some three times the file
// (a report of 82 MB took 279 MB, one of 110 MB 373 MB), and 16 bytes a cell.
inline qint64 LegacyHeldBytes(qint64 AFileSize, qint64 ACells)
{
    return AFileSize * 7 / 2 + 16 * ACells;
}

// The worksheets of a workbook in their order, chart sheets left out. An XLSX
// package is read with libzip and its XML parts; a legacy file through
// FreeXL. Raises EImportError when the file is neither, is damaged, or goes
// beyond ALimits.
TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits = {});
// The same, what it holds counted in ABudget (which may count more), which
// still counts the workbook's cells and texts when it returns: the caller
// holds them then.
TImportWorkbook ReadWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget);
TImportWorkbook ReadXlsxWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget);
TImportWorkbook ReadXlsWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget);

// What the import asks of the scan engine.
struct TImportContext
{
    // The current scanner knows the folder and it exists. Asked on a
    // worker thread, while the window keeps painting.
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
// Everything it holds at once (the workbook's cells and texts, the folders
// and the item list) counts against ALimits.MaxHeldBytes; beyond it the
// import is refused with EImportError, with the reason.
void ImportFromXlsx(const QString& AFileName, QStringList& AIncludePaths, TPathList& AFiles,
                    const TImportContext& AContext, const TWorkbookLimits& ALimits = {});

// Never raises: a failure is logged and leaves Data empty.
void ImportData(TImportDataSource ASource, const QString& AFileName, TScanImportData& AData,
                const TImportContext& AContext);
