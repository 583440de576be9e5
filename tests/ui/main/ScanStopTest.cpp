// A scan the user stops shows what it found so far as such, never as a
// complete scan; the next scan that runs to its end is complete again.

#include "GridTestSupport.h"
#include "ResultViewsTestSupport.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <thread>

using namespace grid_test;

namespace {

// Hands two files of one size (duplicates by size) for every folder, then,
// while Hold is set, waits on the scan thread until the scan is stopped.
class THoldingScanner final : public engine_test::TTreeScanner
{
public:
    // Keeps its own reference to the engine because ScanFolder polls its status; the engine must
    // outlive the scanner.
    THoldingScanner(TScanEngine& AEngine, TScannerFeatures AFeatures)
        : TTreeScanner(AEngine, AFeatures), FOwner(AEngine)
    {
    }

    // Set by the test and read on the scan thread, hence atomic. ScanFolder looks at it once per
    // folder, so clearing it does not end a wait already begun.
    std::atomic<bool> Hold{false};
    // Tells the test that the files are handed in and the scan is waiting. It is not set back, so
    // it can announce one held scan per test.
    std::atomic<bool> Holding{false};

    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        return std::make_unique<views_test::TDirFolder>(AName);
    }
    bool CheckFolder(TFolder&, const TScanConfig&, std::atomic<bool>&, IWalkIntake&) override { return true; }
    void ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake) override
    {
        AIntake.AddFile(std::make_unique<engine_test::TTreeItem>(AFolder.Name(), engine_test::TFileSpec("a.txt", 10)));
        AIntake.AddFile(std::make_unique<engine_test::TTreeItem>(AFolder.Name(), engine_test::TFileSpec("b.txt", 10)));
        if (!Hold)
            return;
        Holding = true;
        // Ends the wait if no stop ever comes. It is longer than the 20 seconds the test waits, so
        // a lost stop fails the test before the hold runs out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FOwner.Status() != ssStopping && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    TScanEngine& FOwner;
};

class ScanStopTest : public GridWindowTest
{
protected:
    void SetUp() override
    {
        GridWindowTest::SetUp();
        // A finished scan must stay on step 2, which WaitForTheEnd waits for.
        AppSettings().SetSkipStep2(false);
        FEngine.Registry().AddScanner(cmSHA256, [this] {
            // The scanner is handed over to the caller, and FScanner only borrows it to steer Hold
            // and Holding.
            auto scanner = std::make_unique<THoldingScanner>(FEngine, TScannerFeatures{sfLocalFS, sfDelete});
            FScanner = scanner.get();
            return scanner;
        });
        FEngine.SetScanMode(cmSHA256);
        Form = std::make_unique<TfmMain>(CreateMainFormEngine(FEngine));
        Form->resize(1200, 760);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Send(TExternalStringMessage(korvane::test::MakeTempFolder(QStringLiteral("held"))));
    }
    void TearDown() override
    {
        if (FScanner)
            FScanner->Hold = false;
        // Must happen here: members of this class are destroyed before inherited ones, so FEngine
        // would otherwise be gone while the form still uses it.
        Form.reset();
    }

    void StartFromStepOne()
    {
        // The second scan begins from the summary on step 2, so the window is brought back first.
        Form->SetCurrentStep(1);
        QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    }
    void WaitForTheEnd()
    {
        // The finished status alone is not enough, as the scan thread may still be running and the
        // window may not have reacted yet.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return FEngine.Status() == ssFinished && !FEngine.IsScanThreadRunning() && Form->CurrentStep() == 2; },
            20000));
        QApplication::processEvents();
    }
    QString Text(const char* AName) const { return Control<QLabel>(AName)->text(); }

    TScanEngine FEngine{std::chrono::milliseconds(0)};
    THoldingScanner* FScanner = nullptr;
};

} // namespace

TEST_F(ScanStopTest, AStoppedScanSaysItWasStoppedAndTheNextFullOneIsComplete)
{
    ASSERT_NE(FScanner, nullptr);
    FScanner->Hold = true;
    StartFromStepOne();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FScanner->Holding.load(); }, 20000));
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);   // STOP SCAN
    WaitForTheEnd();
    // The two files of equal size were already handed in, but the stop came while folders were
    // still being read, so no duplicates are reported.
    EXPECT_EQ(Text("txtScanComplete"), "Scan stopped - no duplicates found so far");
    EXPECT_TRUE(Text("txtScanCompleteHeader").startsWith("The scan was stopped before it finished.\n"));

    // The same window and engine are used again, so a mark left over from the stopped scan would
    // show in the texts below.
    FScanner->Hold = false;
    StartFromStepOne();
    WaitForTheEnd();
    EXPECT_EQ(Text("txtScanComplete"), "Scan complete!");
    EXPECT_TRUE(Text("txtScanCompleteHeader").startsWith("Korvane has finished its scan according to your preferences."));
}
