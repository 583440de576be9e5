#include "qvlImportData.h"
#include "qvlImportData.Compound.h"
#include "qvlImportData.Limits.h"

#include "Common.CodeUtils.h"

#include <QFile>
#include <QFileInfo>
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

// The cells the sheets of a workbook stream claim all together (each
// sheet's DIMENSIONS record gives its last row and column), or ABound + 1
// once past ABound: a stream of records that each claim up to 2^48 cells
// would carry a plain sum beyond 64 bits.
qint64 ClaimedCells(const QByteArray& AStream, qint64 ABound)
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
            return ABound + 1;
        cells += claimed;
    }
    return cells;
}

} // namespace

TImportWorkbook ReadXlsWorkbook(const QString& AFileName, const TWorkbookLimits& ALimits, TImportBudget& ABudget)
{
    const QByteArray name = QFile::encodeName(AFileName);
    // FreeXL holds the whole file, its strings and a value for every cell
    // the sheets claim, which it believes: the claims are checked, and all
    // of it counted, before it opens the file (the file's size alone before
    // its workbook stream is read to count the claims).
    const qint64 size = QFileInfo(AFileName).size();
    const auto refuseBeyondBudget = [&](qint64 AHeld) {
        if (ABudget.Held() + AHeld > ABudget.Max())
            throw EImportError(QStringLiteral("The workbook is too large to import as a legacy workbook (it would "
                                              "take %1); import it as an XLSX workbook")
                                   .arg(FormatFileSize(AHeld, TFileSizeUnits::Auto)));
    };
    refuseBeyondBudget(LegacyHeldBytes(size, 0));
    const QStringList streams{QStringLiteral("Workbook"), QStringLiteral("Book")};
    const qint64 claimed =
        ClaimedCells(ReadCompoundStream(AFileName, streams, ALimits.MaxLegacySize), ALimits.MaxLegacyCells);
    if (claimed > ALimits.MaxLegacyCells)
        throw EImportError(QStringLiteral("The workbook's sheets claim more cells than a workbook can hold"));
    const qint64 held = LegacyHeldBytes(size, claimed);
    refuseBeyondBudget(held);
    qint64 library = 0;
    ABudget.Update(library, held);

    TBookBuilder builder(ALimits, ABudget);
    TImportWorkbook book;
    {
        TFreeXlHandle xls;
        // FreeXL asks for a close even after a failed open.
        Check(freexl_open(name.constData(), &xls.Handle), "Cannot open the workbook");
        unsigned int sheets = 0;
        Check(freexl_get_info(xls.Handle, FREEXL_BIFF_SHEET_COUNT, &sheets), "Cannot count the sheets");
        for (unsigned int s = 0; s < sheets && s < 0xFFFF; ++s) {
            Check(freexl_select_active_worksheet(xls.Handle, static_cast<unsigned short>(s)), "Cannot select a sheet");
            unsigned int rows = 0;
            unsigned short columns = 0;
            Check(freexl_worksheet_dimensions(xls.Handle, &rows, &columns), "Cannot read a sheet's size");
            const auto text = [&](unsigned int ARow, unsigned short ACol) {
                FreeXL_CellValue cell;
                Check(freexl_get_cell_value(xls.Handle, ARow, ACol, &cell), "Cannot read a cell");
                return CellText(cell);
            };
            TImportSheet sheet;
            // Row by row, so the cells come in their order.
            for (unsigned int r = 0; r < rows; ++r)
                for (unsigned short c = 0; c < columns; ++c) {
                    if (!builder.Keeps(c))
                        continue;
                    const QString value = text(r, c);
                    if (value.isEmpty())
                        continue;
                    sheet.HasCells = true;
                    builder.AddCell(sheet, static_cast<int>(r), c, builder.AddText(value));
                }
            for (unsigned short c = 0; c < columns && !sheet.HasCells; ++c)
                for (unsigned int r = 0; r < rows && !builder.Keeps(c) && !sheet.HasCells; ++r)
                    sheet.HasCells = !text(r, c).isEmpty();
            book.push_back(std::move(sheet));
        }
    }
    ABudget.Update(library, 0);
    return builder.Finish(std::move(book));
}
