/*
 * Lists the driver packages of the Windows driver store in a grouped, sortable tree and deletes
 * the ticked ones. FDriverList is the model: it holds each driver with its tick, while the tree is
 * thrown away and rebuilt by FillList after every sort or bulk selection. Tree items carry their
 * index in that list, so list order and tree must change together. Loading runs on a thread while
 * the window keeps handling events, and FBusy keeps refresh, select-oldest and delete from
 * starting inside one another.
 */
#include "uFrmWdsTool.h"

#include "Common.CodeUtils.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uToolAppearance.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Titles and widths in column order. A header section number is cast straight to TWDSColumn, so
// this order has to match the enum.
constexpr std::array<std::pair<const char*, int>, 6> HeaderItems = {{
    {"INF", 130}, {"Device Class", 215}, {"Provider", 150}, {"Driver Version", 100}, {"Driver Date", 78}, {"Size", 70},
}};

// The QPointer turns null when the form is destroyed, which lets ShowWdsTool see that it needs to
// create a new one.
QPointer<TfrmWdsTool>& Instance()
{
    static QPointer<TfrmWdsTool> form;
    return form;
}

// Strict less-than on one column, as std::stable_sort requires: equal values are less in neither
// direction. Text columns, the version among them, are compared as case-sensitive strings.
bool Less(const TDriverInfo& A, const TDriverInfo& B, TWDSColumn AColumn)
{
    switch (AColumn) {
    case cInf: return QString::compare(A.OemInf, B.OemInf, Qt::CaseSensitive) < 0;
    case cClass: return QString::compare(A.DevClass, B.DevClass, Qt::CaseSensitive) < 0;
    case cProvider: return QString::compare(A.Provider, B.Provider, Qt::CaseSensitive) < 0;
    case cVersion: return QString::compare(A.Version, B.Version, Qt::CaseSensitive) < 0;
    case cDate: return A.Date < B.Date;
    case cSize: return A.Size < B.Size;
    }
    return false;
}

} // namespace

QString TWDSColumnHelper::ToString(TWDSColumn AColumn)
{
    // Indexed directly by the enum value, so a new column needs its name here at the same
    // position.
    static const char* const names[] = {"inf", "class", "provider", "version", "date", "size"};
    return QString::fromLatin1(names[AColumn]);
}

// Gives the text under which a driver is grouped for the sorted column; drivers with equal text
// share one header. "oem12.inf" goes under "O", a date in March 2021 under "2021-03", and class,
// provider and version are used as they are.
QString DriverGroupKey(const TDriverInfo& AInfo, TWDSColumn AColumn)
{
    switch (AColumn) {
    case cInf: return AInfo.OemInf.left(1).toUpper();
    case cClass: return AInfo.DevClass;
    case cProvider: return AInfo.Provider;
    case cVersion: return AInfo.Version;
    case cDate: return AInfo.Date.toString(QStringLiteral("yyyy-MM"));
    case cSize: {
        static const std::pair<qint64, const char*> bounds[] = {
            {102400, "10 - 100 KB"},
            {1048576, "100 KB - 1 MB"},
            {16777216, "1 MB - 16 MB"},
            {134217728, "16 MB - 128 MB"},
            {std::numeric_limits<qint64>::max(), " > 128 MB"},
        };
        // The first bound above the size wins, and each bound is exclusive: 1048575 bytes is "100
        // KB - 1 MB", while 1048576 is already "1 MB - 16 MB".
        for (const auto& [bound, label] : bounds)
            if (AInfo.Size < bound)
                return QString::fromLatin1(label);
        // Reached only by a size equal to the largest qint64, which is not less than the last
        // bound.
        return QStringLiteral(" > 128 MB");
    }
    }
    return QString();
}

// Old means at least 13 whole months of 30.4375 days, since the fraction is cut off before the
// comparison. 395 days give 12.98, cut to 12, which is not old; 396 days give 13.01, cut to 13,
// which is. A driver without a valid date never counts as old.
bool IsOldDriver(const QDate& ADate, const QDate& AToday)
{
    if (!ADate.isValid())
        return false;
    const double months = std::trunc(std::abs(double(ADate.daysTo(AToday))) / 30.4375);
    return months > 12;
}

TfrmWdsTool::TfrmWdsTool(QWidget* AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName(QStringLiteral("frmWdsTool"));
    // Closing the tool does not count as closing the last window, so it cannot end the
    // application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(Translate(QStringLiteral("Windows DriverStore Cleaner")));
    resize(924, 480);
    auto* row = new QHBoxLayout(this);

    ListBox = new QTreeWidget(this);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setColumnCount(static_cast<int>(HeaderItems.size()));
    QStringList headers;
    for (const auto& [text, width] : HeaderItems)
        headers << Translate(QString::fromLatin1(text));
    ListBox->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(HeaderItems.size()); ++i)
        ListBox->setColumnWidth(i, HeaderItems[static_cast<std::size_t>(i)].second);
    // Columns can be dragged around without upsetting the sort, because sectionClicked reports the
    // logical section and not its place on screen. Qt's own sorting is not switched on; SetSort
    // does the ordering.
    ListBox->header()->setSectionsMovable(true);
    ListBox->header()->setSectionsClickable(true);
    ListBox->header()->setSortIndicatorShown(true);
    ListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    row->addWidget(ListBox, 1);

    auto* side = new QVBoxLayout;
    btnRefresh = new QPushButton(Translate(QStringLiteral("Refresh")), this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnSelectOld = new QPushButton(Translate(QStringLiteral("Select Oldest")), this);
    btnSelectOld->setObjectName(QStringLiteral("btnSelectOld"));
    btnDelete = new QPushButton(Translate(QStringLiteral("Delete Selected")), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    cbForce = new QCheckBox(Translate(QStringLiteral("Force")), this);
    cbForce->setObjectName(QStringLiteral("cbForce"));
    Wait = new QLabel(QStringLiteral("\u2026"), this);
    Wait->setObjectName(QStringLiteral("Wait"));
    Wait->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{btnRefresh, btnSelectOld, btnDelete, cbForce, Wait})
        side->addWidget(w);
    side->addStretch(1);
    auto* mainLayout = new QWidget(this);
    mainLayout->setObjectName(QStringLiteral("MainLayout"));
    mainLayout->setFixedWidth(156);
    // Setting the layout also moves the buttons, created as children of the form, into this
    // fixed-width panel.
    mainLayout->setLayout(side);
    row->addWidget(mainLayout);

    pmSelection = new QMenu(this);
    const auto addItem = [this](const char* AName, const char* AText, int AHow) {
        QAction* action = pmSelection->addAction(Translate(QString::fromLatin1(AText)));
        action->setObjectName(QLatin1String(AName));
        // The number is passed on to SelectAll: positive ticks all, zero clears all, negative
        // inverts.
        connect(action, &QAction::triggered, this, [this, AHow] { SelectAll(AHow); });
    };
    addItem("miSelectAll", "Select all", 1);
    addItem("miReverse", "Reverse selection", -1);
    addItem("miUnselect", "Unselect all", 0);

    connect(ListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) { pmSelection->popup(ListBox->viewport()->mapToGlobal(APos)); });
    connect(ListBox->header(), &QHeaderView::sectionClicked, this,
            [this](int ASection) { SetSort(static_cast<TWDSColumn>(ASection)); });
    connect(ListBox, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* AItem, int AColumn) {
        // Writes a user's tick back into the list. Changes made by FillList itself are ignored,
        // and so are group headers, which have no parent item and stand for no driver.
        if (FFilling || AColumn != 0 || !AItem->parent())
            return;
        const std::size_t index = AItem->data(0, Qt::UserRole).toULongLong();
        if (index < FDriverList.size())
            FDriverList[index].Check = AItem->checkState(0) == Qt::Checked;
    });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
    connect(btnSelectOld, &QPushButton::clicked, this, [this] { btnSelectOldClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });

    TimerRefresh = new QTimer(this);
    TimerRefresh->setSingleShot(true);
    TimerRefresh->setInterval(50);
    connect(TimerRefresh, &QTimer::timeout, this, [this] { btnRefreshClick(); });
    // The first load waits for the event loop, so the window can be created and shown without
    // waiting for the driver store.
    TimerRefresh->start();

    FColumns.Sort = cClass;
    FColumns.Reverse = true;   // SetSort on the same column flips it back
    SetSort(cClass);
    FAppearance = std::make_unique<TToolAppearance>(this);
}

TfrmWdsTool::~TfrmWdsTool() = default;

// Keeps a single form: a later call brings the existing one to the front, even if it had been
// closed and so only hidden.
TfrmWdsTool* TfrmWdsTool::ShowWdsTool()
{
    QPointer<TfrmWdsTool>& form = Instance();
    if (!form)
        form = new TfrmWdsTool(ApplicationMainForm());
    form->show();
    form->raise();
    return form;
}

void TfrmWdsTool::btnRefreshClick()
{
    // Needed because events are handled during the wait below, so another click on Refresh can
    // arrive while the first load is still going on.
    if (FBusy)
        return;
    FBusy = true;
    for (QWidget* w : std::initializer_list<QWidget*>{btnSelectOld, btnDelete, cbForce})
        w->setEnabled(false);
    FDriverList.clear();
    ListBox->clear();
    Wait->show();
    // Grouped by device class after every load: a second SetSort below flips
    // the direction back, so a list that was by class keeps its direction and
    // one by another column comes back by class, reversed.
    SetSort(cClass);
    TDriverInfoArray drivers;
    try {
        // The store may be slow: the window keeps answering meanwhile.
        std::atomic<bool> done{false};
        std::thread loader([&] {
            // An exception leaving a thread function would end the program, so a failed load is
            // turned into an empty list here.
            try {
                drivers = GetDriverList();
            } catch (...) {
                drivers.clear();
            }
            // Set last, so once the waiting side sees it the driver array is complete. The thread
            // uses locals of this method by reference, which is why it is joined before they are
            // read.
            done = true;
        });
        WaitWithEvents([&] { return done.load(); }, 5);
        loader.join();
    } catch (...) {
    }
    for (TDriverInfo& info : drivers)
        FDriverList.push_back({std::move(info), false});
    // The call before the load sorted an empty list; this one orders and draws the drivers just
    // loaded. All of them start unticked.
    SetSort(cClass);
    Wait->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{btnSelectOld, btnDelete, cbForce})
        w->setEnabled(true);
    FBusy = false;
}

// Sorts by a column and redraws. The current column flips its direction and another one starts
// ascending: Provider clicked while sorted by class gives A to Z, clicked again Z to A, and a
// return to the class column starts ascending once more.
void TfrmWdsTool::SetSort(TWDSColumn AColumn)
{
    if (AColumn == FColumns.Sort) {
        FColumns.Reverse = !FColumns.Reverse;
    } else {
        FColumns.Reverse = false;
        FColumns.Sort = AColumn;
    }
    const bool reverse = FColumns.Reverse;
    std::stable_sort(FDriverList.begin(), FDriverList.end(), [&](const TDriver& A, const TDriver& B) {
        // Descending order swaps the arguments instead of negating the result. Negation would call
        // equal drivers less than each other and break the ordering the sort relies on.
        return reverse ? Less(B.Info, A.Info, AColumn) : Less(A.Info, B.Info, AColumn);
    });
    ListBox->header()->setSortIndicator(AColumn, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
    FillList();
}

void TfrmWdsTool::FillList()
{
    // Stops the itemChanged handler from treating the changes made during the rebuild as ticks by
    // the user.
    FFilling = true;
    ListBox->clear();
    QHash<QString, QTreeWidgetItem*> groups;
    const QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
    for (std::size_t i = 0; i < FDriverList.size(); ++i) {
        const TDriver& driver = FDriverList[i];
        const QString key = DriverGroupKey(driver.Info, FColumns.Sort);
        // A new key starts as a null pointer, and the reference stores the created header in the
        // hash for the next driver with that key. Headers therefore appear in the order in which
        // their groups first turn up in the sorted list.
        QTreeWidgetItem*& header = groups[key];
        if (!header) {
            header = new QTreeWidgetItem(ListBox, {key});
            header->setFirstColumnSpanned(true);
            // Enabled only, so a header can be neither selected nor ticked.
            header->setFlags(Qt::ItemIsEnabled);
            header->setExpanded(true);
        }
        // Each driver goes directly below its group's header, so within a
        // group a driver later in the sorted order stands higher.
        auto* item = new QTreeWidgetItem({driver.Info.OemInf, driver.Info.DevClass, driver.Info.Provider,
                                                  driver.Info.Version, driver.Info.Date.toString(dateFormat),
                                                  FormatFileSize(driver.Info.Size, AppSettings().FileSizeUnits())});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, driver.Check ? Qt::Checked : Qt::Unchecked);
        // The position in FDriverList, by which the itemChanged handler finds the driver. It holds
        // only until the next sort, and SetSort rebuilds the tree for that reason.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(i));
        header->insertChild(0, item);
    }
    ListBox->expandAll();
    FFilling = false;
}

// Changes the ticks in the list and then redraws, so the tree always shows what the list holds.
void TfrmWdsTool::SelectAll(int AHow)
{
    for (TDriver& driver : FDriverList)
        driver.Check = AHow < 0 ? !driver.Check : AHow > 0;
    FillList();
}

// Adds the old drivers to the present selection; ticks already set on newer ones stay.
void TfrmWdsTool::btnSelectOldClick()
{
    if (FBusy)
        return;
    const QDate today = QDate::currentDate();
    for (TDriver& driver : FDriverList)
        if (IsOldDriver(driver.Info.Date, today))
            driver.Check = true;
    FillList();
}

void TfrmWdsTool::btnDeleteClick()
{
    if (FBusy)
        return;
    FBusy = true;
    // Copies of the ticked drivers, so the deletion does not depend on the list staying as it is
    // while the message boxes are open.
    std::vector<TDriverInfo> ticked;
    for (const TDriver& driver : FDriverList)
        if (driver.Check)
            ticked.push_back(driver.Info);
    try {
        // With nothing ticked no question is asked. An answer of 1 is the first button, Yes.
        if (!ticked.empty() &&
            TAppDialog::ShowMsgDialog(
                mtConfirmation,
                Translate(QStringLiteral("Delete %d driver(s) ?")).replace(QLatin1String("%d"), QString::number(ticked.size())) +
                    QStringLiteral("\n\n") +
                    Translate(QStringLiteral("NOTE: You must run Korvane as an administrator to get this tool working properly.")),
                {QStringLiteral("Yes"), QStringLiteral("No")}, 1, this) == 1) {
            for (const TDriverInfo& driver : ticked) {
                QString error;
                if (DeleteDriver(driver, cbForce->isChecked(), error))
                    continue;
                // The second button, Abort, ends the loop and leaves the remaining drivers alone;
                // Ignore goes on with the next one.
                if (TAppDialog::ShowMsgDialog(mtError, driver.OemInf + QStringLiteral(": ") + error,
                                              {QStringLiteral("Ignore"), QStringLiteral("Abort")}, 1, this) == 2)
                    break;
            }
        }
    } catch (...) {
    }
    // Has to be cleared before the refresh, which would otherwise return at once. The reload also
    // runs after a No, and it drops all ticks.
    FBusy = false;
    btnRefreshClick();
}

// Gives the tree as text from top to bottom: each group as "[key]", followed by the INF names of
// its drivers in the order shown.
QStringList TfrmWdsTool::ListText() const
{
    QStringList lines;
    for (int g = 0; g < ListBox->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = ListBox->topLevelItem(g);
        lines << QStringLiteral("[") + group->text(0) + QStringLiteral("]");
        for (int c = 0; c < group->childCount(); ++c)
            lines << group->child(c)->text(0);
    }
    return lines;
}

// Flips the tick of each driver with this INF name through its tree item, so the change reaches
// FDriverList by the same itemChanged handler as a mouse click.
void TfrmWdsTool::ClickDriver(const QString& AOemInf)
{
    for (int g = 0; g < ListBox->topLevelItemCount(); ++g)
        for (int c = 0; c < ListBox->topLevelItem(g)->childCount(); ++c) {
            QTreeWidgetItem* item = ListBox->topLevelItem(g)->child(c);
            if (item->text(0) == AOemInf)
                item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
}
