/*
 * Feeds the shared spreadsheet layout into a legacy workbook: the sink turns each sheet, text and
 * width into a call on the book. Nothing reaches the output until the last row has been handed
 * over and the book is saved.
 */
#include "qvlExportData.Biff8.h"
#include "qvlExportData.Output.h"
#include "qvlExportData.Sheets.h"

#include <map>

namespace {

class TXlsSink final : public ISpreadsheetSink
{
public:
    explicit TXlsSink(TBiff8Workbook& ABook) : FBook(ABook)
    {
        // Cells carry the index AddFormat gave at the start; plain cells use 0, for which no
        // format is added here.
        FFormats[TSheetCellFormat::Plain] = 0;
        FFormats[TSheetCellFormat::Header] = FBook.AddFormat(HeaderColor, TBiff8Workbook::TBorder::Medium);
        FFormats[TSheetCellFormat::OddRow] = FBook.AddFormat(OddGroupColor, TBiff8Workbook::TBorder::Thin);
        FFormats[TSheetCellFormat::EvenRow] = FBook.AddFormat(EvenGroupColor, TBiff8Workbook::TBorder::Thin);
    }
    void AddSheet(const QString& AName) override { FBook.AddSheet(AName); }
    void WriteText(int ARow, int ACol, const QString& AText, TSheetCellFormat AFormat) override
    {
        FBook.SetCell(ARow, ACol, AText, FFormats[AFormat]);
    }
    void SetColumnWidth(int ACol, int AWidth) override { FBook.SetColumnWidth(ACol, AWidth); }

private:
    TBiff8Workbook& FBook;
    std::map<TSheetCellFormat, int> FFormats;
};

} // namespace

void WriteXlsReport(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    WriteReportFile(AFileName, [&](QIODevice& AOut) {
        // The cells wait in a scratch file: the file puts every text of the
        // workbook before the first cell.
        TBiff8Workbook book(std::make_unique<TScratchFile>(AFileName));
        TXlsSink sink(book);
        FillSpreadsheet(AData, sink, true, ARun);
        book.Save(AOut);
        // A stop that came during the save raises here, still inside the callback, so the finished
        // temporary file does not replace an earlier report.
        CheckReportStop(ARun);
    });
}
