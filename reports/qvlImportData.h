#pragma once

// The import of earlier results: a spreadsheet report (XLSX or legacy XLS)
// gives back the searched folders and the listed items; a scan file is read
// by the loader the caller passes.

#include "uScanTypes.Records.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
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

// One sheet's text cells by row and column (both from 0).
struct TImportSheet
{
    std::map<int, std::map<int, QString>> Rows;
    QString Cell(int ARow, int ACol) const;
    int LastRow() const { return Rows.empty() ? -1 : Rows.rbegin()->first; }
};
using TImportWorkbook = std::vector<TImportSheet>;

// Uncompressed bytes one part of an XLSX package may hold; more is refused
// as damaged.
inline constexpr qint64 MaxWorkbookPartSize = qint64(256) << 20;

// The worksheets of a workbook in their order, chart sheets left out. An XLSX
// package is read with libzip and its XML parts; a legacy file through
// FreeXL. Raises EImportError when the file is neither or is damaged.
TImportWorkbook ReadWorkbook(const QString& AFileName, qint64 AMaxPartSize = MaxWorkbookPartSize);
TImportWorkbook ReadXlsxWorkbook(const QString& AFileName, qint64 AMaxPartSize);
TImportWorkbook ReadXlsWorkbook(const QString& AFileName);

// What the import asks of the scan engine.
struct TImportContext
{
    // The current scanner knows the folder and it exists.
    std::function<bool(const QString&)> FolderExists;
    // The scanner works on the local file system: items must exist.
    bool LocalFS = true;
    // Reads a scan file: restores its settings and answers its item lines.
    std::function<QStringList(const QString&)> LoadScanFile;
};
TImportContext EngineImportContext(TScanEngine& AEngine);

// The folders and item paths of a spreadsheet report. Raises EImportError
// ("File <name> has invalid structure") when the workbook cannot be read.
void ImportFromXlsx(const QString& AFileName, QStringList& AIncludePaths, QStringList& AFiles,
                    const TImportContext& AContext);

// Never raises: a failure is logged and leaves Data empty.
void ImportData(TImportDataSource ASource, const QString& AFileName, TScanImportData& AData,
                const TImportContext& AContext);
