#pragma once

// A small writer of legacy Excel workbooks (BIFF8 in a compound file): text
// cells only, a few cell formats (solid fill colour and borders), column
// widths. It holds everything in memory and answers the file's bytes.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

class TBiff8Workbook
{
public:
    enum class TBorder : std::uint8_t { None = 0, Thin = 1, Medium = 2 };

    TBiff8Workbook();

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

    QByteArray Save() const;

private:
    struct TCell
    {
        std::uint16_t Row;
        std::uint16_t Col;
        std::uint16_t Xf;
        std::uint32_t Sst;
    };
    struct TSheet
    {
        QString Name;
        std::vector<TCell> Cells;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> Widths;   // column, width
    };
    struct TFormat
    {
        std::uint8_t Color;   // palette index
        TBorder Border;
    };

    QByteArray Globals(const std::vector<std::uint32_t>& ASheetOffsets) const;
    QByteArray SheetStream(const TSheet& ASheet, bool AActive) const;

    std::vector<TSheet> FSheets;
    std::vector<TFormat> FFormats;
    std::vector<std::uint32_t> FPalette;   // indices 8 to 63
    std::vector<QString> FStrings;
    QHash<QString, std::uint32_t> FStringIndex;
    std::uint32_t FStringRefs = 0;
    int FCustomColors = 0;
};

// The compound file holding one stream named AStreamName.
QByteArray CompoundFile(const QString& AStreamName, QByteArray AStream);
