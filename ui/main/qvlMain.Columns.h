#pragma once

#include "uScanTypes.Enums.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <span>
#include <vector>

// The results grid's columns, their captions and their stored layout.

// In design order; the value is the column's model (logical) index.
enum TResultColumn : int {
    colExpand,
    colCheck,
    colFileName,
    colPath,
    colSize,
    colGroup,
    colModified,
    colAlbum,
    colArtist,
    colBitrate,
    colDuration,
    colGenre,
    colTitle,
    colTrack,
    colYear,
    colSubject,
    colSender,
    colRecipients,
    colSent,
    colReceived
};
inline constexpr int ResultColumnCount = colReceived + 1;

struct TResultColumnSpec
{
    TResultColumn Column;
    const char* Name;
    int DesignWidth;
    bool VisibleAtDesign;
};

// Every column in design order.
std::span<const TResultColumnSpec> ResultColumns();
QString ColumnName(TResultColumn ACol);

// The English caption of an attribute (translate when shown).
QString AttributeCaption(TSupportedAttribute AAttr);

// The column that shows an attribute; none for atMaster and atURL.
std::optional<TResultColumn> GetColByAttr(TSupportedAttribute AAttr);
// The first attribute whose column is ACol; atGroup for the expand and check columns.
TSupportedAttribute GetAttrByCol(TResultColumn ACol);
// The columns whose width the user never sets: the expand and check columns.
bool IsFixedColumn(TResultColumn ACol);

// The eight music columns, in menu order.
inline constexpr TResultColumn MusicColumns[] = {colAlbum, colArtist, colBitrate, colDuration,
                                                 colGenre, colTitle,  colTrack,   colYear};
inline constexpr TResultColumn MailColumns[] = {colSubject, colSender, colRecipients, colSent, colReceived};

// The header text a column is sized for: room for the sort arrow and the lock mark.
QString WidthText(TResultColumn ACol);

// The lock marks and sort arrows of the header.
inline constexpr char16_t LockedMark[] = u"\U0001F512";
inline constexpr char16_t UnlockedMark[] = u"\U0001F513";

// A column's header: "[▲ |▼ ]<lock> <caption>".
QString HeaderText(TResultColumn ACol, bool ALocked, std::optional<TSortOrder> ASorted);

// The column keys of the settings' key-value store: "ColIndex.", "ColWidth."
// and "ColLock." followed by the column name.
class TColumnLayoutStore final
{
public:
    explicit TColumnLayoutStore(QVariantMap& ARawValues) : FValues(ARawValues) {}

    std::optional<int> Index(TResultColumn ACol) const;
    void SetIndex(TResultColumn ACol, int AIndex);
    std::optional<double> Width(TResultColumn ACol) const;
    void SetWidth(TResultColumn ACol, double AWidth);
    // A missing key counts as unlocked.
    bool Locked(TResultColumn ACol) const;
    void SetLocked(TResultColumn ACol, bool ALocked);
    bool HasLock(TResultColumn ACol) const;

private:
    QVariantMap& FValues;
};

// The column order LoadColumns makes: stored positions (else the design
// index) ascending, then the check and the expand column moved to the front.
std::vector<TResultColumn> StoredColumnOrder(const TColumnLayoutStore& AStore);

// One column of the automatic sizing.
struct TAutoWidthEntry
{
    TResultColumn Column;
    double Width;         // wanted: stored when locked, else the longest text
    double HeaderWidth;   // of WidthText alone
    bool Locked;
};

// Narrows the unlocked columns (never the check, expand and date columns,
// and only those wider than 1.25 times their header) by as much as the total
// (each column plus 2) exceeds AGridWidth - 24. A column keeps its width up
// to a share of that room (ColumnWidthShare): the excess comes first from
// what columns hold beyond their share, in proportion to that, and only then
// from the rest down to their headers, in proportion to what is left. So a
// file name keeps its widest value beside a far longer path. Answers the
// widths in the order given.
inline constexpr double ColumnWidthShare = 0.4;
std::vector<double> FitColumnWidths(const std::vector<TAutoWidthEntry>& AEntries, double AGridWidth);
