/*
 * Describes the columns of the results grid and works out their captions, stored layout and fitted
 * widths. Fixed tables indexed by the column and attribute enums link each column to its settings
 * name and, where it has one, its attribute; the caption and key functions are built on these
 * lookups. The layout store reads and writes index, width and lock of a column under keys made
 * from that name. StoredColumnOrder turns the stored indexes into a complete order, and
 * FitColumnWidths narrows measured widths to the grid without touching the grid itself.
 */
#include "qvlMain.Columns.h"

#include "Common.TranslationSupport.h"

#include <algorithm>
#include <array>

namespace {

// Music and mail columns have no design width of their own: the grid's default.
constexpr int DefaultColumnWidth = 100;

// ColumnName indexes this table by the enum value, so the rows must stand in enum order; the
// assert below catches a wrong count but not a swapped pair. The names are also part of the
// settings keys, so renaming one loses the layout users have stored for it.
constexpr TResultColumnSpec ColumnTable[] = {
    {colExpand, "colExpand", 20, true},
    {colCheck, "colCheck", 20, true},
    {colFileName, "colFileName", 124, true},
    {colPath, "colPath", 351, true},
    {colSize, "colSize", 79, true},
    {colGroup, "colGroup", 87, true},
    {colModified, "colModified", 143, true},
    {colAlbum, "colAlbum", DefaultColumnWidth, false},
    {colArtist, "colArtist", DefaultColumnWidth, false},
    {colBitrate, "colBitrate", DefaultColumnWidth, false},
    {colDuration, "colDuration", DefaultColumnWidth, false},
    {colGenre, "colGenre", DefaultColumnWidth, false},
    {colTitle, "colTitle", DefaultColumnWidth, false},
    {colTrack, "colTrack", DefaultColumnWidth, false},
    {colYear, "colYear", DefaultColumnWidth, false},
    {colSubject, "colSubject", DefaultColumnWidth, true},
    {colSender, "colSender", DefaultColumnWidth, true},
    {colRecipients, "colRecipients", DefaultColumnWidth, true},
    {colSent, "colSent", DefaultColumnWidth, true},
    {colReceived, "colReceived", DefaultColumnWidth, true},
};
static_assert(std::size(ColumnTable) == ResultColumnCount);

// Indexed by TSupportedAttribute, in the same order as ColumnOfAttribute below. The texts are
// untranslated; WidthText and HeaderText translate them.
constexpr const char* Captions[] = {"Group", "Name",   "Path",    "Size",       "Modified", "Album", "Artist",
                                    "Bitrate", "Duration", "Genre", "Title",     "Track",    "Year",  "Subject",
                                    "Sender",  "Recipients", "Sent", "Received", "Master",   "URL"};
static_assert(std::size(Captions) == SupportedAttributeCount);

// The column of each attribute, indexed by TSupportedAttribute; -1: none.
constexpr int ColumnOfAttribute[] = {colGroup,   colFileName, colPath,  colSize,      colModified,
                                     colAlbum,   colArtist,   colBitrate, colDuration, colGenre,
                                     colTitle,   colTrack,    colYear,  colSubject,   colSender,
                                     colRecipients, colSent,  colReceived, -1,        -1};
static_assert(std::size(ColumnOfAttribute) == SupportedAttributeCount);

// For example "ColWidth." and colSize give "ColWidth.colSize".
QString Key(const char* APrefix, TResultColumn ACol)
{
    return QString::fromLatin1(APrefix) + ColumnName(ACol);
}

// Never narrowed: the fixed columns and the dates, which are unreadable cut.
bool NeverShrinks(TResultColumn ACol)
{
    return IsFixedColumn(ACol) || ACol == colModified || ACol == colSent || ACol == colReceived;
}

} // namespace

std::span<const TResultColumnSpec> ResultColumns()
{
    return ColumnTable;
}

QString ColumnName(TResultColumn ACol)
{
    return QString::fromLatin1(ColumnTable[ACol].Name);
}

QString AttributeCaption(TSupportedAttribute AAttr)
{
    return QString::fromLatin1(Captions[AAttr]);
}

std::optional<TResultColumn> GetColByAttr(TSupportedAttribute AAttr)
{
    const int col = ColumnOfAttribute[AAttr];
    return col < 0 ? std::nullopt : std::optional(static_cast<TResultColumn>(col));
}

// Searches the attribute table backwards. The check and expand columns have no attribute and
// answer atGroup, just as colGroup does, so a caller must tell them apart with IsFixedColumn.
TSupportedAttribute GetAttrByCol(TResultColumn ACol)
{
    for (int attr = 0; attr < SupportedAttributeCount; ++attr)
        if (ColumnOfAttribute[attr] == ACol)
            return static_cast<TSupportedAttribute>(attr);
    return atGroup;
}

bool IsFixedColumn(TResultColumn ACol)
{
    return ACol == colCheck || ACol == colExpand;
}

// The caption with a sort arrow even when the column is not sorted, so a width measured from it
// leaves room for the arrow once the user sorts.
QString WidthText(TResultColumn ACol)
{
    return QStringLiteral("\u25B2 ") + QString::fromUtf16(UnlockedMark) + QLatin1Char(' ')
           + Translate(AttributeCaption(GetAttrByCol(ACol)));
}

QString HeaderText(TResultColumn ACol, bool ALocked, std::optional<TSortOrder> ASorted)
{
    QString text = QString::fromUtf16(ALocked ? LockedMark : UnlockedMark) + QLatin1Char(' ')
                   + Translate(AttributeCaption(GetAttrByCol(ACol)));
    if (ASorted)
        text.prepend(*ASorted == soAsc ? QStringLiteral("\u25B2 ") : QStringLiteral("\u25BC "));
    return text;
}

// ---- Stored layout ----

std::optional<int> TColumnLayoutStore::Index(TResultColumn ACol) const
{
    const QVariant value = FValues.value(Key("ColIndex.", ACol));
    bool ok = false;
    const int index = value.toInt(&ok);
    return value.isValid() && ok ? std::optional(index) : std::nullopt;
}

void TColumnLayoutStore::SetIndex(TResultColumn ACol, int AIndex)
{
    FValues.insert(Key("ColIndex.", ACol), AIndex);
}

std::optional<double> TColumnLayoutStore::Width(TResultColumn ACol) const
{
    const QVariant value = FValues.value(Key("ColWidth.", ACol));
    bool ok = false;
    const double width = value.toDouble(&ok);
    // A zero or negative width counts as not stored, so the caller falls back to measuring instead
    // of hiding the column.
    return value.isValid() && ok && width > 0 ? std::optional(width) : std::nullopt;
}

void TColumnLayoutStore::SetWidth(TResultColumn ACol, double AWidth)
{
    FValues.insert(Key("ColWidth.", ACol), AWidth);
}

bool TColumnLayoutStore::Locked(TResultColumn ACol) const
{
    return FValues.value(Key("ColLock.", ACol), false).toBool();
}

void TColumnLayoutStore::SetLocked(TResultColumn ACol, bool ALocked)
{
    FValues.insert(Key("ColLock.", ACol), ALocked);
}

// Tells a lock never stored from one stored as false, which Locked answers alike.
bool TColumnLayoutStore::HasLock(TResultColumn ACol) const
{
    return FValues.contains(Key("ColLock.", ACol));
}

std::vector<TResultColumn> StoredColumnOrder(const TColumnLayoutStore& AStore)
{
    std::vector<std::pair<int, TResultColumn>> pairs;
    // A column without a stored index takes its enum value, and the stable sort keeps table order
    // among equal indexes.
    for (const TResultColumnSpec& spec : ColumnTable)
        pairs.emplace_back(AStore.Index(spec.Column).value_or(spec.Column), spec.Column);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TResultColumn> order;
    for (const auto& pair : pairs)
        order.push_back(pair.second);
    // The expand column first and the check column second, whatever was stored.
    for (const TResultColumn front : {colCheck, colExpand}) {
        // Each column is in the order exactly once, as it came from ColumnTable, so find cannot
        // miss. The check column goes to the front first and the expand column then lands before
        // it.
        order.erase(std::find(order.begin(), order.end(), front));
        order.insert(order.begin(), front);
    }
    return order;
}

// Answers one width per entry, in the order of AEntries. The sum can still exceed the grid when
// locked columns, dates and headers leave too little to take.
std::vector<double> FitColumnWidths(const std::vector<TAutoWidthEntry>& AEntries, double AGridWidth)
{
    std::vector<double> widths;
    double total = 0;
    for (const TAutoWidthEntry& entry : AEntries) {
        widths.push_back(entry.Width);
        total += entry.Width + 2;
    }
    const double room = AGridWidth - 24;
    double excess = total - room;
    if (excess <= 0)
        return widths;

    std::vector<bool> shrinks;
    // With a header of 80, a width of 100 stays and 101 may shrink.
    for (const TAutoWidthEntry& entry : AEntries)
        shrinks.push_back(!entry.Locked && !NeverShrinks(entry.Column) && entry.Width > 1.25 * entry.HeaderWidth);
    // Never below the header itself, however large the excess: a column of
    // zero or negative width would vanish from the grid.
    const auto floorOf = [&](std::size_t AIndex, double AShare) {
        // The inner min keeps a column already narrower than the share from being widened.
        return std::max(AEntries[AIndex].HeaderWidth, std::min(widths[AIndex], AShare));
    };
    // The first pass narrows only columns wider than their share of the room; the second, with
    // share 0, goes down to the headers if that was not enough.
    for (const double share : {ColumnWidthShare * room, 0.0}) {
        double above = 0;
        for (std::size_t i = 0; i < widths.size(); ++i)
            if (shrinks[i])
                above += widths[i] - floorOf(i, share);
        if (above <= 0)
            continue;
        // Capped at what lies above the floors, so no column falls below its own.
        const double taken = std::min(excess, above);
        for (std::size_t i = 0; i < widths.size(); ++i)
            if (shrinks[i]) {
                const double floor = floorOf(i, share);
                // Each column gives in proportion to what it has above its floor. Widths 300 and
                // 200 with floors of 100 and an excess of 150: above is 300, so they give 100 and
                // 50 and end at 200 and 150.
                widths[i] -= (widths[i] - floor) / above * taken;
            }
        excess -= taken;
        if (excess <= 0)
            break;
    }
    return widths;
}
