#include "qvlExportData.Sheets.h"

#include "Common.AtomicFile.h"

#include <QFile>

#include <xlsxwriter.h>

#include <map>

namespace {

void Check(lxw_error AError, const char* AWhat)
{
    if (AError != LXW_NO_ERROR)
        throw EExportError(QStringLiteral("%1: %2").arg(QLatin1String(AWhat), QLatin1String(lxw_strerror(AError))));
}

// Writes the layout's cells into a libxlsxwriter workbook.
class TXlsxSink final : public ISpreadsheetSink
{
public:
    explicit TXlsxSink(const QString& AFileName)
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_FALSE;
        FBook = workbook_new_opt(QFile::encodeName(AFileName).constData(), &options);
        if (!FBook)
            throw EExportError(QStringLiteral("Cannot create the workbook"));
        FFormats[TSheetCellFormat::Plain] = nullptr;
        FFormats[TSheetCellFormat::Header] = NewFormat(HeaderColor, LXW_BORDER_MEDIUM);
        FFormats[TSheetCellFormat::OddRow] = NewFormat(OddGroupColor, LXW_BORDER_THIN);
        FFormats[TSheetCellFormat::EvenRow] = NewFormat(EvenGroupColor, LXW_BORDER_THIN);
    }
    ~TXlsxSink() override
    {
        if (FBook)
            workbook_close(FBook);   // a failed export: the temporary file is removed
    }

    void AddSheet(const QString& AName) override
    {
        const QByteArray name = AName.toUtf8();
        Check(workbook_validate_sheet_name(FBook, name.constData()), "Invalid sheet name");
        FSheet = workbook_add_worksheet(FBook, name.constData());
        if (!FSheet)
            throw EExportError(QStringLiteral("Cannot add the sheet ") + AName);
        if (!FFirstSheet)
            FFirstSheet = FSheet;
    }
    void WriteText(int ARow, int ACol, const QString& AText, TSheetCellFormat AFormat) override
    {
        Check(worksheet_write_string(FSheet, static_cast<lxw_row_t>(ARow), static_cast<lxw_col_t>(ACol),
                                     AText.toUtf8().constData(), FFormats[AFormat]),
              "Cannot write a cell");
    }
    void SetColumnWidth(int ACol, int AWidth) override
    {
        const auto col = static_cast<lxw_col_t>(ACol);
        Check(worksheet_set_column(FSheet, col, col, AWidth / 256.0, nullptr), "Cannot set a column width");
    }
    void Save()
    {
        if (FFirstSheet)
            worksheet_activate(FFirstSheet);
        lxw_workbook* book = FBook;
        FBook = nullptr;
        Check(workbook_close(book), "Cannot save the workbook");
    }

private:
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

    lxw_workbook* FBook = nullptr;
    lxw_worksheet* FSheet = nullptr;
    lxw_worksheet* FFirstSheet = nullptr;
    std::map<TSheetCellFormat, lxw_format*> FFormats;
};

void WriteXlsx(const QString& AFileName, const TReportData& AData)
{
    // The library writes to a file name only: the temporary file beside the
    // target, renamed into place when complete.
    QString error;
    const bool written = ProduceFileAtomically(
        AFileName,
        [&](const QString& ATempName, QString*) {
            TXlsxSink sink(ATempName);
            FillSpreadsheet(AData, sink, false);
            sink.Save();
            return true;
        },
        &error, TNewFileMode::FromUmask);
    if (!written)
        throw EExportError(error);
}

} // namespace

void ExportToXlsx(const QString& AFileName, const TReportData& AData)
{
    if (AFileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        WriteXlsx(AFileName, AData);
        return;
    }
    QString error;
    if (!WriteFileAtomically(AFileName, XlsReport(AData), &error, {}, TNewFileMode::FromUmask))
        throw EExportError(error);
}
