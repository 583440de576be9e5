#pragma once

// A small writer of legacy Excel workbooks (BIFF8 in a compound file): text
// cells only, a few cell formats (solid fill colour and borders), column
// widths. The format puts every text of the workbook before the first
// sheet, so the cells wait in a scratch file as they come, and only the
// distinct texts are held in memory, packed as the file stores them; Save
// streams the file out.

#include "qvlExportData.Output.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TBiff8Workbook
{
public:
    enum class TBorder : std::uint8_t { None = 0, Thin = 1, Medium = 2 };

    // AScratch holds the cells until Save.
    explicit TBiff8Workbook(std::unique_ptr<TScratchFile> AScratch);
    ~TBiff8Workbook();
    TBiff8Workbook(const TBiff8Workbook&) = delete;
    TBiff8Workbook& operator=(const TBiff8Workbook&) = delete;

    // A cell format with a solid fill of ARgb (0xRRGGBB) and the border on all
    // four sides; answers its index for SetCell. Index 0 is the plain format.
    // At most 53 distinct fill colours.
    int AddFormat(std::uint32_t ARgb, TBorder ABorder);
    // Sheets are appended; the first is the active one. The name must be a
    // valid sheet name (at most 31 characters).
    void AddSheet(const QString& AName);
    // On the last sheet added. Row below 65,536, column below 256.
    void SetCell(int ARow, int ACol, const QString& AText, int AFormat = 0);
    // AWidth in 1/256 of a character width.
    void SetColumnWidth(int ACol, int AWidth);

    // Writes the workbook to AOut; raises EExportError with the reason when
    // AOut or the scratch file refuses. Once only.
    void Save(QIODevice& AOut);

private:
    class TStringTable;
    struct TSheet
    {
        QString Name;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> Widths;   // column, width
        qint64 CellsBegin = 0;   // the sheet's cell records in the scratch file
        qint64 CellsEnd = 0;
        bool HasCells = false;
        std::uint32_t FirstRow = 0xFFFF, LastRow = 0;
        std::uint16_t FirstCol = 0xFF, LastCol = 0;
    };
    struct TFormat
    {
        std::uint8_t Color;   // palette index
        TBorder Border;
    };

    void FlushCells();
    QByteArray GlobalsHead(const std::vector<std::uint32_t>& ASheetOffsets) const;
    QByteArray SheetHead(const TSheet& ASheet) const;
    static QByteArray SheetTail(bool AActive);
    void CopyCells(const TSheet& ASheet, QIODevice& AOut);

    std::unique_ptr<TScratchFile> FScratch;
    QByteArray FCellBuffer;     // records on their way to the scratch file
    qint64 FCellBytes = 0;      // written to the cells so far
    std::vector<TSheet> FSheets;
    std::vector<TFormat> FFormats;
    std::vector<std::uint32_t> FPalette;   // indices 8 to 63
    std::unique_ptr<TStringTable> FStrings;
    std::uint32_t FStringRefs = 0;
    int FCustomColors = 0;
};

// The compound file holding one stream named AStreamName of AStreamSize
// bytes, which AWriteStream writes when its turn comes; raises EExportError
// when AOut refuses bytes.
void WriteCompoundFile(QIODevice& AOut, const QString& AStreamName, qint64 AStreamSize,
                       const std::function<void(QIODevice& AOut)>& AWriteStream);
// The same in memory.
QByteArray CompoundFile(const QString& AStreamName, QByteArray AStream);
