#include "qvlImportData.h"
#include "qvlImportData.Compound.h"
#include "qvlImportData.Limits.h"

#include <QFile>
#include <QtEndian>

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

// Whether the sheets of a workbook stream claim more than ABound cells all
// together (each sheet's DIMENSIONS record gives its last row and column).
// The count stops once past the bound: a stream of records that each claim
// up to 2^48 cells would carry a plain sum beyond 64 bits.
bool ClaimsMoreCellsThan(const QByteArray& AStream, qint64 ABound)
{
    constexpr quint16 Dimensions = 0x0200;
    qint64 cells = 0;
    for (qsizetype pos = 0; pos + 4 <= AStream.size();) {
        const quint16 id = qFromLittleEndian<quint16>(AStream.constData() + pos);
        const quint16 length = qFromLittleEndian<quint16>(AStream.constData() + pos + 2);
        const char* body = AStream.constData() + pos + 4;
        pos += 4 + length;
        if (id != Dimensions || pos > AStream.size())
            continue;
        // BIFF8: 32-bit rows; BIFF5: 16-bit.
        qint64 claimed = 0;
        if (length >= 14)
            claimed = qint64(qFromLittleEndian<quint32>(body + 4)) * qFromLittleEndian<quint16>(body + 10);
        else if (length >= 8)
            claimed = qint64(qFromLittleEndian<quint16>(body + 2)) * qFromLittleEndian<quint16>(body + 6);
        // cells never passes ABound here, so the difference cannot overflow.
        if (claimed > ABound - cells)
            return true;
        cells += claimed;
    }
    return false;
}

} // namespace

TImportWorkbook ReadXlsWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits)
{
    const QByteArray name = QFile::encodeName(AFileName);
    // FreeXL holds the whole file and a value for every cell the sheets
    // claim, even with freexl_open_info: both are checked before it opens it.
    const QStringList streams{QStringLiteral("Workbook"), QStringLiteral("Book")};
    if (ClaimsMoreCellsThan(ReadCompoundStream(AFileName, streams, ALimits.MaxLegacySize), ALimits.MaxLegacyCells))
        throw EImportError(QStringLiteral("The workbook's sheets claim more cells than a workbook can hold"));

    TFreeXlHandle xls;
    // FreeXL asks for a close even after a failed open.
    Check(freexl_open(name.constData(), &xls.Handle), "Cannot open the workbook");
    unsigned int sheets = 0;
    Check(freexl_get_info(xls.Handle, FREEXL_BIFF_SHEET_COUNT, &sheets), "Cannot count the sheets");
    TCellBudget budget(ALimits);
    TImportWorkbook book;
    for (unsigned int s = 0; s < sheets && s < 0xFFFF; ++s) {
        Check(freexl_select_active_worksheet(xls.Handle, static_cast<unsigned short>(s)), "Cannot select a sheet");
        unsigned int rows = 0;
        unsigned short columns = 0;
        Check(freexl_worksheet_dimensions(xls.Handle, &rows, &columns), "Cannot read a sheet's size");
        TImportSheet sheet;
        for (unsigned short c = 0; c < columns; ++c) {
            const bool keep = budget.Keeps(c);
            if (!keep && sheet.HasCells)
                continue;
            for (unsigned int r = 0; r < rows; ++r) {
                FreeXL_CellValue cell;
                Check(freexl_get_cell_value(xls.Handle, r, c, &cell), "Cannot read a cell");
                QString text = CellText(cell);
                if (text.isEmpty())
                    continue;
                sheet.HasCells = true;
                if (!keep)
                    continue;
                budget.AddCell();
                budget.AddText(text.size());
                sheet.Cells.push_back({static_cast<int>(r), c, std::move(text)});
            }
        }
        sheet.SortCells();
        book.push_back(std::move(sheet));
    }
    return book;
}
