/*
 * Collects text cells and writes them as a BIFF8 workbook inside a compound file. SetCell turns
 * each cell into a finished record that goes through a buffer to the scratch file, while its text
 * goes to a table of distinct strings. Save first measures every part to learn where each sheet
 * starts, then writes the same parts in the same order through WriteCompoundFile. The sizes
 * measured must match the bytes written, so a change to one of the two passes needs the same
 * change in the other.
 */
#include "qvlExportData.Biff8.h"

#include "qvlExportData.h"

#include <QBuffer>

#include <algorithm>
#include <stdexcept>

namespace {

// Record types.
constexpr std::uint16_t rtBOF = 0x0809, rtEOF = 0x000A, rtCODEPAGE = 0x0042, rtWINDOW1 = 0x003D, rtFONT = 0x0031,
                        rtXF = 0x00E0, rtSTYLE = 0x0293, rtPALETTE = 0x0092, rtBOUNDSHEET = 0x0085, rtSST = 0x00FC,
                        rtCONTINUE = 0x003C, rtDIMENSIONS = 0x0200, rtCOLINFO = 0x007D, rtWINDOW2 = 0x023E,
                        rtLABELSST = 0x00FD, rtBLANK = 0x0201;
// The most data one record carries; more goes into CONTINUE records.
constexpr int MaxRecordData = 8224;
// Built-in style formats every workbook starts with; cell formats follow.
constexpr int StyleXfCount = 15;
// The first palette index, used for borders. Its colour stays black because AddFormat replaces
// slots from 10 on.
constexpr std::uint8_t BlackIndex = 8;
// Palette slots from here on take the formats' fill colours.
constexpr int FirstCustomColor = 10;
constexpr int PaletteSize = 56;   // indices 8 to 63

// The default colours of palette indices 8 to 63.
constexpr std::uint32_t DefaultPalette[PaletteSize] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// A byte string built by chained calls, with the low byte of each number first: U16(0x0809)
// appends 09 08.
class TBytes
{
public:
    TBytes& U8(std::uint8_t V) { FData.append(static_cast<char>(V)); return *this; }
    TBytes& U16(std::uint16_t V) { return U8(V & 0xFF).U8(V >> 8); }
    TBytes& U32(std::uint32_t V) { return U16(V & 0xFFFF).U16(V >> 16); }
    TBytes& Utf16(QStringView AText)
    {
        for (const QChar c : AText)
            U16(c.unicode());
        return *this;
    }
    TBytes& Zeros(int ACount) { FData.append(ACount, '\0'); return *this; }
    const QByteArray& Data() const { return FData; }
    int Size() const { return static_cast<int>(FData.size()); }
    void Clear() { FData.clear(); }

private:
    QByteArray FData;
};

// Appends a record: type, data length, data. The header takes 4 bytes, so a record without data,
// such as EOF, is 4 bytes long. The length field has 16 bits and nothing is split here; data that
// may exceed MaxRecordData has to be divided beforehand, as SstRecords does.
void Record(QByteArray& AOut, std::uint16_t AType, const QByteArray& AData)
{
    TBytes head;
    head.U16(AType).U16(static_cast<std::uint16_t>(AData.size()));
    AOut += head.Data();
    AOut += AData;
}

QByteArray Bof(std::uint16_t AKind)
{
    TBytes b;
    b.U16(0x0600).U16(AKind).U16(0x0DBB).U16(0x07CC).U32(0).U32(0x06);
    return b.Data();
}

// Builds the 20 data bytes of one format. An AFill of 0 means no fill, which works because real
// palette indices start at 8.
QByteArray Xf(bool AStyle, std::uint8_t AUsed, std::uint8_t ABorder, std::uint8_t AFill)
{
    TBytes b;
    b.U16(0).U16(0).U16(AStyle ? 0xFFF5 : 0x0001).U8(0x20).U8(0).U8(0).U8(AUsed);
    const std::uint32_t border = ABorder ? BlackIndex : 0;
    // Four bits of line style for each side, then the colours of two sides. A thin border gives
    // 0x1111 for the styles and 0x04081111 with black added.
    b.U32(ABorder | ABorder << 4 | ABorder << 8 | ABorder << 12 | border << 16 | border << 23);
    // The colours of the other two sides, 7 bits each, with the solid pattern at bit 26.
    b.U32(border | border << 7 | (AFill ? 1u << 26 : 0u));
    // The fill colour sits in the low 7 bits and the background index above it: palette index 10
    // gives 0x200A.
    b.U16(AFill ? static_cast<std::uint16_t>(AFill | 0x40 << 7) : 0x20C0);
    return b.Data();
}

// The shared-string table's records: strings are written whole in UTF-16;
// one that does not fit goes on in a CONTINUE record, which then starts with
// its flags byte. AString(i) answers the i-th string; each record goes to
// ARecord as it is complete.
void SstRecords(std::uint32_t ACount, const std::function<QStringView(std::uint32_t)>& AString, std::uint32_t ARefs,
                const std::function<void(const QByteArray&)>& ARecord)
{
    TBytes rec;
    QByteArray out;
    std::uint16_t type = rtSST;
    rec.U32(ARefs).U32(ACount);
    // Hands over the record gathered so far and starts the next as a CONTINUE. The same buffer is
    // reused for each record, so ARecord must use the bytes before it returns.
    auto flush = [&] {
        out.clear();
        Record(out, type, rec.Data());
        ARecord(out);
        rec.Clear();
        type = rtCONTINUE;
    };
    for (std::uint32_t i = 0; i < ACount; ++i) {
        const QStringView s = AString(i);
        // Longer texts are cut to 32,767 characters, the most a cell can hold.
        const qsizetype length = std::min<qsizetype>(s.size(), 32767);
        // A string's 3-byte header must share a record with its first character. With 8,219 bytes
        // used, 5 more just fit; with 8,220 a new record is started first.
        if (rec.Size() + 3 + (length > 0 ? 2 : 0) > MaxRecordData)
            flush();
        rec.U16(static_cast<std::uint16_t>(length)).U8(0x01);
        qsizetype pos = 0;
        while (pos < length) {
            // Whole characters only, so an odd last byte stays unused. A first text of 10,000
            // characters is split into 4,106, 4,111 and 1,783: the first record also holds 8 bytes
            // of counts and the 3-byte header, the others only a flags byte.
            qsizetype room = (MaxRecordData - rec.Size()) / 2;
            if (room == 0) {
                flush();
                rec.U8(0x01);
                room = (MaxRecordData - 1) / 2;
            }
            const qsizetype n = std::min(room, length - pos);
            rec.Utf16(s.mid(pos, n));
            pos += n;
        }
    }
    // Also runs for a workbook without texts, which still gets a table holding just the two
    // counts.
    flush();
}

// Turns a short or failed write into an exception, so callers need not check results.
void Put(QIODevice& AOut, const QByteArray& ABytes)
{
    if (AOut.write(ABytes) != ABytes.size())
        throw EExportError(AOut.errorString());
}

} // namespace

// The workbook's distinct texts, each once, packed end to end in blocks as
// the shared-string table needs them, with an index that finds a text again.
// A million rows of file names take about 2 bytes a character plus 14 a text.
class TBiff8Workbook::TStringTable
{
public:
    // The text's number, a new one for a text not met before.
    std::uint32_t Add(QStringView AText)
    {
        // At most three quarters of the slots taken.
        if ((FRefs.size() + 1) * 4 > FSlots.size() * 3)
            Grow();
        // The slot count is a power of two, so the mask replaces a division. Because a quarter of
        // the slots stays free, the search below meets either the text or an empty slot. With
        // 1,024 slots, 768 texts fit before the table doubles.
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t slot = qHash(AText) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t entry = FSlots[slot];
            if (entry == 0) {
                const auto index = static_cast<std::uint32_t>(FRefs.size());
                FRefs.push_back(Store(AText));
                FSlots[slot] = index + 1;
                return index;
            }
            // Different texts can share a slot, so the text itself is compared before its number
            // is reused.
            if (Text(entry - 1) == AText)
                return entry - 1;
        }
    }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(FRefs.size()); }
    QStringView Text(std::uint32_t AIndex) const
    {
        const std::uint64_t ref = FRefs[AIndex];
        // The high half of the reference picks the block, the low half the position in it, counted
        // in code units. Blocks are neither moved nor freed while the table lives, so the returned
        // view stays valid when more texts are added.
        const char16_t* at = FBlocks[ref >> 32].get() + (ref & 0xFFFFFFFF);
        const std::uint32_t length = at[0] | static_cast<std::uint32_t>(at[1]) << 16;
        return {at + 2, static_cast<qsizetype>(length)};
    }

private:
    static constexpr std::size_t BlockSize = std::size_t(1) << 20;   // characters

    // A text with its length in front (two code units).
    std::uint64_t Store(QStringView AText)
    {
        const std::size_t need = static_cast<std::size_t>(AText.size()) + 2;
        // A text is never split over two blocks; what is left of the old block stays unused. A
        // text too long for the normal size gets a block of exactly its own length plus 2.
        if (FBlocks.empty() || FUsed + need > FBlockSize) {
            FBlockSize = std::max(BlockSize, need);
            FBlocks.push_back(std::make_unique<char16_t[]>(FBlockSize));
            FUsed = 0;
        }
        char16_t* at = FBlocks.back().get() + FUsed;
        const auto length = static_cast<std::uint32_t>(AText.size());
        at[0] = static_cast<char16_t>(length & 0xFFFF);
        at[1] = static_cast<char16_t>(length >> 16);
        std::copy(AText.utf16(), AText.utf16() + AText.size(), at + 2);
        const std::uint64_t ref = static_cast<std::uint64_t>(FBlocks.size() - 1) << 32 | FUsed;
        FUsed += need;
        return ref;
    }
    void Grow()
    {
        // Starts at 1,024 slots and doubles from there. Only the slots are rebuilt: text numbers
        // already written into cell records do not change.
        std::vector<std::uint32_t> table(std::max<std::size_t>(FSlots.size() * 2, 1024), 0);
        const std::size_t mask = table.size() - 1;
        for (std::uint32_t i = 0; i < FRefs.size(); ++i) {
            // The texts are known to be distinct, so the first free slot will do without
            // comparing.
            std::size_t slot = qHash(Text(i)) & mask;
            while (table[slot] != 0)
                slot = (slot + 1) & mask;
            table[slot] = i + 1;
        }
        FSlots = std::move(table);
    }

    std::vector<std::unique_ptr<char16_t[]>> FBlocks;
    std::size_t FBlockSize = 0;
    std::size_t FUsed = 0;
    std::vector<std::uint64_t> FRefs;    // block << 32 | position
    std::vector<std::uint32_t> FSlots;   // text number + 1, 0 for none
};

namespace {

// Cell records gathered before one write to the scratch device.
constexpr qsizetype CellBufferSize = 256 * 1024;

} // namespace

TBiff8Workbook::TBiff8Workbook(std::unique_ptr<TScratchFile> AScratch)
    : FScratch(std::move(AScratch)),
      FPalette(std::begin(DefaultPalette), std::end(DefaultPalette)),
      FStrings(std::make_unique<TStringTable>())
{
    // Format 0, the plain one. Colour 0 is no palette index and stands for no fill.
    FFormats.push_back({0, TBorder::None});
    FCellBuffer.reserve(CellBufferSize);
}

// Defined here because destroying FStrings needs the complete TStringTable, which the header only
// declares.
TBiff8Workbook::~TBiff8Workbook() = default;

int TBiff8Workbook::AddFormat(std::uint32_t ARgb, TBorder ABorder)
{
    // Looks only at the slots already given out, so equal colours share one. The format itself is
    // added anew on each call, even when colour and border repeat.
    int slot = -1;
    for (int i = FirstCustomColor; i < FirstCustomColor + FCustomColors; ++i)
        if (FPalette[static_cast<std::size_t>(i - 8)] == ARgb)
            slot = i;
    if (slot < 0) {
        // Slot 63 is the last one. After that a new colour throws, while a colour already present
        // still works.
        if (FirstCustomColor + FCustomColors > 63)
            throw std::length_error("Too many fill colours for one workbook");
        slot = FirstCustomColor + FCustomColors++;
        // The palette vector starts at index 8, so slot 10 replaces its element 2.
        FPalette[static_cast<std::size_t>(slot - 8)] = ARgb;
    }
    FFormats.push_back({static_cast<std::uint8_t>(slot), ABorder});
    return static_cast<int>(FFormats.size()) - 1;
}

void TBiff8Workbook::AddSheet(const QString& AName)
{
    TSheet& sheet = FSheets.emplace_back();
    sheet.Name = AName.left(31);
    // A sheet begins where the previous one ended. Cells go only to the last sheet, so each
    // sheet's records form one unbroken range of the scratch file.
    sheet.CellsBegin = sheet.CellsEnd = FCellBytes;
}

void TBiff8Workbook::SetCell(int ARow, int ACol, const QString& AText, int AFormat)
{
    if (FSheets.empty() || ARow < 0 || ARow > 65535 || ACol < 0 || ACol > 255)
        throw std::out_of_range("Cell outside the sheet");
    const auto row = static_cast<std::uint16_t>(ARow);
    const auto col = static_cast<std::uint16_t>(ACol);
    // Cell formats are numbered after the 15 style formats: format 0 is written as 15, format 2 as
    // 17. AFormat must be 0 or an index from AddFormat.
    const auto xf = static_cast<std::uint16_t>(StyleXfCount + AFormat);
    TBytes record;
    // An empty text is a formatted blank cell, not an empty shared string,
    // which some readers refuse.
    if (AText.isEmpty()) {
        record.U16(rtBLANK).U16(6).U16(row).U16(col).U16(xf);
    } else {
        // 14 bytes with the record header, against 10 for a blank cell. FStringRefs counts every
        // use and the table only distinct texts: three cells with two different texts give 3 and
        // 2.
        record.U16(rtLABELSST).U16(10).U16(row).U16(col).U16(xf).U32(FStrings->Add(AText));
        ++FStringRefs;
    }
    FCellBuffer += record.Data();
    // Counts bytes still in the buffer too, so the sheet's range is right before they reach the
    // scratch file.
    FCellBytes += record.Size();
    if (FCellBuffer.size() >= CellBufferSize)
        FlushCells();

    TSheet& sheet = FSheets.back();
    sheet.CellsEnd = FCellBytes;
    sheet.HasCells = true;
    sheet.FirstRow = std::min<std::uint32_t>(sheet.FirstRow, row);
    // The last row and column are kept as one past the end: cells in rows 2 and 5 give 2 and 6.
    sheet.LastRow = std::max<std::uint32_t>(sheet.LastRow, row + 1u);
    sheet.FirstCol = std::min(sheet.FirstCol, col);
    sheet.LastCol = std::max<std::uint16_t>(sheet.LastCol, col + 1);
}

void TBiff8Workbook::SetColumnWidth(int ACol, int AWidth)
{
    if (FSheets.empty() || ACol < 0 || ACol > 255)
        throw std::out_of_range("Column outside the sheet");
    // The upper limit, 65,280, still fits the 16-bit field.
    FSheets.back().Widths.emplace_back(static_cast<std::uint16_t>(ACol),
                                       static_cast<std::uint16_t>(std::clamp(AWidth, 0, 255 * 256)));
}

void TBiff8Workbook::FlushCells()
{
    FScratch->Append(FCellBuffer.constData(), FCellBuffer.size());
    FCellBuffer.clear();
}

// The records before the string table. Their total length does not depend on ASheetOffsets, which
// lets Save call this once with no offsets to measure and again with the real ones.
QByteArray TBiff8Workbook::GlobalsHead(const std::vector<std::uint32_t>& ASheetOffsets) const
{
    QByteArray out;
    Record(out, rtBOF, Bof(0x0005));
    Record(out, rtCODEPAGE, TBytes().U16(1200).Data());   // UTF-16
    Record(out, rtWINDOW1, TBytes().U16(0).U16(0).U16(0x4000).U16(0x2000).U16(0x0038).U16(0).U16(0).U16(1).U16(600).Data());
    // Four fonts: readers expect indices 0 to 3 (4 is never written).
    for (int i = 0; i < 4; ++i) {
        TBytes font;
        font.U16(200).U16(0).U16(0x7FFF).U16(400).U16(0).U8(0).U8(0).U8(0).U8(0);
        font.U8(5).U8(0x01).Utf16(u"Arial");
        Record(out, rtFONT, font.Data());
    }
    // The style formats come first, since SetCell numbers the cell formats from StyleXfCount.
    for (int i = 0; i < StyleXfCount; ++i)
        Record(out, rtXF, Xf(true, i == 0 ? 0x00 : 0xF4, 0, 0));
    for (const TFormat& format : FFormats) {
        const bool formatted = format.Color != 0 || format.Border != TBorder::None;
        Record(out, rtXF, Xf(false, formatted ? 0x60 : 0x00, static_cast<std::uint8_t>(format.Border), format.Color));
    }
    Record(out, rtSTYLE, TBytes().U16(0x8000).U8(0).U8(0xFF).Data());   // "Normal" on the first style format
    TBytes palette;
    palette.U16(PaletteSize);
    // Red, green, blue, then a zero byte: 0xFF9900 becomes FF 99 00 00.
    for (const std::uint32_t rgb : FPalette)
        palette.U8(rgb >> 16 & 0xFF).U8(rgb >> 8 & 0xFF).U8(rgb & 0xFF).U8(0);
    Record(out, rtPALETTE, palette.Data());
    for (std::size_t i = 0; i < FSheets.size(); ++i) {
        TBytes sheet;
        // An offset not known yet is written as 0 in the same four bytes.
        sheet.U32(i < ASheetOffsets.size() ? ASheetOffsets[i] : 0).U8(0).U8(0);
        sheet.U8(static_cast<std::uint8_t>(FSheets[i].Name.size())).U8(0x01).Utf16(FSheets[i].Name);
        Record(out, rtBOUNDSHEET, sheet.Data());
    }
    return out;
}

// Everything of a sheet before its cells. It reports the used area, so it may be built only when
// all cells are set.
QByteArray TBiff8Workbook::SheetHead(const TSheet& ASheet) const
{
    QByteArray out;
    Record(out, rtBOF, Bof(0x0010));
    for (const auto& [col, width] : ASheet.Widths)
        Record(out, rtCOLINFO, TBytes().U16(col).U16(col).U16(width).U16(StyleXfCount).U16(0).U16(0).Data());
    // Without cells the range fields still hold their starting values, such as first row 0xFFFF,
    // so zeros are written instead.
    const bool cells = ASheet.HasCells;
    Record(out, rtDIMENSIONS,
           TBytes()
               .U32(cells ? ASheet.FirstRow : 0)
               .U32(cells ? ASheet.LastRow : 0)
               .U16(cells ? ASheet.FirstCol : 0)
               .U16(cells ? ASheet.LastCol : 0)
               .U16(0)
               .Data());
    return out;
}

// The active flag changes bits but not the length, which is 26 bytes either way.
QByteArray TBiff8Workbook::SheetTail(bool AActive)
{
    QByteArray out;
    Record(out, rtWINDOW2,
           TBytes().U16(AActive ? 0x06B6 : 0x00B6).U16(0).U16(0).U16(64).U16(0).U16(0).U16(0).U32(0).Data());
    Record(out, rtEOF, {});
    return out;
}

void TBiff8Workbook::CopyCells(const TSheet& ASheet, QIODevice& AOut)
{
    QByteArray chunk;
    // Copies at most 1 MiB at a time, so a large sheet is never held in memory whole.
    for (qint64 at = ASheet.CellsBegin; at < ASheet.CellsEnd; at += chunk.size()) {
        chunk.resize(static_cast<qsizetype>(std::min<qint64>(ASheet.CellsEnd - at, 1 << 20)));
        FScratch->Read(at, chunk.data(), chunk.size());
        Put(AOut, chunk);
    }
}

void TBiff8Workbook::Save(QIODevice& AOut)
{
    // The last cells may still be in the buffer, and CopyCells reads only the scratch file.
    FlushCells();
    const auto text = [this](std::uint32_t AIndex) { return FStrings->Text(AIndex); };
    qint64 sstSize = 0;
    // A trial run that only adds up record sizes, because the split into CONTINUE records depends
    // on the texts.
    SstRecords(FStrings->Count(), text, FStringRefs, [&](const QByteArray& ARecord) { sstSize += ARecord.size(); });
    // The sheet offsets do not change the size of the globals.
    const qint64 eofSize = 4;
    // The first sheet follows the globals, the string table and the EOF record. Offsets count from
    // the start of the workbook stream, not of the compound file.
    qint64 offset = GlobalsHead({}).size() + sstSize + eofSize;
    std::vector<std::uint32_t> offsets;
    std::vector<QByteArray> heads;
    for (std::size_t i = 0; i < FSheets.size(); ++i) {
        if (offset > 0xFFFFFFFFLL)
            throw EExportError(QStringLiteral("The workbook is too large for the legacy format"));
        offsets.push_back(static_cast<std::uint32_t>(offset));
        heads.push_back(SheetHead(FSheets[i]));
        // A sheet with one text cell and no column widths takes 38 + 14 + 26 = 78 bytes, so the
        // next sheet starts 78 bytes later.
        offset += heads.back().size() + (FSheets[i].CellsEnd - FSheets[i].CellsBegin) + SheetTail(i == 0).size();
    }
    // By now offset has passed the last sheet and equals the length of the whole stream.
    WriteCompoundFile(AOut, QStringLiteral("Workbook"), offset, [&](QIODevice& AStream) {
        Put(AStream, GlobalsHead(offsets));
        SstRecords(FStrings->Count(), text, FStringRefs, [&](const QByteArray& ARecord) { Put(AStream, ARecord); });
        QByteArray eof;
        Record(eof, rtEOF, {});
        Put(AStream, eof);
        for (std::size_t i = 0; i < FSheets.size(); ++i) {
            Put(AStream, heads[i]);
            CopyCells(FSheets[i], AStream);
            Put(AStream, SheetTail(i == 0));
        }
    });
}

// ---- Compound file (version 3, 512-byte sectors) ----

void WriteCompoundFile(QIODevice& AOut, const QString& AStreamName, qint64 AStreamSize,
                       const std::function<void(QIODevice& AOut)>& AWriteStream)
{
    constexpr int SectorSize = 512;
    constexpr std::uint32_t FreeSect = 0xFFFFFFFF, EndOfChain = 0xFFFFFFFE, FatSect = 0xFFFFFFFD,
                            DifSect = 0xFFFFFFFC, NoStream = 0xFFFFFFFF;
    // A stream below 4,096 bytes would belong in the mini stream: padded
    // instead, which readers of workbooks accept. Some readers take a stream
    // of exactly 4,096 bytes as a mini stream too, hence one byte more.
    const qint64 paddedSize = std::max<qint64>(AStreamSize, 4097);
    if (paddedSize > 0x7FFFFE00LL)
        throw EExportError(QStringLiteral("The workbook is too large for the legacy format"));
    const auto streamSize = static_cast<std::uint32_t>(paddedSize);
    // Rounded up to whole sectors: the smallest stream, 4,097 bytes, takes 9.
    const std::uint32_t dataSectors = (streamSize + SectorSize - 1) / SectorSize;

    // FAT sectors (128 entries each) must cover every sector, themselves and
    // the DIFAT sectors (127 FAT locations each beyond the header's 109) too.
    std::uint32_t fatSectors = 1, difatSectors = 0;
    // Each added FAT sector needs an entry of its own, so the count is raised until it fits. With
    // 126 data sectors the total is 128 and one FAT sector is enough; with 127 it is 129, and two
    // are needed.
    for (;;) {
        difatSectors = fatSectors <= 109 ? 0 : (fatSectors - 109 + 126) / 127;
        const std::uint32_t total = dataSectors + 1 + fatSectors + difatSectors;
        if (fatSectors * 128 >= total)
            break;
        ++fatSectors;
    }
    // Sector order in the file: stream, directory, FAT, DIFAT. The writes and the FAT entries
    // below must keep to it. Sector 0 starts right after the 512-byte header.
    const std::uint32_t dirSector = dataSectors;
    const std::uint32_t firstFat = dirSector + 1;
    const std::uint32_t firstDifat = firstFat + fatSectors;

    TBytes header;
    header.U32(0xE011CFD0).U32(0xE11AB1A1).Zeros(16).U16(0x003E).U16(0x0003).U16(0xFFFE).U16(9).U16(6).Zeros(6);
    header.U32(0).U32(fatSectors).U32(dirSector).U32(0).U32(4096).U32(EndOfChain).U32(0);
    header.U32(difatSectors ? firstDifat : EndOfChain).U32(difatSectors);
    // The 109 locations take 436 bytes, which with the 76 before them fill the header exactly.
    for (std::uint32_t i = 0; i < 109; ++i)
        header.U32(i < fatSectors ? firstFat + i : FreeSect);
    Put(AOut, header.Data());

    // The stream, counted as it passes, then its padding to whole sectors.
    class TCountingDevice final : public QIODevice
    {
    public:
        explicit TCountingDevice(QIODevice& ATarget) : FTarget(ATarget) { open(QIODevice::WriteOnly | Unbuffered); }
        qint64 Written = 0;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* AData, qint64 ASize) override
        {
            const qint64 n = FTarget.write(AData, ASize);
            // A partial write counts as failure, and the target's reason is copied so that Put can
            // report it.
            if (n != ASize) {
                setErrorString(FTarget.errorString());
                return -1;
            }
            Written += n;
            return n;
        }

    private:
        QIODevice& FTarget;
    } stream(AOut);
    AWriteStream(stream);
    // The header already written and the tables to come rest on AStreamSize, so a different length
    // would make them wrong. This is a caller's mistake, not a failure of the device, hence the
    // other exception type.
    if (stream.Written != AStreamSize)
        throw std::logic_error("The workbook stream is not the size announced");
    // Fills up both to the minimum size and to the sector end: a 100-byte stream gets 4,508 zeros.
    Put(AOut, QByteArray(static_cast<qsizetype>(dataSectors) * SectorSize - AStreamSize, '\0'));

    TBytes dir;
    // Appends one directory entry of 128 bytes; four of them make the one directory sector.
    auto entry = [&](QStringView AName, std::uint8_t AType, std::uint32_t AChild, std::uint32_t AStart,
                     std::uint32_t ASize) {
        const int start = dir.Size();
        dir.Utf16(AName);
        // The name field is 64 bytes with its terminator, so a name may have at most 31
        // characters.
        dir.Zeros(64 - (dir.Size() - start));
        // The length is in bytes and includes the terminator: "Workbook" gives 18.
        dir.U16(AName.isEmpty() ? 0 : static_cast<std::uint16_t>((AName.size() + 1) * 2));
        dir.U8(AType).U8(1).U32(NoStream).U32(NoStream).U32(AChild).Zeros(16).U32(0).Zeros(16);
        dir.U32(AStart).U32(ASize).U32(0);
    };
    entry(u"Root Entry", 5, 1, EndOfChain, 0);
    // Entry 1, which the root names as its child. It starts at sector 0 and states the padded
    // size, so readers see the padding as part of the stream.
    entry(AStreamName, 2, NoStream, 0, streamSize);
    // Two unused entries fill the rest of the sector.
    entry(u"", 0, NoStream, 0, 0);
    entry(u"", 0, NoStream, 0, 0);
    Put(AOut, dir.Data());

    // The FAT, a slice at a time: a large stream has a large one.
    TBytes fat;
    // Counted apart from the buffer, which is emptied after every 16,384 entries.
    std::uint32_t entries = 0;
    auto add = [&](std::uint32_t AValue) {
        fat.U32(AValue);
        ++entries;
        if (fat.Size() >= 64 * 1024) {
            Put(AOut, fat.Data());
            fat.Clear();
        }
    };
    // Each entry names the sector that follows, and the last one ends the chain.
    for (std::uint32_t i = 0; i < dataSectors; ++i)
        add(i + 1 < dataSectors ? i + 1 : EndOfChain);
    add(EndOfChain);   // the directory
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        add(FatSect);
    for (std::uint32_t i = 0; i < difatSectors; ++i)
        add(DifSect);
    // The last FAT sector is filled up with free entries: a 9-sector stream uses 11 of 128 and
    // leaves 117.
    while (entries < fatSectors * (SectorSize / 4))
        add(FreeSect);
    Put(AOut, fat.Data());

    TBytes difat;
    for (std::uint32_t d = 0; d < difatSectors; ++d) {
        for (std::uint32_t i = 0; i < 127; ++i) {
            // The header lists the first 109 FAT sectors, so the first DIFAT sector goes on with
            // number 109 and the second with 236.
            const std::uint32_t fatIndex = 109 + d * 127 + i;
            difat.U32(fatIndex < fatSectors ? firstFat + fatIndex : FreeSect);
        }
        // The 128th value of each sector links to the next DIFAT sector or ends the chain.
        difat.U32(d + 1 < difatSectors ? firstDifat + d + 1 : EndOfChain);
    }
    Put(AOut, difat.Data());
}

QByteArray CompoundFile(const QString& AStreamName, QByteArray AStream)
{
    QByteArray file;
    QBuffer out(&file);
    out.open(QIODevice::WriteOnly);
    WriteCompoundFile(out, AStreamName, AStream.size(), [&](QIODevice& AStreamOut) { Put(AStreamOut, AStream); });
    return file;
}
