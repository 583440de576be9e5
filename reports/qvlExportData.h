#pragma once

// Result reports: the visible result list written as plain text in fixed
// columns, CSV, HTML or a spreadsheet (XLSX, or legacy XLS for any other
// name). A TReportData holds what the report says of the list and where its
// rows come from; the writers read the rows one at a time as they write, so
// a report of a million rows never holds its text. Every report is written
// to a temporary file and renamed into place, so a failure or a stop never
// leaves a half file under the name and keeps the one that was there.

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class TScanEngine;

enum TExportDataFormat : int { dfTXT, dfCSV, dfHTML, dfEXCEL };
inline constexpr int ExportDataFormatCount = dfEXCEL + 1;

struct TExportFormatInfo
{
    const char* Extension;     // default extension, without the point
    const char* Filter;        // save-dialog filter, "Description (*.a)|*.a" pairs
    const char* ErrorSuffix;   // put between "Failed to export data" and the path
};
const TExportFormatInfo& ExportFormatInfo(TExportDataFormat AFormat);

// A report that could not be written; the message says why.
class EExportError : public std::runtime_error
{
public:
    explicit EExportError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
};

// A report given up because its run asked to stop: nothing was written.
class EExportStopped final : public EExportError
{
public:
    EExportStopped() : EExportError(QStringLiteral("The export was stopped")) {}
};

// Writes text to a device as UTF-16 little-endian; raises EExportError when
// the device refuses bytes.
class TUnicodeStreamHelper
{
public:
    explicit TUnicodeStreamHelper(QIODevice& ADevice) : FDevice(ADevice) {}
    // The byte-order mark FF FE.
    void WritePreamble();
    // The text's code units, no terminator.
    void WriteString(QStringView AText);
    // The text and one LF (0A 00).
    void Writeln(QStringView AText = {});

private:
    QIODevice& FDevice;
};

// The English caption of a report column (translate when written).
QString ReportColumnCaption(TSupportedAttribute AAttr);

// What every report's header block shows.
struct TReportSummary
{
    QDateTime SearchDate;       // local time of the export
    qint64 ListedCount = 0;     // items of the visible result list
    QString OriginalsSize;      // size texts with their unit
    QString DuplicatesSize;
    QStringList Folders;        // the searched folders
};

struct TReportRow
{
    int ListNumber = 0;   // position in the visible result list plus 1
    int GroupNo = 0;
    QStringList Cells;    // display texts, one per column
    QString Url;          // the item's URL attribute as text
};

// The rows of a report, read one at a time in their order as a writer goes
// (the text report reads them twice, the first time for its widths).
class IReportRows
{
public:
    virtual ~IReportRows() = default;
    virtual qint64 Count() const = 0;
    // Row AIndex (0 to Count - 1) into ARow, whose storage it reuses; its
    // URL only when AWithUrl (the HTML report's links). On the writer's
    // thread, while whatever the rows are read from stays as it is.
    virtual void Read(qint64 AIndex, TReportRow& ARow, bool AWithUrl) const = 0;
};

struct TReportData
{
    TReportSummary Summary;
    std::vector<TSupportedAttribute> Columns;
    QStringList Captions;   // translated, one per column
    // The rows, held here (a short list made by hand) or read from Source
    // as they are written; with a source, these are not read.
    std::vector<TReportRow> Rows;
    std::shared_ptr<const IReportRows> Source;
    bool LocalFS = false;   // paths link to the local files
    bool WebView = false;   // names link to the item's web address
};

// The number of the report's rows, held or read from its source.
qint64 ReportRowCount(const TReportData& AData);

// The rows of the engine's visible result list (only the checked ones with
// ASelectedOnly) in the given columns; no columns: the scanner's own. The
// summary and the list of items are taken now, on the caller's thread; the
// cells are read from the items as the report is written, so the items must
// stay as they are until it is done. AUnits: how the summary writes sizes.
TReportData CollectReportData(TScanEngine& AEngine, bool ASelectedOnly, std::vector<TSupportedAttribute> AColumns,
                              TFileSizeUnits AUnits);

// The rows an XLSX sheet holds.
inline constexpr int XlsxSheetRowLimit = 1048576;
// Rows a legacy sheet takes: the last data row is 65,534 (1-based).
inline constexpr int XlsLastDataRow = 65534;

// What a report being written asks of its caller and tells it, on the
// writer's thread: whether to stop (asked every few rows; a stop raises
// EExportStopped), and how many of its steps are done (a step is one row of
// one pass over the rows).
struct TReportRun
{
    std::function<bool()> Stopped;
    std::function<void(qint64 ADone, qint64 ATotal)> Progress;
    // The rows of one XLSX sheet, more continue on the next sheet (tests
    // lower it to keep their reports small).
    int XlsxSheetRows = XlsxSheetRowLimit;
    // The same of a legacy XLS sheet.
    int XlsSheetRows = XlsLastDataRow;
    // The cells beyond which an XLSX workbook is written row by row, each
    // text in its cell, rather than held whole with a table of shared texts
    // (some 150 bytes a cell): a small report keeps its bytes, a large one
    // its memory (tests lower it).
    qint64 XlsxRowByRowCells = 500000;
};

// "Thursday, December 17, 2026,  3:04:05 PM" (AWeekday) or without the
// weekday: the date, a comma, two blanks and the long time.
QString ReportDateText(const QDateTime& AValue, bool AWeekday);

// Background colours of the rows of odd and even groups.
inline constexpr unsigned OddGroupColor = 0xCEE0F4;
inline constexpr unsigned EvenGroupColor = 0xE6EDF7;
inline constexpr unsigned HeaderColor = 0xDDDDDD;
unsigned GroupRowColor(int AGroupNo);

// The whole report as bytes, for a short list.
QByteArray TextReport(const TReportData& AData);
QByteArray CsvReport(const TReportData& AData, QChar ASeparator);
QByteArray HtmlReport(const TReportData& AData);

// The report writers: raise EExportError on failure (a write the system
// refuses names the file and the system's reason) and EExportStopped on a
// stop, leaving any earlier file under the name as it was.
void ExportToText(const QString& AFileName, const TReportData& AData, const TReportRun& ARun = {});
void ExportToCsv(const QString& AFileName, const TReportData& AData, const TReportRun& ARun = {});
void ExportToHtml(const QString& AFileName, const TReportData& AData, const TReportRun& ARun = {});
// XLSX when the name ends in ".xlsx" (any case), else legacy XLS.
void ExportToXlsx(const QString& AFileName, const TReportData& AData, const TReportRun& ARun = {});
// The writer of the format.
void WriteReport(TExportDataFormat AFormat, const QString& AFileName, const TReportData& AData,
                 const TReportRun& ARun = {});

// The format of a file name's extension (txt, csv, htm/html, xlsx, xls);
// false for any other.
bool ReportFormatOfFile(const QString& AFileName, TExportDataFormat& AFormat);

// The locale's list separator: a comma unless the decimal separator is one,
// then a semicolon.
QChar LocaleListSeparator();
