#include "qvlExportData.Biff8.h"
#include "qvlExportData.Sheets.h"

#include <map>

namespace {

class TXlsSink final : public ISpreadsheetSink
{
public:
    TXlsSink()
    {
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
    QByteArray Save() const { return FBook.Save(); }

private:
    TBiff8Workbook FBook;
    std::map<TSheetCellFormat, int> FFormats;
};

} // namespace

QByteArray XlsReport(const TReportData& AData)
{
    TXlsSink sink;
    FillSpreadsheet(AData, sink, true);
    return sink.Save();
}
