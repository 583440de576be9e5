#include "qvlImportData.h"

#include <QFile>

#include <freexl.h>

namespace {

struct TFreeXlHandle
{
    const void* Handle = nullptr;
    ~TFreeXlHandle()
    {
        if (Handle)
            freexl_close(Handle);
    }
};

void Check(int AResult, const char* AWhat)
{
    if (AResult != FREEXL_OK)
        throw EImportError(QStringLiteral("%1 (FreeXL error %2)").arg(QLatin1String(AWhat)).arg(AResult));
}

QString CellText(const FreeXL_CellValue& ACell)
{
    switch (ACell.type) {
    case FREEXL_CELL_INT: return QString::number(ACell.value.int_value);
    case FREEXL_CELL_DOUBLE: return QString::number(ACell.value.double_value, 'g', 15);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: return QString::fromUtf8(ACell.value.text_value);
    default: return {};
    }
}

} // namespace

TImportWorkbook ReadXlsWorkbook(const QString& AFileName)
{
    TFreeXlHandle xls;
    // FreeXL asks for a close even after a failed open.
    const int opened = freexl_open(QFile::encodeName(AFileName).constData(), &xls.Handle);
    Check(opened, "Cannot open the workbook");
    unsigned int sheets = 0;
    Check(freexl_get_info(xls.Handle, FREEXL_BIFF_SHEET_COUNT, &sheets), "Cannot count the sheets");
    TImportWorkbook book;
    for (unsigned int s = 0; s < sheets && s < 0xFFFF; ++s) {
        Check(freexl_select_active_worksheet(xls.Handle, static_cast<unsigned short>(s)), "Cannot select a sheet");
        unsigned int rows = 0;
        unsigned short columns = 0;
        Check(freexl_worksheet_dimensions(xls.Handle, &rows, &columns), "Cannot read a sheet's size");
        TImportSheet sheet;
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                Check(freexl_get_cell_value(xls.Handle, r, c, &cell), "Cannot read a cell");
                QString text = CellText(cell);
                if (!text.isEmpty())
                    sheet.Rows[static_cast<int>(r)][c] = std::move(text);
            }
        book.push_back(std::move(sheet));
    }
    return book;
}
