/*
 * Shows the scan result as a table built for very many rows. The model answers the view from a
 * snapshot of rows that SetSnapshot swaps as a whole and UpdateStates changes in place. The header
 * paints its own sections and carries two real widgets, for selecting and expanding all, which
 * have to be placed anew whenever sections move, change size or scroll. The grid keeps to one
 * selected row and reports clicks and row changes as signals, together with the modifier keys of
 * the input that caused them. Colours are looked up at each paint, so a change of theme needs no
 * new snapshot.
 */
#include "qvlMain.ResultsGrid.h"

#include "Common.CodeUtils.h"
#include "qvlMain.ThemeData.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanTypes.Items.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLocale>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// Used both for painting a header text and for finding the lock mark in it. The two must agree, or
// the mark's clickable area would not lie over the mark.
constexpr int HeaderTextPadding = 6;

bool Dark()
{
    return AppSettings().UseDarkTheme();
}

// The fill colour the theme gives a component (the legend squares).
QColor PaletteFill(const char* AName, bool ADark)
{
    // An entry can name several components, separated by spaces. The names are split and compared
    // whole, so a name that merely begins with AName does not match. The first fill entry found
    // wins, and without one the colour returned is invalid.
    for (const MainThemeData::TThemeEntry& entry : MainThemeData::MainPalette())
        if (entry.Property == MainThemeData::TThemeProperty::Fill
            && QString::fromLatin1(entry.Names).split(QLatin1Char(' ')).contains(QLatin1String(AName)))
            return QColor(QString::fromLatin1(ADark ? entry.Dark : entry.Light));
    return QColor();
}

// The tree glyphs: 0 collapsed and 1 expanded for the dark theme, 2 and 3 for the light one.
const QPixmap& TreeGlyph(int AIndex)
{
    // Drawn at the first call and kept from then on. A pixmap needs the running application
    // object, so these cannot be made while the program is still loading.
    static const std::array<QPixmap, 4> glyphs = [] {
        std::array<QPixmap, 4> result;
        for (int i = 0; i < 4; ++i) {
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(i < 2 ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x48, 0x48, 0x48));
            QPainterPath path;
            if (i % 2 == 0) {   // collapsed: pointing right
                path.moveTo(5, 3);
                path.lineTo(12, 8);
                path.lineTo(5, 13);
            } else {            // expanded: pointing down
                path.moveTo(3, 5);
                path.lineTo(13, 5);
                path.lineTo(8, 12);
            }
            path.closeSubpath();
            painter.drawPath(path);
            result[static_cast<std::size_t>(i)] = pixmap;
        }
        return result;
    }();
    return glyphs[static_cast<std::size_t>(AIndex)];
}

QString DateTimeText(const QDateTime& AValue)
{
    if (!AValue.isValid())
        return QString();
    const QLocale locale = QLocale::system();
    const QDateTime local = LocalTimeOf(AValue);
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    // A time of exactly midnight is left out, so such a value shows as a date alone.
    if (local.time() != QTime(0, 0)) {
        // The long time format without the time zone name.
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(QLatin1Char('t'));
        // Removing the zone letter can leave a space at the end of the format, as in "HH:mm:ss t",
        // so the format is trimmed.
        text += QLatin1Char(' ') + locale.toString(local.time(), format.trimmed());
    }
    return text;
}

// Shows all, some or none of the rows checked; a click selects all from
// none, and nothing from all or some.
class TSelectAllBox final : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

    // The box alone, so that the header centres it in its narrow column.
    QSize sizeHint() const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this).size();
    }

protected:
    // Replaces the cycle of a tristate box, in which a click could also lead to the partly checked
    // state. That state can still be set from code.
    void nextCheckState() override { setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked); }
};

// A million rows hold two texts each, often their last holders: they are let
// go of on all workers.
void ReleaseRows(std::vector<TResultRow>&& ARows)
{
    // The rows are moved into a local vector first, so they belong to this call alone. Each worker
    // clears different elements, so no lock is needed.
    std::vector<TResultRow> rows = std::move(ARows);
    Parallel::ForEachItemIn(rows.size(), [&rows](std::size_t i) { rows[i] = TResultRow(); }, 8192);
}

} // namespace

// ---- Model ----

void TResultsModel::SetSnapshot(TResultSnapshot ASnapshot)
{
    // Rows count as the same when both lists hold the same items in the same order. Only the
    // pointers are compared; other values in the rows may differ.
    const bool sameRows = ASnapshot.Rows.size() == FSnapshot.Rows.size()
                          && std::equal(ASnapshot.Rows.begin(), ASnapshot.Rows.end(), FSnapshot.Rows.begin(),
                                        [](const TResultRow& a, const TResultRow& b) { return a.Item == b.Item; });
    TResultSnapshot old;
    // For the same rows dataChanged is enough, and the view keeps its selection and scroll
    // position, which a reset would lose. Empty lists take the reset, since there is no last row
    // to build an index from.
    if (sameRows && !FSnapshot.Rows.empty()) {
        old = std::exchange(FSnapshot, std::move(ASnapshot));
        emit dataChanged(index(0, 0), index(rowCount() - 1, ResultColumnCount - 1));
    } else {
        beginResetModel();
        old = std::exchange(FSnapshot, std::move(ASnapshot));
        endResetModel();
    }
    // The old rows are let go only after the view has been told of the new ones.
    ReleaseRows(std::move(old.Rows));
}

// AUpdate edits the rows in place and returns whether it changed something. It must not add,
// remove or reorder rows, because the view is told only that data changed, not that the layout
// did.
bool TResultsModel::UpdateStates(const std::function<bool(TResultSnapshot&)>& AUpdate)
{
    if (FSnapshot.Rows.empty() || !AUpdate(FSnapshot))
        return false;
    emit dataChanged(index(0, 0), index(rowCount() - 1, ResultColumnCount - 1));
    return true;
}

const TResultRow* TResultsModel::Row(int ARow) const
{
    // Out of range gives null, which the callers test for. The pointer holds only until the
    // snapshot is replaced.
    if (ARow < 0 || ARow >= static_cast<int>(FSnapshot.Rows.size()))
        return nullptr;
    return &FSnapshot.Rows[static_cast<std::size_t>(ARow)];
}

int TResultsModel::RowOf(const TFileInfo* AItem) const
{
    // A row may have no item, so searching for null could find such a row; it is turned away
    // first. The search goes through the rows one by one.
    if (AItem == nullptr)
        return -1;
    const auto it = std::find_if(FSnapshot.Rows.begin(), FSnapshot.Rows.end(),
                                 [AItem](const TResultRow& row) { return row.Item == AItem; });
    return it == FSnapshot.Rows.end() ? -1 : static_cast<int>(it - FSnapshot.Rows.begin());
}

bool TResultsModel::IsFirstOfGroup(int ARow) const
{
    // Relies on the rows of a group standing together: with the groups 1, 1, 2 the rows 0 and 2
    // are first. ARow must be a valid row, as the result of Row is used unchecked.
    return ARow == 0 || Row(ARow)->GroupNo != Row(ARow - 1)->GroupNo;
}

QString TResultsModel::CellText(int ARow, TResultColumn ACol) const
{
    const TResultRow* row = Row(ARow);
    if (row == nullptr)
        return QString();
    // The texts for size and date are made at each call and not stored, so a new size unit shows
    // with the next repaint. The first two columns show a glyph and a box instead of text.
    switch (ACol) {
    case colExpand:
    case colCheck:
        return QString();
    case colFileName:
        return row->Name;
    case colPath:
        return row->DisplayPath;
    case colSize:
        return FormatFileSize(row->Size, AppSettings().FileSizeUnits());
    case colGroup:
        return QString::number(row->GroupNo);
    case colModified:
        return DateTimeText(row->Modified);
    default:
        return ValueToText(row->Value(GetAttrByCol(ACol)));
    }
}

void TResultsModel::SetHeaderTexts(const std::array<QString, ResultColumnCount>& ATexts)
{
    // Equal texts send no signal, which spares the header a needless update.
    if (ATexts == FHeaderTexts)
        return;
    FHeaderTexts = ATexts;
    emit headerDataChanged(Qt::Horizontal, 0, ResultColumnCount - 1);
}

int TResultsModel::rowCount(const QModelIndex& Parent) const
{
    // A table has no rows below a cell, so a valid parent gives 0.
    return Parent.isValid() ? 0 : static_cast<int>(FSnapshot.Rows.size());
}

int TResultsModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : ResultColumnCount;
}

QVariant TResultsModel::Background(const TResultRow& ARow) const
{
    const bool dark = Dark();
    const bool even = ARow.GroupNo % 2 == 0;
    // Neighbouring groups are told apart by bands: even group numbers get a grey, odd ones keep
    // the view's own background.
    if (!ARow.Unsafe)
        return even ? QVariant(QColor(dark ? 0x383838 : 0xEEEEEE)) : QVariant();
    const QRgb base = dark ? 0x8B0000 : 0xFFB6C1;
    // Odd groups get a lighter shade by setting extra bits in each colour channel: in the dark
    // theme 0x8B0000 becomes 0xAB2121, in the light one 0xFFB6C1 becomes 0xFFB7E1.
    return QColor(even ? base : (base | 0x212121));
}

QVariant TResultsModel::Foreground(const TResultRow& ARow) const
{
    const bool dark = Dark();
    // The order of the tests decides when several flags are set: Resolved comes before Master,
    // then the symbolic link, then the hard link. A master that is also a hard link therefore gets
    // the master's colour.
    if (ARow.Resolved)
        return QColor(0xFF0000);
    if (ARow.Master)
        return PaletteFill("rcMaster", dark);
    if (ARow.SymLink)
        return PaletteFill("rcSymLink", dark);
    if (ARow.HardLink)
        return PaletteFill("rcHardLink", dark);
    return QVariant();
}

QString PlainTextHint(const QString& AText)
{
    // Qt guesses whether a hint is rich text, so a file name holding "<b>" could be read as
    // markup. Escaping the text inside a paragraph of our own shows it letter for letter, and the
    // pre style keeps its spaces and line breaks.
    return QStringLiteral("<p style='white-space:pre'>") + AText.toHtmlEscaped() + QStringLiteral("</p>");
}

QVariant TResultsModel::data(const QModelIndex& Index, int Role) const
{
    const TResultRow* row = Index.isValid() ? Row(Index.row()) : nullptr;
    if (row == nullptr)
        return QVariant();
    const auto col = static_cast<TResultColumn>(Index.column());
    switch (Role) {
    case Qt::DisplayRole:
        return IsFixedColumn(col) ? QVariant() : QVariant(CellText(Index.row(), col));
    case Qt::ToolTipRole: {
        // Only names and paths carry a hint: the item's own (a link's targets).
        if ((col != colFileName && col != colPath) || row->Item == nullptr)
            return QVariant();
        // The hint comes from the item itself, not from the snapshot, so the item must still exist
        // while its row is shown.
        const QString hint = row->Item->HintText();
        return hint.isEmpty() ? QVariant() : QVariant(PlainTextHint(hint));
    }
    case Qt::CheckStateRole:
        if (col == colCheck)
            return row->Checked ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::DecorationRole:
        // Only the first row of a group carries the arrow. The light theme adds 2 and an expanded
        // group 1, so an open group in the light theme uses glyph 3.
        if (col == colExpand && IsFirstOfGroup(Index.row()))
            return TreeGlyph((Dark() ? 0 : 2) + (row->GroupExpanded ? 1 : 0));
        return QVariant();
    case Qt::BackgroundRole:
        return Background(*row);
    case Qt::ForegroundRole:
        return Foreground(*row);
    case Qt::FontRole:
        if (row->Resolved) {
            // Only the strike-out is set here; the delegate takes the remaining properties from
            // the grid's own font.
            QFont font;
            font.setStrikeOut(true);
            return font;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        if (col == colSize || col == colGroup)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant TResultsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= ResultColumnCount || Role != Qt::DisplayRole)
        return QVariant();
    return FHeaderTexts[static_cast<std::size_t>(Section)];
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& Index) const
{
    const TResultRow* row = Index.isValid() ? Row(Index.row()) : nullptr;
    if (row == nullptr)
        return Qt::NoItemFlags;
    // Without ItemIsEnabled the box cannot be toggled, and mousePressEvent in the grid does not
    // select the row by itself for such a cell.
    if (Index.column() == colCheck) {
        // Resolved items and masters are never selected for an action.
        if (row->Resolved || row->Master)
            return Qt::ItemIsSelectable;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// ---- Header ----

TResultsHeader::TResultsHeader(QWidget* AParent) : QHeaderView(Qt::Horizontal, AParent)
{
    setObjectName(QStringLiteral("ResultsGridHeader"));
    setSectionsMovable(true);
    setSectionsClickable(true);
    setHighlightSections(false);
    // Tracking delivers mouse moves with no button held, which the header needs to know when the
    // pointer is over a lock mark.
    setMouseTracking(true);
    setMinimumSectionSize(20);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextElideMode(Qt::ElideRight);
    setToolTip(QString());

    // Both controls are children of the viewport, so they share the coordinates in which the
    // section positions are given.
    FSelectAll = new TSelectAllBox(viewport());
    FSelectAll->setObjectName(QStringLiteral("FSelectAll"));
    FSelectAll->setCursor(Qt::PointingHandCursor);
    // Needed to show that only some rows are checked.
    FSelectAll->setTristate(true);
    // Only the user's click: the window sets the shown state itself.
    connect(FSelectAll, &QCheckBox::clicked, this, &TResultsHeader::SelectAllToggled);
    FExpandAll = new QToolButton(viewport());
    FExpandAll->setObjectName(QStringLiteral("FExpandAll"));
    FExpandAll->setAutoRaise(true);
    FExpandAll->setIconSize(QSize(16, 16));
    FExpandAll->setFixedSize(18, 18);
    FExpandAll->setCursor(Qt::PointingHandCursor);
    FExpandAll->hide();
    connect(FExpandAll, &QToolButton::clicked, this, &TResultsHeader::ExpandAllClicked);

    // These three signals cover changes to the sections. A resize of the header is handled in
    // viewportEvent, and scrolling is connected by the grid.
    const auto layOut = [this] { LayOutHeaderControls(); };
    connect(this, &QHeaderView::sectionResized, this, layOut);
    connect(this, &QHeaderView::sectionMoved, this, layOut);
    connect(this, &QHeaderView::geometriesChanged, this, layOut);
}

QString TResultsHeader::SectionText(int ASection) const
{
    // Gives an empty text while the header has no model yet.
    return model() != nullptr ? model()->headerData(ASection, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

QRect TResultsHeader::LockMarkRect(int ASection) const
{
    const QString text = SectionText(ASection);
    int at = text.indexOf(QString::fromUtf16(LockedMark));
    if (at < 0)
        at = text.indexOf(QString::fromUtf16(UnlockedMark));
    // An empty rectangle contains no point, so a section that is hidden or has no mark can never
    // become the active one.
    if (at < 0 || isSectionHidden(ASection))
        return QRect();
    const QFontMetrics metrics(font());
    // The mark begins after the padding and the text before it: in a section at 100 with 40 pixels
    // of text ahead of the mark, left is 146. The measure uses the full text, not the elided one
    // that is painted.
    const int left = sectionViewportPosition(ASection) + HeaderTextPadding + metrics.horizontalAdvance(text.left(at));
    const int width = metrics.horizontalAdvance(text.mid(at, 2));
    return QRect(left, 0, width, height());
}

void TResultsHeader::UpdateActiveSection(const QPoint& APos)
{
    // The section is found by position first, so a mark that runs past a narrow section does not
    // count over its neighbour.
    const int section = logicalIndexAt(APos);
    FActiveSection = section >= 0 && LockMarkRect(section).contains(APos) ? section : -1;
}

void TResultsHeader::mouseMoveEvent(QMouseEvent* Event)
{
    UpdateActiveSection(Event->position().toPoint());
    QHeaderView::mouseMoveEvent(Event);
}

void TResultsHeader::mousePressEvent(QMouseEvent* Event)
{
    // Worked out again at the press, as a press need not follow a move over the same place. It
    // comes before the base class, whose signals may lead to code that asks for the active
    // section.
    UpdateActiveSection(Event->position().toPoint());
    QHeaderView::mousePressEvent(Event);
}

void TResultsHeader::leaveEvent(QEvent* Event)
{
    FActiveSection = -1;
    QHeaderView::leaveEvent(Event);
}

bool TResultsHeader::viewportEvent(QEvent* Event)
{
    // The base class handles the resize first, so the controls are placed by the new sizes.
    const bool result = QHeaderView::viewportEvent(Event);
    if (Event->type() == QEvent::Resize)
        LayOutHeaderControls();
    return result;
}

// Paints the whole section without the base class, so the style's own header look does not appear.
// The painter is saved and restored because it is shared with the sections that follow.
void TResultsHeader::paintSection(QPainter* Painter, const QRect& Rect, int LogicalIndex) const
{
    const bool dark = Dark();
    Painter->save();
    Painter->fillRect(Rect, dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xEA, 0xF3, 0xFC));
    Painter->setPen(dark ? QColor(0x44, 0x44, 0x44) : QColor(0xC4, 0xDB, 0xF2));
    Painter->drawLine(Rect.topRight(), Rect.bottomRight());
    Painter->drawLine(Rect.bottomLeft(), Rect.bottomRight());
    // The sections of the two controls get only background and lines; a text would show behind the
    // widgets.
    if (LogicalIndex != FCheckSection && LogicalIndex != FExpandSection) {
        Painter->setPen(dark ? QColor(0x4E, 0xA5, 0xF0) : QColor(0x14, 0x6A, 0xC5));
        const QRect textRect = Rect.adjusted(HeaderTextPadding, 0, -2, 0);
        const QString text = Painter->fontMetrics().elidedText(SectionText(LogicalIndex), Qt::ElideRight,
                                                               textRect.width());
        Painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    Painter->restore();
}

// The sections are logical indexes, and a negative one hides its control. The icon is chosen for
// the theme of the moment, so this must be called again after the theme changes.
void TResultsHeader::PlaceHeaderControls(int ACheckSection, int AExpandSection, bool AExpanded)
{
    FCheckSection = ACheckSection;
    FExpandSection = AExpandSection;
    FExpandAll->setIcon(QIcon(TreeGlyph((Dark() ? 0 : 2) + (AExpanded ? 1 : 0))));
    FExpandAll->setProperty("Glyph", AExpanded ? 1 : 0);
    LayOutHeaderControls();
    viewport()->update();
}

void TResultsHeader::LayOutHeaderControls()
{
    const auto centre = [this](QWidget* AControl, int ASection) {
        if (ASection < 0 || ASection >= count() || isSectionHidden(ASection)) {
            AControl->hide();
            return;
        }
        // The control shrinks to a section smaller than itself. A box 16 wide in a section 30 wide
        // at position 10 gets left 10 + 14 / 2 = 17.
        const QSize size = AControl->sizeHint().boundedTo(QSize(sectionSize(ASection), height()));
        const int left = sectionViewportPosition(ASection) + (sectionSize(ASection) - size.width()) / 2;
        AControl->setGeometry(left, (height() - size.height()) / 2, size.width(), size.height());
        AControl->show();
    };
    centre(FSelectAll, FCheckSection);
    centre(FExpandAll, FExpandSection);
}

// ---- Grid ----

TResultsGrid::TResultsGrid(QWidget* AParent) : QTableView(AParent)
{
    setObjectName(QStringLiteral("ResultsGrid"));
    FModel = new TResultsModel(this);
    FHeader = new TResultsHeader(this);
    // The model is set before the header, and setting it also creates the selection model that is
    // connected further down.
    setModel(FModel);
    setHorizontalHeader(FHeader);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setShowGrid(false);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    QFont gridFont(QStringLiteral("Tahoma"));
    gridFont.setPixelSize(13);
    setFont(gridFont);
    // Fixed row heights: the view never measures rows, so a million rows scroll
    // as smoothly as ten.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(22);
    FHeader->setFixedHeight(28);
    // Scrolling sideways moves the sections without changing their size or order, so none of the
    // header's own signals would move its controls along.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, FHeader, &TResultsHeader::LayOutHeaderControls);
    // Belongs to the selection model of this very model: another setModel call would create a new
    // one, and this connection would have to be made again. FInputModifiers is set only during key
    // and mouse handling, so a row selected from code reports no modifier.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& ACurrent) {
        // -1 once no row is current: the preview then shows the whole result.
        emit SelectedRowChanged(ACurrent.isValid() ? ACurrent.row() : -1, FInputModifiers.value_or(Qt::NoModifier));
    });
}

int TResultsGrid::SelectedRow() const
{
    const QModelIndex current = currentIndex();
    // The current row counts only while it is selected too; otherwise the answer is -1.
    return current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()) ? current.row() : -1;
}

void TResultsGrid::SelectRow(int ARow)
{
    if (ARow < 0 || ARow >= FModel->rowCount())
        return;
    // Setting the current cell can scroll it into view. Taking the column at the left edge keeps
    // the grid from jumping sideways; if no column is there, -1 becomes 0.
    const int column = std::max(0, FHeader->logicalIndexAt(0));
    selectionModel()->setCurrentIndex(FModel->index(ARow, column),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QItemSelectionModel::SelectionFlags TResultsGrid::selectionCommand(const QModelIndex& Index,
                                                                    const QEvent* Event) const
{
    // One selected row always: Control never deselects it (Control-click
    // toggles the row's check instead).
    if (Index.isValid())
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    // A press on the empty area below the rows has no valid index and follows the view's usual
    // rule.
    return QTableView::selectionCommand(Index, Event);
}

void TResultsGrid::keyPressEvent(QKeyEvent* Event)
{
    // The handler sees each key first, and a key it takes never reaches the table's own
    // navigation.
    if (FKeyHandler && FKeyHandler(Event)) {
        Event->accept();
        return;
    }
    // Held only while the base class works, so that a row change caused by this key reports its
    // modifiers. Left set, they would also be reported for later changes made from code.
    FInputModifiers = Event->modifiers();
    QTableView::keyPressEvent(Event);
    FInputModifiers.reset();
}

void TResultsGrid::mousePressEvent(QMouseEvent* Event)
{
    // Looked up before the base class runs, because its signals may change the rows under the
    // pointer.
    const QModelIndex index = indexAt(Event->position().toPoint());
    // A persistent index becomes invalid when the model is reset, so a press followed by new
    // results does not end in a click on some other file. Other buttons leave it empty.
    FPressedIndex = Event->button() == Qt::LeftButton ? QPersistentModelIndex(index) : QPersistentModelIndex();
    FPressedModifiers = Event->modifiers();
    FInputModifiers = Event->modifiers();
    QTableView::mousePressEvent(Event);
    // A press on a check box is taken by the box's delegate before the view
    // selects: the row becomes the selected one all the same.
    if (Event->button() == Qt::LeftButton && index.isValid() && (index.flags() & Qt::ItemIsEnabled)
        && currentIndex().row() != index.row())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Only now, as the selection just above also reports these modifiers.
    FInputModifiers.reset();
}

void TResultsGrid::mouseReleaseEvent(QMouseEvent* Event)
{
    // Taking the index out and leaving an empty one means a press is used for at most one click.
    const QPersistentModelIndex pressed = std::exchange(FPressedIndex, QPersistentModelIndex());
    const QModelIndex index = indexAt(Event->position().toPoint());
    QTableView::mouseReleaseEvent(Event);
    // A click needs press and release on the same cell: pressing in row 3 and letting go in row 4
    // sends nothing. The modifiers are those of the press, even if the key was released in
    // between.
    if (Event->button() == Qt::LeftButton && pressed.isValid() && index == pressed)
        emit CellClicked(index.row(), index.column(), FPressedModifiers);
}

void TResultsGrid::mouseDoubleClickEvent(QMouseEvent* Event)
{
    const QModelIndex index = indexAt(Event->position().toPoint());
    QTableView::mouseDoubleClickEvent(Event);
    // The first press and release have normally sent CellClicked already, so a receiver gets the
    // single click before the double one.
    if (Event->button() == Qt::LeftButton && index.isValid())
        emit CellDoubleClicked(index.row(), index.column());
}

void TResultsGrid::resizeEvent(QResizeEvent* Event)
{
    QTableView::resizeEvent(Event);
    // Sent after the base class has handled the new size, so a receiver can measure the viewport
    // as it now is.
    emit Resized();
}
