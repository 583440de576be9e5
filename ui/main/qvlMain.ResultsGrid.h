#pragma once

#include "qvlMain.Columns.h"
#include "qvlMain.ResultRows.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QToolButton;

// The rows of the results grid: the last snapshot of the engine's visible
// list. Cell texts are made on demand for the rows the view paints.
class TResultsModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes a new snapshot. When its rows are the same items in the same
    // order, only their data is refreshed (the view keeps its current row and
    // scroll position); otherwise the model is reset.
    void SetSnapshot(TResultSnapshot ASnapshot);
    // Lets AUpdate bring the snapshot's row states up to date in place;
    // when it could (it answers true) the rows are redrawn. False otherwise,
    // the snapshot untouched.
    bool UpdateStates(const std::function<bool(TResultSnapshot&)>& AUpdate);
    const TResultSnapshot& Snapshot() const { return FSnapshot; }
    const TResultRow* Row(int ARow) const;
    // The row of an item, -1 when it is not shown.
    int RowOf(const TFileInfo* AItem) const;

    // The cell text, empty for rows outside the snapshot.
    QString CellText(int ARow, TResultColumn ACol) const;
    void SetHeaderTexts(const std::array<QString, ResultColumnCount>& ATexts);
    const QString& HeaderTextOf(TResultColumn ACol) const { return FHeaderTexts[ACol]; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

private:
    bool IsFirstOfGroup(int ARow) const;
    QVariant Background(const TResultRow& ARow) const;
    QVariant Foreground(const TResultRow& ARow) const;

    TResultSnapshot FSnapshot;
    std::array<QString, ResultColumnCount> FHeaderTexts;
};

// The grid's header: the texts with sort arrow and lock mark, the lock mark
// as a hot spot, the select-all box over the check column and the expand-all
// glyph over the expand column.
class TResultsHeader final : public QHeaderView
{
    Q_OBJECT

public:
    explicit TResultsHeader(QWidget* AParent);

    // The section whose lock mark is under the mouse (set by moves and
    // presses), -1 when none.
    int ActiveSection() const { return FActiveSection; }
    // The lock mark's rectangle of a section, in viewport coordinates.
    QRect LockMarkRect(int ASection) const;

    QCheckBox* SelectAll() const { return FSelectAll; }
    QToolButton* ExpandAll() const { return FExpandAll; }
    // Puts the select-all box over ACheckSection and, when AExpandSection is
    // not -1, the expand-all glyph over it.
    void PlaceHeaderControls(int ACheckSection, int AExpandSection, bool AExpanded);
    // Moves the two controls onto their sections (after a resize, move or scroll).
    void LayOutHeaderControls();

signals:
    void SelectAllToggled(bool AChecked);
    void ExpandAllClicked();

protected:
    void paintSection(QPainter* Painter, const QRect& Rect, int LogicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;

private:
    void UpdateActiveSection(const QPoint& APos);
    QString SectionText(int ASection) const;

    int FActiveSection = -1;
    int FCheckSection = colCheck;
    int FExpandSection = -1;
    QCheckBox* FSelectAll = nullptr;
    QToolButton* FExpandAll = nullptr;
};

// The hint over a file name or path, made so that the tooltip shows the text
// as it is: a name is never read as markup.
QString PlainTextHint(const QString& AText);

// The results grid: a table over TResultsModel with TResultsHeader.
class TResultsGrid final : public QTableView
{
    Q_OBJECT

public:
    explicit TResultsGrid(QWidget* AParent);

    TResultsModel& Model() { return *FModel; }
    const TResultsModel& Model() const { return *FModel; }
    TResultsHeader& Header() { return *FHeader; }
    // The selected (current) row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int ARow);

    // Sees every key first; answers true when it took the key (the grid's
    // own navigation then never sees it).
    void SetKeyHandler(std::function<bool(QKeyEvent*)> AHandler) { FKeyHandler = std::move(AHandler); }

signals:
    void Resized();
    // A press and release of the left button on the same cell, with the
    // modifiers held at the press.
    void CellClicked(int ARow, int AColumn, Qt::KeyboardModifiers AModifiers);
    // The current row changed; AModifiers are those of the mouse press or key
    // that moved it, none for a change made by the program.
    void SelectedRowChanged(int ARow, Qt::KeyboardModifiers AModifiers);
    // A double click of the left button on a cell.
    void CellDoubleClicked(int ARow, int AColumn);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& Index,
                                                         const QEvent* Event = nullptr) const override;

private:
    TResultsModel* FModel = nullptr;
    TResultsHeader* FHeader = nullptr;
    std::function<bool(QKeyEvent*)> FKeyHandler;
    // The modifiers of the input being handled, while it is handled.
    std::optional<Qt::KeyboardModifiers> FInputModifiers;
    QPersistentModelIndex FPressedIndex;
    Qt::KeyboardModifiers FPressedModifiers;
};
