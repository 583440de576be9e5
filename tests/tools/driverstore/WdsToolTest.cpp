/*
 * Drives the driver store form against an in-memory store and checks grouping, ticking and
 * deletion. The fixture installs the fake, builds the form and loads the list once, so each
 * fixture test starts with four drivers grouped by class. Deletions change the fake's list, and
 * the next load hands the form what is left. The tests go through the form's handlers and read
 * back its text, column state and driver list.
 */
#include "FileSyncTestSupport.h"
#include "ModalAnswers.h"
#include "uAppForms.h"
#include "uFrmWdsTool.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace korvane::test;

namespace {

class TFakeStore final : public IWdsStore
{
public:
    TDriverInfoArray GetDriverList() override
    {
        ++Loads;
        return Drivers;
    }
    bool DeleteDriver(const TDriverInfo& ADriver, bool AForce, QString& AError) override
    {
        // Noted before the outcome is known, so refused attempts are in the list too; "!" marks a
        // forced one.
        Deleted << ADriver.OemInf + (AForce ? "!" : "");
        if (Failing.contains(ADriver.OemInf)) {
            AError = "Access is denied.";
            return false;
        }
        std::erase_if(Drivers, [&](const TDriverInfo& d) { return d.OemInf == ADriver.OemInf; });
        return true;
    }

    TDriverInfoArray Drivers;
    QStringList Deleted;
    QStringList Failing;
    int Loads = 0;
};

TDriverInfo Driver(const char* AInf, const char* AClass, int AMonthsAgo, qint64 ASize)
{
    TDriverInfo info;
    info.OemInf = AInf;
    info.DevClass = AClass;
    info.Provider = "Vendor";
    info.Version = "1.0";
    // The sum is cut to whole days before it is negated: 12 months give 365.25 + 1, so 366 days
    // ago, and 13 months give 396.
    info.Date = QDate::currentDate().addDays(-qint64(AMonthsAgo * 30.4375 + 1));
    info.Size = ASize;
    return info;
}

class WdsToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FStore = std::make_shared<TFakeStore>();
        // Ages and sizes are picked for the edges: oem4.inf at 12 months must not count as old,
        // oem1.inf at 13 must, and 134217728 bytes is exactly 128 * 1024 * 1024, expected in the
        // top size group.
        FStore->Drivers = {Driver("oem2.inf", "Net", 1, 5000), Driver("oem1.inf", "Display", 13, 200000),
                           Driver("oem3.inf", "Net", 24, 134217728), Driver("oem4.inf", "Display", 12, 2000000)};
        SetWdsStore(FStore);
        FForm = std::make_unique<TfrmWdsTool>();
        FForm->btnRefreshClick();
    }
    void TearDown() override
    {
        // The form goes first, while the store it was built on is still installed.
        FForm.reset();
        SetWdsStore(nullptr);
    }

    std::shared_ptr<TFakeStore> FStore;
    std::unique_ptr<TfrmWdsTool> FForm;
};


} // namespace

TEST(WdsWrapTest, LinuxHasNoDriverStore)
{
    EXPECT_FALSE(IsWdsAvailable());
    EXPECT_TRUE(GetDriverList().empty());
    QString error;
    EXPECT_FALSE(DeleteDriver(TDriverInfo{}, true, error));
}

TEST_F(WdsToolTest, GroupsByDeviceClassAndFlipsOnASecondClick)
{
    // A driver later in the sorted order stands higher in its group.
    EXPECT_EQ(FForm->ListText(), QStringList({"[Display]", "oem4.inf", "oem1.inf", "[Net]", "oem3.inf", "oem2.inf"}));
    // The column is already cClass, so this choice turns the order round instead of changing the
    // column.
    FForm->SetSort(cClass);
    EXPECT_TRUE(FForm->Columns().Reverse);
    EXPECT_EQ(FForm->ListBox->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(FForm->ListText().first(), "[Net]");
}

TEST_F(WdsToolTest, GroupsBySize)
{
    // Emitting the header's own signal tests its connection to the form as well as the sorting.
    FForm->ListBox->header()->sectionClicked(cSize);
    EXPECT_EQ(FForm->Columns().Sort, cSize);
    EXPECT_FALSE(FForm->Columns().Reverse);
    EXPECT_EQ(FForm->ListText(), QStringList({"[10 - 100 KB]", "oem2.inf", "[100 KB - 1 MB]", "oem1.inf",
                                              "[1 MB - 16 MB]", "oem4.inf", "[ > 128 MB]", "oem3.inf"}));
}

TEST_F(WdsToolTest, RefreshGroupsByDeviceClassAgain)
{
    // Two sorts by the column already in use cancel out: Reverse goes to true and back to false.
    // From cSize the first one changes the column and the second reverses it.
    FForm->btnRefreshClick();
    EXPECT_EQ(FForm->Columns().Sort, cClass);
    EXPECT_FALSE(FForm->Columns().Reverse);
    FForm->ListBox->header()->sectionClicked(cSize);
    FForm->btnRefreshClick();
    // Back by class; coming from another column, the two sorts of the load
    // leave it reversed.
    EXPECT_EQ(FForm->Columns().Sort, cClass);
    EXPECT_TRUE(FForm->Columns().Reverse);
    EXPECT_EQ(FForm->ListText(), QStringList({"[Net]", "oem3.inf", "oem2.inf", "[Display]", "oem4.inf", "oem1.inf"}));
}

TEST_F(WdsToolTest, SelectOldestTicksMoreThanTwelveMonthsEitherWay)
{
    // A date 400 days ahead counts as old too, as the distance from today is what matters.
    EXPECT_TRUE(IsOldDriver(QDate::currentDate().addDays(400), QDate::currentDate()));
    // A recent driver ticked by hand has to stay ticked, which shows that selecting old ones adds
    // to the ticks.
    FForm->ClickDriver("oem2.inf");
    FForm->btnSelectOldClick();
    QStringList ticked;
    for (const TDriver& d : FForm->DriverList())
        if (d.Check)
            ticked << d.Info.OemInf;
    ticked.sort();
    EXPECT_EQ(ticked, QStringList({"oem1.inf", "oem2.inf", "oem3.inf"}));
    // -1 inverts: the three ticked drivers lose their tick and oem4.inf gains one.
    FForm->SelectAll(-1);
    for (const TDriver& d : FForm->DriverList())
        EXPECT_EQ(d.Check, d.Info.OemInf == "oem4.inf") << d.Info.OemInf.toStdString();
}

TEST_F(WdsToolTest, DeleteAsksThenDeletesTheTickedOnesAndReloads)
{
    FForm->ClickDriver("oem1.inf");
    FForm->ClickDriver("oem3.inf");
    FForm->ClickDriver("oem2.inf");
    FForm->cbForce->setChecked(true);
    // oem1.inf stands above the other two ticked drivers in the list, so the failure comes at the
    // first deletion although the ticks were set in another order.
    FStore->Failing = {"oem1.inf"};
    QStringList asked;
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        auto* box = ExpectDialog<QMessageBox>(ADialog);
        const QString text = box ? box->text() : QString();
        asked << text;
        // One handler serves both dialogs, told apart by their text: the question gets "Yes", the
        // error message "Abort".
        EXPECT_TRUE(ClickButton(ADialog, text.startsWith("Delete") ? "Yes" : "Abort"));
    });
    // SetUp has already loaded the list, so the reload is counted from here.
    const int loads = FStore->Loads;
    FForm->btnDeleteClick();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[0].startsWith("Delete 3 driver(s) ?\n\nNOTE:"));
    EXPECT_EQ(asked[1], "oem1.inf: Access is denied.");
    // In list order; "Abort" after the first failure stops the rest.
    EXPECT_EQ(FStore->Deleted, QStringList({"oem1.inf!"}));
    EXPECT_EQ(FStore->Loads, loads + 1);
}
