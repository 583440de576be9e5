/*
 * Clicks through the cleaner form while a fake runner stands in for the script call, then checks
 * the message log, button text and progress. The fake runs off the test's thread, so its lock
 * guards what both touch while a script is under way. A runner must be in place before the click,
 * and results are read after WaitIdle.
 */
#include "Common.ScriptRunner.h"
#include "Common.TranslationSupport.h"
#include "FileSyncTestSupport.h"
#include "qvlCleaner.h"

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>

using namespace korvane::test;

namespace {

// Answers as the Music application would, after the test lets it go on.
class TFakeMusic final : public IScriptRunner
{
public:
    bool Execute(const QString& Source, QString& Output) override
    {
        std::unique_lock lock(Lock);
        Scripts << Source;
        Started = true;
        Changed.notify_all();
        // Waiting gives up the lock, so a test can take it to set Released. With Released already
        // true, the predicate lets the call through at once.
        Changed.wait(lock, [this] { return Released; });
        if (!Succeed)
            Output = QStringLiteral("Music got an error: Application isn't running.");
        return Succeed;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    QStringList Scripts;
    bool Started = false;
    bool Released = true;
    bool Succeed = true;
};

QStringList Log(const TfmCleaner& AForm)
{
    QStringList lines;
    for (int i = 0; i < AForm.lbMessageLog->count(); ++i)
        lines << AForm.lbMessageLog->item(i)->text();
    return lines;
}

bool WaitIdle(TfmCleaner& AForm)
{
    // The end of the run is not enough: the log is read once MessageTimer has stopped as well.
    return WaitFor([&] { return !AForm.IsRunning() && !AForm.MessageTimer->isActive(); });
}

} // namespace

TEST(CleanerTest, AFullRunSendsTheScriptAndLogsEachStep)
{
    auto fake = std::make_unique<TFakeMusic>();
    // Taken before the move: the pointer changes hands but the object stays put, so the reference
    // holds while runner lives.
    TFakeMusic& music = *fake;
    TScopedScriptRunner runner(std::move(fake));
    TfmCleaner form;
    form.bStartClick();
    EXPECT_EQ(form.bStart->text(), "Stop");
    ASSERT_TRUE(WaitIdle(form));

    // The application's own translation names the Music application.
    EXPECT_EQ(Log(form), QStringList({"Initialization complete.", "Processing tracks ...",
                                      Translate("iTunes Dead Track Cleaner was successful!")}));
    EXPECT_EQ(form.ProgressBar->value(), 100);
    EXPECT_EQ(form.bStart->text(), "Start");
    ASSERT_EQ(music.Scripts.size(), 1);
    const QStringList lines = music.Scripts[0].split('\n');
    // Twelve parts mean eleven line breaks; a break after "end tell" would add an empty
    // thirteenth.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "tell application \"Music\"");
    EXPECT_EQ(lines[3], "\t\tset aPath to POSIX path of (aTrack's location as string)");
    EXPECT_EQ(lines[9], "\t\tdelete (some track whose id is aID)");
    EXPECT_EQ(lines[11], "end tell");
}

TEST(CleanerTest, AFailedScriptIsReportedAsAFailure)
{
    auto fake = std::make_unique<TFakeMusic>();
    fake->Succeed = false;
    TScopedScriptRunner runner(std::move(fake));
    TfmCleaner form;
    form.bStartClick();
    ASSERT_TRUE(WaitIdle(form));
    const QStringList log = Log(form);
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[2], Translate("iTunes Dead Track Cleaner failed:") + " Music got an error: Application isn't running.");
    EXPECT_FALSE(log.join('\n').contains("successful"));
}

TEST(CleanerTest, StopDuringTheScriptLetsItFinishAndSaysCanceled)
{
    auto fake = std::make_unique<TFakeMusic>();
    fake->Released = false;
    TFakeMusic& music = *fake;
    TScopedScriptRunner runner(std::move(fake));
    TfmCleaner form;
    form.bStartClick();
    // Without this wait the second click could come before the script was handed over, and the
    // count of one script below would not be certain.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(music.Lock);
        return music.Started;
    }));
    form.bStartClick();   // "Stop"
    {
        std::lock_guard guard(music.Lock);
        music.Released = true;
    }
    music.Changed.notify_all();
    ASSERT_TRUE(WaitIdle(form));
    const QStringList log = Log(form);
    // last() may not be called on an empty list, so this check has to stop the test.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), "Operation canceled by user.");
    EXPECT_EQ(music.Scripts.size(), 1);
}

TEST(CleanerTest, TheLinuxRunnerFailsSoTheRunSaysSo)
{
    // No fake is installed here, so the click reaches the platform's own runner.
    TfmCleaner form;
    form.bStartClick();
    ASSERT_TRUE(WaitIdle(form));
    EXPECT_TRUE(Log(form).last().contains(UnavailableScriptText));
}
