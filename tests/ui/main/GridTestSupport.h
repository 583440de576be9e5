/*
 * Lets a test drive the main window without a scanner or an audio device. The test and the fakes
 * share their state through shared pointers: the test fills in rows and flags, the window reads
 * them through the engine interface, and the calls it makes are recorded for the test to check.
 * Nothing here moves a scan forward by itself; the test sets the state and sends the status
 * messages. Rows and settings that the window should find at construction must be in place before
 * MakeForm.
 */
#pragma once

// A stand-in engine with a result list the test writes, a recording sound
// player, and a fixture that builds the main window over them.

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.h"
#include "uAppSettings.h"
#include "uScanTypes.Items.h"
#include "uScanTypes.Messages.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace grid_test {

struct TEngineState
{
    TScannerFeatures Features{sfLocalFS, sfFileTypeFilter, sfFileMask, sfFileSizeLimits};
    bool Running = false;
    std::vector<TResultRow> Rows;
    // Made once for each state and left alone by AddRow and SortResults; a test that wants the
    // data to count as new has to assign another.
    QUuid Guid = QUuid::createUuid();
    TScannerProgressInfo Progress;
    TSupportedAttribute SortAttr = atGroup;
    TSortOrder Order = soAsc;
    // Every sort requested, in order, while SortAttr and Order hold just the latest.
    std::vector<std::pair<TSupportedAttribute, TSortOrder>> Sorts;
    int InitCalls = 0;
    int StartCalls = 0;
    int StopCalls = 0;
    bool LastExternal = false;
    TScanConfig LastConfig;
    // Identities of the rows (never read by the grid).
    std::vector<std::unique_ptr<TFileInfo>> Items;

    // Items are held by unique_ptr so that their addresses survive growth of the vector; rows keep
    // these raw pointers. The state must therefore outlive any use of its rows' items.
    const TFileInfo* NewItem()
    {
        Items.push_back(std::make_unique<TFileInfo>());
        return Items.back().get();
    }
    // The returned reference lets a test adjust the row further, but only until the next AddRow,
    // which may reallocate the vector.
    TResultRow& AddRow(const QString& AName, int AGroup, std::int64_t ASize = 1000, const QString& APath = "/data/")
    {
        TResultRow row;
        row.Item = NewItem();
        row.Name = AName;
        row.DisplayPath = APath;
        row.GroupNo = AGroup;
        row.Size = ASize;
        // A fixed time, the same for all rows, keeps the displayed text predictable.
        row.Modified = QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15));
        Rows.push_back(row);
        return Rows.back();
    }
};

class TFakeEngine final : public IMainFormEngine
{
public:
    // Shares the state instead of owning it, so the test can still change and inspect it after the
    // window has taken the engine.
    explicit TFakeEngine(std::shared_ptr<TEngineState> AState) : S(std::move(AState)) {}

    bool IsAvailableScanMode(TComparisonMode) const override { return true; }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override { return S->Features; }
    bool IsScanRunning() const override { return S->Running; }
    // Follows from the rows, so a test with an empty list gets the "no duplicates" answer without
    // setting a flag.
    bool NoDuplicatesFound() const override { return S->Rows.empty(); }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }

    void InitializeScan(const TScanConfig& AConfig) override
    {
        ++S->InitCalls;
        S->LastConfig = AConfig;
    }
    // Only records the call. Running stays as it was, so a test that needs a running scan sets it
    // itself.
    void StartScan(bool AExternal) override
    {
        ++S->StartCalls;
        S->LastExternal = AExternal;
    }
    void StopScan() override { ++S->StopCalls; }
    TScannerProgressInfo ProgressInfo() override { return S->Progress; }
    TResultSnapshot ResultSnapshot() override { return {S->Guid, S->Rows}; }
    // Sorts by name, size or group, as the engine would, and announces it.
    void SortResults(TSupportedAttribute AAttr, TSortOrder AOrder) override
    {
        // The request is stored before sorting, so listeners told at the end already read the new
        // attribute and order.
        S->Sorts.emplace_back(AAttr, AOrder);
        S->SortAttr = AAttr;
        S->Order = AOrder;
        // Stable, so rows with equal keys keep their previous order and the result is predictable.
        std::stable_sort(S->Rows.begin(), S->Rows.end(), [&](const TResultRow& a, const TResultRow& b) {
            // Any attribute other than name and size sorts by group number.
            const bool less = AAttr == atName ? a.Name < b.Name : AAttr == atSize ? a.Size < b.Size : a.GroupNo < b.GroupNo;
            // Descending swaps the operands instead of negating "less". For two rows of size 1000
            // both tests are then false, as the sort requires of equal elements; a negation would
            // be true both ways.
            const bool greater = AAttr == atName ? b.Name < a.Name : AAttr == atSize ? b.Size < a.Size : b.GroupNo < a.GroupNo;
            return AOrder == soAsc ? less : greater;
        });
        // Sent last, so whoever reads the rows in response finds them sorted.
        TMessageManager::DefaultManager().SendMessage(nullptr, TResultSetChanged());
    }
    TSupportedAttribute SortAttribute() const override { return S->SortAttr; }
    TSortOrder SortOrder() const override { return S->Order; }
    QUuid DataGuid() const override { return S->Guid; }

private:
    std::shared_ptr<TEngineState> S;
};

struct TSoundLog
{
    std::vector<QString> Played;
    int Stops = 0;
    // Makes Play fail as if there were no audio device; the failed call isn't added to Played.
    bool Throw = false;
};

class TFakeSoundPlayer final : public ISoundPlayer
{
public:
    explicit TFakeSoundPlayer(std::shared_ptr<TSoundLog> ALog) : L(std::move(ALog)) {}
    void Play(const QString& AFileName) override
    {
        if (L->Throw)
            throw std::runtime_error("no audio device");
        L->Played.push_back(AFileName);
    }
    void Stop() override { ++L->Stops; }

private:
    std::shared_ptr<TSoundLog> L;
};

inline QString LogText()
{
    // Flushes pending entries first, as the text is read back from the file on disk.
    AppLog().Commit();
    const QByteArray raw = korvane::test::ReadFile(AppLog().LogFileName());
    // The file holds UTF-16, so the length is halved from bytes to code units: 10 bytes are 5
    // units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}

class GridWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are shared by the whole process, so each test starts by undoing what an earlier
        // one changed.
        AppSettings().ResetToDefaults(false);
        AppSettings().SetAppTheme(TAppThemeMode::Light);
        // A fresh folder for each test, so LogText returns only that test's entries.
        AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder(), 0,
                            TLogLevel::All);
    }
    // The window goes first, while the engine state and the sound log it uses are still there.
    void TearDown() override { Form.reset(); }

    // Not called from SetUp, so a test can prepare the engine and settings beforehand. A failed
    // assertion returns only from here, not from the test.
    void MakeForm()
    {
        Form = std::make_unique<TfmMain>(std::make_unique<TFakeEngine>(Engine));
        Form->SetSoundPlayer(std::make_unique<TFakeSoundPlayer>(Sounds));
        Form->resize(1200, 760);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }

    template <typename W = QWidget>
    W* Control(const char* Name) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(Name));
        // A function that returns a value can't use ASSERT, so a missing control is reported and
        // null is returned to the caller.
        EXPECT_NE(control, nullptr) << Name;
        return control;
    }
    // Uses the same default manager through which the fake engine announces a sort.
    static void Send(const TMessageBase& Message) { TMessageManager::DefaultManager().SendMessage(nullptr, Message); }
    static void Status(TScanStatus AStatus) { Send(TScanStatusMessage(AStatus)); }

    TResultsGrid& Grid() const { return *Form->ResultsGrid(); }
    TResultsHeader& Header() const { return Grid().Header(); }
    QString HeaderOf(TResultColumn ACol) const { return Grid().Model().HeaderTextOf(ACol); }
    // Shows step 3 with the engine's rows.
    void ShowResults()
    {
        Form->SetCurrentStep(3);
        QApplication::processEvents();
    }

    std::shared_ptr<TEngineState> Engine = std::make_shared<TEngineState>();
    std::shared_ptr<TSoundLog> Sounds = std::make_shared<TSoundLog>();
    std::unique_ptr<TfmMain> Form;
};

} // namespace grid_test
