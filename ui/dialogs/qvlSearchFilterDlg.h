#pragma once

#include "qvlSearchFilter.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class TNumberBox;

// How the search and filter dialog was closed.
enum TSearchFilterMode : int { sfmSearch, sfmFilter, sfmCancel };

// Searches the visible result rows from AStartFrom on for the first item the
// condition matches; on a match it selects that row, moves AStartFrom past it
// and answers true. The main window supplies it.
using TFilterCallBack = std::function<bool(int& AStartFrom, TSearchFilterCondition ACondition)>;

// The search and filter dialog over GlobalSearchFilter: Search moves the
// grid's selection to the next match and leaves the dialog open; "Filter
// Duplicate List" closes it to filter the results.
class TfmSearchFilterDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmSearchFilterDlg(QWidget* AParent = nullptr);

    void LoadSettingsFromFilter();
    void SaveSettingsToFilter();
    void btnSearchClick();

    TFilterCallBack FOnSearchButtonClick;
    int FLastSearchPosition = 0;

    QLabel* txtFileName = nullptr;
    QLineEdit* edFileNamePattern = nullptr;
    QLabel* txtFileNameHint = nullptr;
    QCheckBox* cbFileDate = nullptr;
    QDateEdit* deStartDate = nullptr;
    QLabel* txtAnd = nullptr;
    QDateEdit* deEndDate = nullptr;
    QCheckBox* cbFileSize = nullptr;
    QComboBox* cbSizeCompare = nullptr;
    TNumberBox* nbFileSize = nullptr;
    QComboBox* cbSizeUnits = nullptr;
    QCheckBox* cbDupGroup = nullptr;
    QLineEdit* edDupGroupPattern = nullptr;
    QLabel* txtDupGroupHint = nullptr;
    QPushButton* btnSearch = nullptr;
    QPushButton* btnFilter = nullptr;
    QPushButton* btnCancel = nullptr;

    void done(int AResult) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void cbFileDateChange();
    void cbFileSizeChange();
    void cbDupGroupChange();
    void edDupGroupPatternChangeTracking();
    void edFileNamePatternMouseEnter();

    QPointer<QWidget> FLastHintControl;
};

// Shows the dialog modally on GlobalSearchFilter; the first search starts at
// AStartRow. Cancel (or closing) puts back the condition held before. The
// settings are saved in every case.
TSearchFilterMode ExecuteSearchFilter(TFilterCallBack ACallBack, int AStartRow);
