#pragma once

// Result reports: the visible result list written as plain text in fixed
// columns, CSV, HTML or a spreadsheet (XLSX, or legacy XLS for any other
// name). The engine's list is first gathered into a TReportData, which the
// writers turn into bytes; every report is written to a temporary file and
// renamed into place, so a failure never leaves a half file under the name.

#include "uScanTypes.Enums.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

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

struct TReportData
{
    TReportSummary Summary;
    std::vector<TSupportedAttribute> Columns;
    QStringList Captions;   // translated, one per column
    std::vector<TReportRow> Rows;
    bool LocalFS = false;   // paths link to the local files
    bool WebView = false;   // names link to the item's web address
};

// The rows of the engine's visible result list (only the checked ones with
// ASelectedOnly) in the given columns; no columns: the scanner's own.
TReportData CollectReportData(TScanEngine& AEngine, bool ASelectedOnly, std::vector<TSupportedAttribute> AColumns);

// "Thursday, December 17, 2026,  3:04:05 PM" (AWeekday) or without the
// weekday: the date, a comma, two blanks and the long time.
QString ReportDateText(const QDateTime& AValue, bool AWeekday);

// Background colours of the rows of odd and even groups.
inline constexpr unsigned OddGroupColor = 0xCEE0F4;
inline constexpr unsigned EvenGroupColor = 0xE6EDF7;
inline constexpr unsigned HeaderColor = 0xDDDDDD;
unsigned GroupRowColor(int AGroupNo);

// The whole report as bytes.
QByteArray TextReport(const TReportData& AData);
QByteArray CsvReport(const TReportData& AData, QChar ASeparator);
QByteArray HtmlReport(const TReportData& AData);

// The report writers: raise EExportError on failure, leaving any earlier file
// under the name as it was.
void ExportToText(const QString& AFileName, const TReportData& AData);
void ExportToCsv(const QString& AFileName, const TReportData& AData);
void ExportToHtml(const QString& AFileName, const TReportData& AData);
// XLSX when the name ends in ".xlsx" (any case), else legacy XLS.
void ExportToXlsx(const QString& AFileName, const TReportData& AData);
// The writer of the format.
void WriteReport(TExportDataFormat AFormat, const QString& AFileName, const TReportData& AData);

// The format of a file name's extension (txt, csv, htm/html, xlsx, xls);
// false for any other.
bool ReportFormatOfFile(const QString& AFileName, TExportDataFormat& AFormat);

// The locale's list separator: a comma unless the decimal separator is one,
// then a semicolon.
QChar LocaleListSeparator();
