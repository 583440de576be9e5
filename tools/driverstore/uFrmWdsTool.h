#pragma once

#include "uWdsWrap.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class TToolAppearance;

enum TWDSColumn : int { cInf, cClass, cProvider, cVersion, cDate, cSize };

struct TWDSColumnHelper
{
    // The name of the column's text in a driver row.
    static QString ToString(TWDSColumn AColumn);
};

struct TWDSColumns
{
    TWDSColumn Sort = cClass;
    bool Reverse = false;
};

struct TDriver
{
    TDriverInfo Info;
    bool Check = false;
};

// The group a driver falls into when the list is grouped by AColumn.
QString DriverGroupKey(const TDriverInfo& AInfo, TWDSColumn AColumn);
// Whether the driver's date lies more than 12 whole months (of 30.4375 days,
// either way) from AToday.
bool IsOldDriver(const QDate& ADate, const QDate& AToday);

// "Windows DriverStore Cleaner": the driver packages of a store, grouped and
// sorted by a column, ticked by hand, by age or by the selection menu, and
// the ticked ones deleted. Linux has no store; the menu keeps it hidden.
class TfrmWdsTool final : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmWdsTool(QWidget* AParent = nullptr);
    ~TfrmWdsTool() override;

    static TfrmWdsTool* ShowWdsTool();

    void btnRefreshClick();
    void btnSelectOldClick();
    void btnDeleteClick();
    void SetSort(TWDSColumn AColumn);
    // "Select all" (1), "Unselect all" (0), "Reverse selection" (-1).
    void SelectAll(int AHow);

    const std::vector<TDriver>& DriverList() const { return FDriverList; }
    const TWDSColumns& Columns() const { return FColumns; }
    // The group texts in list order, each followed by its drivers' names.
    QStringList ListText() const;
    // Ticks the driver row of that OemInf as a click would.
    void ClickDriver(const QString& AOemInf);

    QTreeWidget* ListBox = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnSelectOld = nullptr;
    QPushButton* btnDelete = nullptr;
    QCheckBox* cbForce = nullptr;
    QLabel* Wait = nullptr;
    QMenu* pmSelection = nullptr;
    QTimer* TimerRefresh = nullptr;

private:
    void FillList();

    TWDSColumns FColumns;
    std::vector<TDriver> FDriverList;
    bool FBusy = false;
    bool FFilling = false;
    std::unique_ptr<TToolAppearance> FAppearance;
};
