#pragma once

#include "Common.DesktopLauncher.Linux.h"

// The main window over a real SHA-256 scan of a small tree: what the window
// tests of the grid and of the actions share.

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "qvlMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace korvane::test {

// A fresh log, the local modes registered without the phase pause, and the
// settings of a table view scan in SHA-256 mode that goes straight to the
// results, with the hash cache as a user has it and checks left as the user
// sets them.
inline void PrepareScanWindowSettings()
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), MakeTempFolder(), 0, TLogLevel::All);
    ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    // The user's options, as the start-up gives them to the engine.
    ScanEngine().SetUserOptions(SettingsUserOptions(AppSettings()));
    RegisterFilesystemScanModes(ScanEngine());
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    AppSettings().SetViewMode(vmTable);
    AppSettings().SetSkipStep2(true);
    AppSettings().SetScanMode(cmSHA256);
    AppSettings().SetSafeSelection(false);
}

// Two groups (three equal text files, two equal blocks), a block of the same
// size that differs in its last byte, and a single file.
inline void WriteSampleTree(const QString& ARoot)
{
    const QByteArray text("alpha content\n");
    const QByteArray block(4096, 'z');
    WriteFile(ARoot + "/a/one.txt", text);
    WriteFile(ARoot + "/b/one-copy.txt", text);
    WriteFile(ARoot + "/c/one-again.txt", text);
    WriteFile(ARoot + "/a/two.dat", block);
    WriteFile(ARoot + "/b/two.dat", block);
    WriteFile(ARoot + "/b/near.dat", block.left(4095) + "y");
    WriteFile(ARoot + "/c/single.txt", "only once");
}

// The main window, shown at a size where every control has room.
inline std::unique_ptr<TfmMain> ShowMainWindow()
{
    auto form = std::make_unique<TfmMain>();
    form->resize(1200, 760);
    form->show();
    return form;
}

// The real main window shown over the sample tree, for the window tests of
// the grid, the actions and the controls.
template <typename TBase = ::testing::Test>
class TSampleTreeWindowTest : public TBase
{
protected:
    void SetUp() override
    {
        PrepareScanWindowSettings();
        PrepareSettings();
        Root = MakeTempFolder(QStringLiteral("tree"));
        WriteSampleTree(Root);
        Form = ShowMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    void TearDown() override { Form.reset(); }

    // Settings a test changes before the window reads them.
    virtual void PrepareSettings() {}

    // Scans AFolder (the tree by default) from the window as a user does and
    // waits for the results; a folder without duplicates stays on the summary.
    void ScanToResults(const QString& AFolder = QString())
    {
        const QString folder = AFolder.isEmpty() ? Root : AFolder;
        if (Form->CurrentStep() == 3)
            Form->SetCurrentStep(1);
        TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(folder));
        QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
        bool done = QTest::qWaitFor([&] { return ScanEngine().Status() == ssFinished && Form->CurrentStep() >= 2; },
                                    20000);
        QApplication::processEvents();
        if (folder == Root) {
            if (done && Form->CurrentStep() == 2)
                QTest::mouseClick(Control<QPushButton>("cbStep3"), Qt::LeftButton);
            done = done && QTest::qWaitFor([&] { return Form->CurrentStep() == 3; }, 5000);
        }
        ASSERT_TRUE(done) << "step " << Form->CurrentStep() << "\n" << LogTail();
        QApplication::processEvents();
    }

    // The end of the application log, to show why a scan went wrong.
    static std::string LogTail()
    {
        AppLog().Commit();
        const QByteArray raw = ReadFile(AppLog().LogFileName());
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2)
            .right(4000)
            .toStdString();
    }

    // Until the engine's scan has ended and the window shows step 2.
    void WaitForTheScan()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return ScanEngine().Status() == ssFinished && !ScanEngine().IsScanThreadRunning()
                       && Form->CurrentStep() == 2;
            },
            20000));
        QApplication::processEvents();
    }

    // The tree handed to the window as an outside scan request, then START SCAN.
    void ScanTheTree()
    {
        TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
        QTest::mouseClick(Form->findChild<QPushButton*>(QStringLiteral("btnStartScan")), Qt::LeftButton);
        WaitForTheScan();
    }

    // Opens the process menu as the user does, then picks the entry AName.
    void PickFromProcessMenu(const char* AName)
    {
        QTest::mouseClick(Control<QPushButton>("btnProcess"), Qt::LeftButton);
        QApplication::processEvents();
        QAction* action = Control<QAction>(AName);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << AName;
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
        action->trigger();
        QApplication::processEvents();
    }

    // A named control of the window; a missing one fails the test.
    template <typename W = QWidget>
    W* Control(const char* AName) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }

    QString Root;
    std::unique_ptr<TfmMain> Form;
};

// Records what the desktop is asked to open or show ("open <path>"), and
// starts nothing. Answers as a desktop that shows everything, or (Answers
// false) as one where no file manager or opener takes anything.
class TRecordingLauncher final : public TDesktopLauncher
{
public:
    explicit TRecordingLauncher(QStringList& ACalls, bool AAnswers = true) : FCalls(ACalls), FAnswers(AAnswers) {}
    void OpenUrl(const QUrl& AUrl, TOpenerVerdict AVerdict) override { AVerdict(Record("open", {AUrl})); }
    bool ShowItems(const QList<QUrl>& AItems) override { return Record("show", AItems); }
    bool ShowFolders(const QList<QUrl>& AFolders) override { return Record("folder", AFolders); }
    bool ShowItemProperties(const QList<QUrl>& AItems) override { return Record("properties", AItems); }

private:
    bool Record(const char* AWhat, const QList<QUrl>& AUrls)
    {
        for (const QUrl& url : AUrls)
            FCalls << QLatin1String(AWhat) + QLatin1Char(' ')
                          + (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return FAnswers;
    }
    QStringList& FCalls;
    bool FAnswers;
};

// Installs a recording launcher for as long as it lives.
struct TRecordingLauncherScope
{
    explicit TRecordingLauncherScope(bool AAnswers = true)
        : Previous(TDesktopLauncher::Replace(std::make_unique<TRecordingLauncher>(Calls, AAnswers)))
    {
    }
    ~TRecordingLauncherScope() { TDesktopLauncher::Replace(std::move(Previous)); }
    TRecordingLauncherScope(const TRecordingLauncherScope&) = delete;
    TRecordingLauncherScope& operator=(const TRecordingLauncherScope&) = delete;

    QStringList Calls;
    std::unique_ptr<TDesktopLauncher> Previous;
};

} // namespace korvane::test
