#include "qvlExportData.Sheets.h"

#include "Common.AtomicFile.h"
#include "qvlExportData.Output.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <xlsxwriter.h>
#include <zip.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

void Check(lxw_error AError, const char* AWhat)
{
    if (AError != LXW_NO_ERROR)
        throw EExportError(QStringLiteral("%1: %2").arg(QLatin1String(AWhat), QLatin1String(lxw_strerror(AError))));
}

// The library's errors that stand for a refusal of the system (a full disk,
// a folder it may not write), whose reason errno then holds.
bool IsSystemFailure(lxw_error AError)
{
    switch (AError) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

QString CannotWrite(const QString& AFileName, int AError)
{
    return QStringLiteral("Cannot write \"") + AFileName + QStringLiteral("\": ")
           + QString::fromLocal8Bit(std::strerror(AError));
}

// Whether each of the ASheets sheets of the package ATempName came out whole:
// it ends as a sheet ends and, written row by row, holds all the bytes of
// rows the library was handed for it (ARowBytes, in sheet order). The
// library does not look at its writes while it puts the package together: a
// disk that fills up meanwhile cuts a sheet short, and row by row, the space
// its scratch files give back lets the rest be written, a workbook with a
// gap it calls complete.
bool SheetsWhole(const QString& ATempName, std::size_t ASheets, const std::vector<qint64>& ARowBytes)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(ATempName).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return false;
    const auto closeZip = qScopeGuard([zip] { zip_discard(zip); });
    // The rows are what lies between the first "<sheetData>" and the last
    // "</sheetData>": no text of a cell holds a "<".
    static constexpr QByteArrayView Open("<sheetData>");
    static constexpr QByteArrayView Close("</sheetData>");
    static constexpr QByteArrayView End("</worksheet>");
    std::vector<char> buffer(1 << 16);
    for (std::size_t i = 0; i < ASheets; ++i) {
        const QByteArray name = "xl/worksheets/sheet" + QByteArray::number(static_cast<qulonglong>(i + 1)) + ".xml";
        zip_file_t* part = zip_fopen(zip, name.constData(), 0);
        if (!part)
            return false;
        const auto closePart = qScopeGuard([part] { zip_fclose(part); });
        QByteArray window;          // what was read, less what was searched through
        qint64 windowAt = 0;        // its place in the part
        qint64 start = -1, end = -1;
        for (;;) {
            const zip_int64_t n = zip_fread(part, buffer.data(), buffer.size());
            if (n < 0)
                return false;
            if (n == 0)
                break;
            window.append(buffer.data(), static_cast<qsizetype>(n));
            if (start < 0)
                if (const qsizetype at = window.indexOf(Open); at >= 0)
                    start = windowAt + at + Open.size();
            if (const qsizetype at = window.lastIndexOf(Close); at >= 0 && windowAt + at >= start)
                end = windowAt + at;
            // A tag may lie across two reads.
            const qsizetype keep = std::min<qsizetype>(window.size(), End.size());
            windowAt += window.size() - keep;
            window = window.right(keep);
        }
        if (!window.endsWith(End))
            return false;
        if (i < ARowBytes.size() && ARowBytes[i] > 0 && (start < 0 || end - start != ARowBytes[i]))
            return false;
    }
    return true;
}

// Writes the layout's cells into a libxlsxwriter workbook. Row by row, the
// workbook keeps only the row being written in memory: each row goes to a
// scratch file beside the report when the next begins, and the sheets are
// put together from there when the workbook is saved.
class TXlsxSink final : public ISpreadsheetSink
{
public:
    // ATempName: the file written; AFileName: the report it becomes.
    TXlsxSink(const QString& ATempName, QString AFileName, bool ARowByRow)
        : FTempName(ATempName),
          FFileName(std::move(AFileName)),
          FScratchFolder(QFile::encodeName(QFileInfo(ATempName).absolutePath())),
          FRowByRow(ARowByRow)
    {
        lxw_workbook_options options{};
        options.constant_memory = FRowByRow ? LXW_TRUE : LXW_FALSE;
        // On the report's own disk: a full disk there is told as such, and a
        // small /tmp (a RAM disk) neither fails the report nor fills memory.
        options.tmpdir = FScratchFolder.data();
        FBook = workbook_new_opt(QFile::encodeName(ATempName).constData(), &options);
        if (!FBook)
            throw EExportError(QStringLiteral("Cannot create the workbook"));
        FFormats[TSheetCellFormat::Plain] = nullptr;
        FFormats[TSheetCellFormat::Header] = NewFormat(HeaderColor, LXW_BORDER_MEDIUM);
        FFormats[TSheetCellFormat::OddRow] = NewFormat(OddGroupColor, LXW_BORDER_THIN);
        FFormats[TSheetCellFormat::EvenRow] = NewFormat(EvenGroupColor, LXW_BORDER_THIN);
    }
    ~TXlsxSink() override
    {
        if (!FBook)
            return;
        // A report given up: nothing is put together. The library leaves its
        // sheets' scratch files open when it frees a workbook it never saved.
        for (lxw_worksheet* sheet : FSheets)
            if (sheet->optimize_tmpfile) {
                std::fclose(sheet->optimize_tmpfile);
                sheet->optimize_tmpfile = nullptr;
                sheet->file = nullptr;
            }
        lxw_workbook_free(FBook);
    }
    TXlsxSink(const TXlsxSink&) = delete;
    TXlsxSink& operator=(const TXlsxSink&) = delete;

    void AddSheet(const QString& AName) override
    {
        const QByteArray name = AName.toUtf8();
        Check(workbook_validate_sheet_name(FBook, name.constData()), "Invalid sheet name");
        lxw_worksheet* sheet = workbook_add_worksheet(FBook, name.constData());
        if (!sheet)
            throw EExportError(QStringLiteral("Cannot add the sheet ") + AName);
        FSheets.push_back(sheet);
    }
    void WriteText(int ARow, int ACol, const QString& AText, TSheetCellFormat AFormat) override
    {
        Check(worksheet_write_string(FSheets.back(), static_cast<lxw_row_t>(ARow), static_cast<lxw_col_t>(ACol),
                                     AText.toUtf8().constData(), FFormats[AFormat]),
              "Cannot write a cell");
    }
    void SetColumnWidth(int ACol, int AWidth) override
    {
        const auto col = static_cast<lxw_col_t>(ACol);
        Check(worksheet_set_column(FSheets.back(), col, col, AWidth / 256.0, nullptr), "Cannot set a column width");
    }
    void Save()
    {
        // Row by row, each sheet's last row too goes to its scratch file
        // now, so that the bytes of its rows are known. The library does not
        // look at its writes there either: a row the system refused is a
        // failure, not a gap.
        std::vector<qint64> rowBytes;
        if (FRowByRow) {
            for (lxw_worksheet* sheet : FSheets) {
                lxw_worksheet_write_single_row(sheet);
                FILE* rows = sheet->optimize_tmpfile;
                if (std::fflush(rows) != 0 || std::ferror(rows) != 0)
                    throw EExportError(CannotWrite(FFileName, errno != 0 ? errno : EIO));
                rowBytes.push_back(ftello(rows));
            }
            CheckRoom(rowBytes);
        }
        if (!FSheets.empty())
            worksheet_activate(FSheets.front());
        lxw_workbook* book = FBook;
        FBook = nullptr;
        errno = 0;
        const lxw_error error = workbook_close(book);
        const int reason = errno;
        if (error != LXW_NO_ERROR && reason != 0 && IsSystemFailure(error))
            throw EExportError(CannotWrite(FFileName, reason));
        Check(error, "Cannot save the workbook");
        if (!SheetsWhole(FTempName, FSheets.size(), rowBytes))
            throw EExportError(reason != 0 ? CannotWrite(FFileName, reason)
                                           : QStringLiteral("Cannot write \"") + FFileName
                                                 + QStringLiteral("\": a sheet of the workbook came out incomplete"));
    }

private:
    // The library copies each sheet's rows once more before it packs them,
    // beside its scratch file of them: a disk without room for the largest
    // copy and its packed form is full for this workbook.
    void CheckRoom(const std::vector<qint64>& ARowBytes) const
    {
        struct statvfs disk {};
        if (ARowBytes.empty() || ::statvfs(FScratchFolder.constData(), &disk) != 0)
            return;
        const qint64 largest = *std::max_element(ARowBytes.begin(), ARowBytes.end());
        const qint64 room = static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
        if (room < largest + largest / 8 + (64 << 10))
            throw EExportError(CannotWrite(FFileName, ENOSPC));
    }

    lxw_format* NewFormat(unsigned AColor, lxw_format_borders ABorder)
    {
        lxw_format* format = workbook_add_format(FBook);
        if (!format)
            throw EExportError(QStringLiteral("Cannot add a cell format"));
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, static_cast<lxw_color_t>(AColor));
        format_set_border(format, static_cast<uint8_t>(ABorder));
        return format;
    }

    QString FTempName;
    QString FFileName;
    QByteArray FScratchFolder;
    bool FRowByRow;
    lxw_workbook* FBook = nullptr;
    std::vector<lxw_worksheet*> FSheets;
    std::map<TSheetCellFormat, lxw_format*> FFormats;
};

void WriteXlsx(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    // The library writes to a file name only: the temporary file beside the
    // target, renamed into place when complete.
    QString error;
    const bool written = ProduceFileAtomically(
        AFileName,
        [&](const QString& ATempName, QString*) {
            const qint64 cells = ReportRowCount(AData) * static_cast<qint64>(AData.Columns.size() + 1);
            TXlsxSink sink(ATempName, AFileName, cells > ARun.XlsxRowByRowCells);
            FillSpreadsheet(AData, sink, false, ARun);
            sink.Save();
            // A stop while the library put the package together.
            CheckReportStop(ARun);
            return true;
        },
        &error, TNewFileMode::FromUmask);
    if (!written)
        throw EExportError(error);
}

} // namespace

void ExportToXlsx(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    if (AFileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        WriteXlsx(AFileName, AData, ARun);
    else
        WriteXlsReport(AFileName, AData, ARun);
}
