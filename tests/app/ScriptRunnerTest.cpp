/*
 * Tests running AppleScript text through a replaceable runner, along with escaping values and
 * filling %s placeholders. Most tests install a fake through TScopedScriptRunner, which puts the
 * former runner back when its scope ends. ExecuteAppleScript and RunAppleScript then reach the
 * fake, whose answers and recorded sources show what passed through. The installed runner is
 * shared state and some tests expect the platform one, so a test that replaces it has to restore
 * it.
 */
#include "Common.ScriptRunner.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Answers as the application would for the few sources the tests send, and
// records every source it was given.
class TFakeRunner final : public IScriptRunner
{
public:
    // The list is borrowed and must outlive the runner; null turns recording off.
    explicit TFakeRunner(QStringList* Seen = nullptr) : FSeen(Seen) {}

    bool Execute(const QString& Source, QString& Output) override
    {
        if (FSeen)
            *FSeen << Source;
        if (Source == u"return \"hello\"") {
            Output = QStringLiteral("hello");
            return true;
        }
        if (Source == u"delay 0")
            return true;  // ran, but the result has no text form
        if (Source == u"throw")
            throw std::runtime_error("boom");
        // `return "<literal>"`: answers the literal's value, undoing the escapes,
        // the way the script interpreter reads it.
        static const QRegularExpression literal(QStringLiteral(R"re(^return "((?:[^"\\]|\\.)*)"$)re"));
        // A quote inside the literal is accepted only after a backslash, so a value that closes
        // its literal early does not match and ends in the syntax error below.
        if (const auto m = literal.match(Source); m.hasMatch()) {
            Output = m.captured(1);
            // A single left-to-right pass takes each backslash with the character after it, so an
            // escaped backslash followed by an escaped quote yields one of each.
            Output.replace(QRegularExpression(QStringLiteral(R"re(\\(.))re")), QStringLiteral("\\1"));
            return true;
        }
        Output = QStringLiteral("{NSAppleScriptErrorNumber = -2741; NSAppleScriptErrorMessage = \"Syntax Error\";}");
        return false;
    }

private:
    QStringList* FSeen;
};

} // namespace

TEST(ScriptRunner, PlatformRunnerSaysAppleScriptIsNotAvailable)
{
    QString output = QStringLiteral("stale");
    EXPECT_FALSE(ExecuteAppleScript(QStringLiteral("return \"hello\""), output));
    EXPECT_EQ(output, QStringLiteral("AppleScript is not available on this system"));
    EXPECT_EQ(RunAppleScript(QStringLiteral("return \"hello\"")), QString());
}

TEST(ScriptRunner, ResultsOfTheRunnerPassThrough)
{
    TScopedScriptRunner fake(std::make_unique<TFakeRunner>());
    struct TCase { QString Source; bool Ok; QString Output; QString RunResult; };
    // RunAppleScript returns an empty string both for a failure and for a success without text;
    // ExecuteAppleScript tells them apart and delivers the error. An exception from the runner
    // does not escape: it becomes a false result with a prefix before its message.
    const TCase cases[] = {
        {QStringLiteral("return \"hello\""), true, QStringLiteral("hello"), QStringLiteral("hello")},
        {QStringLiteral("delay 0"), true, QString(), QString()},
        {QStringLiteral("retrun oops"), false,
         QStringLiteral("{NSAppleScriptErrorNumber = -2741; NSAppleScriptErrorMessage = \"Syntax Error\";}"), QString()},
        {QStringLiteral("throw"), false, QStringLiteral("Failed to execute script: boom"), QString()},
    };
    for (const auto& c : cases) {
        QString output;
        EXPECT_EQ(ExecuteAppleScript(c.Source, output), c.Ok) << c.Source.toStdString();
        EXPECT_EQ(output, c.Output) << c.Source.toStdString();
        EXPECT_EQ(RunAppleScript(c.Source), c.RunResult) << c.Source.toStdString();
    }
}

TEST(ScriptRunner, ScopedRunnerIsRestoredInOrder)
{
    QStringList outer, inner;
    {
        TScopedScriptRunner first(std::make_unique<TFakeRunner>(&outer));
        RunAppleScript(QStringLiteral("return \"1\""));
        {
            TScopedScriptRunner second(std::make_unique<TFakeRunner>(&inner));
            RunAppleScript(QStringLiteral("return \"2\""));
        }
        RunAppleScript(QStringLiteral("return \"3\""));
    }
    // Script 3 lands in the outer list, so ending the inner scope brought back the first fake and
    // not the platform runner.
    EXPECT_EQ(outer, (QStringList{"return \"1\"", "return \"3\""}));
    EXPECT_EQ(inner, (QStringList{"return \"2\""}));
    QString output;
    EXPECT_FALSE(ExecuteAppleScript(QStringLiteral("return \"4\""), output));
    EXPECT_EQ(output, UnavailableScriptText);
}

TEST(ScriptRunner, SettingNoRunnerInstallsThePlatformOne)
{
    auto previous = SetScriptRunner(std::make_unique<TFakeRunner>());
    EXPECT_EQ(RunAppleScript(QStringLiteral("return \"x\"")), QStringLiteral("x"));
    // Replacing a runner passes ownership of the old one to the caller; null selects the platform
    // runner instead of leaving none.
    auto fake = SetScriptRunner(nullptr);
    ASSERT_NE(dynamic_cast<TFakeRunner*>(fake.get()), nullptr);
    QString output;
    EXPECT_FALSE(ExecuteAppleScript(QStringLiteral("return \"x\""), output));
    EXPECT_EQ(output, UnavailableScriptText);
    SetScriptRunner(std::move(previous));
}

TEST(ScriptRunner, ScriptsFromSeveralThreadsRunOneAtATime)
{
    // Records when each script starts and ends; a second script that began
    // before the first had finished would break the start/end alternation.
    class TRecordingRunner final : public IScriptRunner
    {
    public:
        // Guards just the list, so scripts that overlap show up as a wrong order and not as a data
        // race.
        std::mutex Lock;
        QStringList Events;
        bool Execute(const QString& Source, QString& Output) override
        {
            { std::lock_guard g(Lock); Events << "start " + Source; }
            // Widens the gap in which another thread's script could start.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            { std::lock_guard g(Lock); Events << "end " + Source; }
            Output = Source;
            return true;
        }
    };
    auto runner = std::make_unique<TRecordingRunner>();
    // Taken before the move; it stays valid while scoped keeps the runner installed.
    auto* recorder = runner.get();
    TScopedScriptRunner scoped(std::move(runner));

    constexpr int threads = 4, scriptsEach = 5;
    std::latch go(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&go, t] {
            go.arrive_and_wait();
            for (int i = 0; i < scriptsEach; ++i) {
                // Each source is unique, such as s2.3, and is echoed back, so a result given to
                // the wrong thread is caught.
                const QString source = QStringLiteral("s%1.%2").arg(t).arg(i);
                EXPECT_EQ(RunAppleScript(source), source);
            }
        });
    for (auto& w : workers)
        w.join();

    // 4 threads with 5 scripts give 20 runs and 40 events. The list can be read without the lock
    // here, as the workers have been joined.
    ASSERT_EQ(recorder->Events.size(), threads * scriptsEach * 2);
    for (qsizetype i = 0; i < recorder->Events.size(); i += 2) {
        ASSERT_TRUE(recorder->Events[i].startsWith(u"start ")) << i;
        EXPECT_EQ(recorder->Events[i + 1], "end " + recorder->Events[i].mid(6));
    }
}

TEST(ScriptRunner, EscapingPutsABackslashBeforeBackslashesAndQuotes)
{
    // A backslash followed by a quote becomes four characters, because each is escaped once.
    // Escaping quotes first and backslashes afterwards would double the added backslash too.
    const std::pair<QString, QString> cases[] = {
        {QString(), QString()},
        {QStringLiteral("plain name.mp3"), QStringLiteral("plain name.mp3")},
        {QStringLiteral("say \"hi\""), QStringLiteral("say \\\"hi\\\"")},
        {QStringLiteral("C:\\dir\\"), QStringLiteral("C:\\\\dir\\\\")},
        {QStringLiteral("\\\""), QStringLiteral("\\\\\\\"")},
        {QStringLiteral("$HOME 'x' \u00e9\u4e2d"), QStringLiteral("$HOME 'x' \u00e9\u4e2d")},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeAppleScriptString(text), escaped) << text.toStdString();
}

TEST(ScriptRunner, EscapedValueStaysOneLiteral)
{
    // An outside name that tries to close the literal and run a command of its
    // own comes back from the script as the very same text.
    QStringList seen;
    TScopedScriptRunner fake(std::make_unique<TFakeRunner>(&seen));
    // Has a quote that would close the literal early and a final backslash that would otherwise
    // swallow the closing quote.
    const QString hostile = QStringLiteral("a\" & (do shell script \"rm -rf ~\") & \"b\\");
    EXPECT_EQ(RunAppleScriptFmt(QStringLiteral("return \"%s\""), {EscapeAppleScriptString(hostile)}), hostile);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], QStringLiteral("return \"a\\\" & (do shell script \\\"rm -rf ~\\\") & \\\"b\\\\\""));
}

TEST(ScriptRunner, FormatFillsPlaceholdersOrRunsNothing)
{
    QStringList seen;
    TScopedScriptRunner fake(std::make_unique<TFakeRunner>(&seen));
    EXPECT_EQ(RunAppleScriptFmt(QStringLiteral("return \"%s-%s 100%%\""), {"a", "b", "unused"}),
              QStringLiteral("a-b 100%"));
    // Too few arguments, a placeholder other than %s and a lone % at the end give an empty result;
    // the list of seen sources proves that none of the three reached the runner.
    EXPECT_EQ(RunAppleScriptFmt(QStringLiteral("return \"%s %s\""), {"only one"}), QString());
    EXPECT_EQ(RunAppleScriptFmt(QStringLiteral("return \"%d\""), {"1"}), QString());
    EXPECT_EQ(RunAppleScriptFmt(QStringLiteral("return \"%"), {}), QString());
    EXPECT_EQ(seen, (QStringList{"return \"a-b 100%\""}));
}
