/*
 * Checks how the application hands work to other programs: running tools, opening documents
 * through xdg-open, and passing a signed update package to an installer. Real tools found on PATH
 * stand at the far end of the process tests, while opening and installing are watched through
 * launchers, callbacks and a fake xdg-open script that record what reached them. Most refusals are
 * therefore checked twice, by the returned value and by the record staying empty. The opener's
 * verdict arrives through the Qt event loop, so those tests must spin it before they look at an
 * answer. The update tests share a fixture that holds the package, its signature and the recorded
 * launches and quits.
 */
#include "Common.PlatformUtils.h"
#include "Common.ScriptRunner.h"
#include "Common.SystemTools.h"
#include "ContentRaces.h"
#include "EnvGuard.h"
#include "TestEnvironment.h"
#include "UpdatePublisher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

// Looks the tool up on PATH. The check is EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value; a missing tool is reported and the test goes on with an empty
// path.
QString Tool(const char* Name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(Name));
    EXPECT_FALSE(path.isEmpty()) << Name;
    return path;
}

} // namespace

// ---- RunProcess ----

TEST(RunProcess, EachArgumentArrivesUnchangedAsOneArgument)
{
    // Each entry would change if a shell or a joined command line came between: spaces split,
    // quotes vanish, $HOME and `uname` expand. The null QString must still arrive as an argument
    // of its own, shown as "[]".
    const QStringList arguments{
        QStringLiteral("two words"), QStringLiteral("\"double\" 'single'"), QStringLiteral("$HOME ${PATH} $(id)"),
        QStringLiteral("`uname` ; | & > *"), QStringLiteral("back\\slash"), QString(), QStringLiteral("\u00e9\u4e2d"),
    };
    QString expected;
    for (const auto& a : arguments)
        expected += "[" + a + "]\n";
    // printf repeats its format until the arguments run out, so seven arguments give seven
    // bracketed lines. The format holds a backslash and an n, which printf itself turns into the
    // line break; a backslash inside an argument is left alone by %s.
    EXPECT_EQ(RunProcess(Tool("printf"), QStringList{QStringLiteral("[%s]\\n")} + arguments), expected);
}

TEST(RunProcess, ReturnsOnlyStandardOutput)
{
    // The exit status 3 does not blank the result: what was printed before a failing exit is still
    // returned.
    EXPECT_EQ(RunProcess(Tool("sh"), {"-c", "echo out; echo err >&2; exit 3"}), QStringLiteral("out\n"));
}

TEST(RunProcess, NothingWrittenOrNoToolGivesTheEmptyText)
{
    // RunProcess gives the same empty text for a silent tool and for one that never started. Only
    // the Outcome from RunProcessEx tells the two apart.
    const auto silent = RunProcessEx(Tool("true"), {});
    EXPECT_EQ(silent.Outcome, TProcessOutcome::poFinished);
    EXPECT_EQ(RunProcess(Tool("true"), {}), QString());

    const QString missing = MakeTempFolder() + "/no-such-tool";
    EXPECT_EQ(RunProcessEx(missing, {"x"}).Outcome, TProcessOutcome::poFailedToStart);
    EXPECT_EQ(RunProcess(missing, {"x"}), QString());
}

TEST(RunProcess, StandardInputIsClosed)
{
    // cat ends only when its input ends.
    const auto result = RunProcessEx(Tool("cat"), {});
    // The outcome carries the proof here, since a cat that had to be stopped could have printed
    // nothing as well.
    EXPECT_EQ(result.Outcome, TProcessOutcome::poFinished);
    EXPECT_TRUE(result.Output.isEmpty());
}

TEST(RunProcess, ToolThatRunsTooLongIsStopped)
{
    const auto result = RunProcessEx(Tool("sleep"), {"600"}, {.TimeoutMs = 200});
    EXPECT_EQ(result.Outcome, TProcessOutcome::poTimedOut);
    EXPECT_EQ(RunProcess(Tool("sleep"), {"600"}, {.TimeoutMs = 200}), QString());
}

TEST(RunProcess, OutputBeyondTheCapStopsTheTool)
{
    // yes never ends by itself: only the cap stops it.
    const TProcessLimits limits{.MaxOutputBytes = 64 * 1024};
    // The plain RunProcess drops what had been read before the cap, so a caller never takes
    // cut-off output for the whole.
    EXPECT_EQ(RunProcessEx(Tool("yes"), {}, limits).Outcome, TProcessOutcome::poOutputTooLarge);
    EXPECT_EQ(RunProcess(Tool("yes"), {}, limits), QString());

    // The cap is inclusive: ten bytes under a cap of 10 finish normally, and the same ten under a
    // cap of 9 are too many.
    const auto exact = RunProcessEx(Tool("printf"), {"0123456789"}, {.MaxOutputBytes = 10});
    EXPECT_EQ(exact.Outcome, TProcessOutcome::poFinished);
    EXPECT_EQ(exact.Output, QByteArray("0123456789"));
    EXPECT_EQ(RunProcessEx(Tool("printf"), {"0123456789"}, {.MaxOutputBytes = 9}).Outcome,
              TProcessOutcome::poOutputTooLarge);
}

TEST(RunProcess, WorkerThreadsRunToolsSideBySide)
{
    // Each thread writes only its own string, and both are joined before the strings are read, so
    // no lock is needed.
    QString first, second;
    std::thread a([&] { first = RunProcess(Tool("printf"), {"first"}); });
    std::thread b([&] { second = RunProcess(Tool("printf"), {"second"}); });
    a.join();
    b.join();
    EXPECT_EQ(first, QStringLiteral("first"));
    EXPECT_EQ(second, QStringLiteral("second"));
}

// ---- OpenDocument ----

TEST(SystemOpener, OpensLocalFilesAndWebAndMailAddresses)
{
    // Pairs of what is asked for and what the launcher must receive. A plain path passes
    // untouched, even with quotes and $; a file address becomes a decoded path, so "x%20y%24.txt"
    // turns into "x y$.txt"; a web address stays encoded, with its scheme in lower case and a raw
    // space or quote turned into %20 or %22.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/tmp/a \"quoted\" $HOME `x`.pdf"), QStringLiteral("/tmp/a \"quoted\" $HOME `x`.pdf")},
        {QStringLiteral("/-dash"), QStringLiteral("/-dash")},
        {QStringLiteral("file:///tmp/x%20y%24.txt"), QStringLiteral("/tmp/x y$.txt")},
        {QStringLiteral("file://localhost/tmp/z"), QStringLiteral("/tmp/z")},
        {QStringLiteral("https://example.com/help?a=1&b=2#top"), QStringLiteral("https://example.com/help?a=1&b=2#top")},
        {QStringLiteral("HTTP://example.com/a b\"c"), QStringLiteral("http://example.com/a%20b%22c")},
        {QStringLiteral("mailto:support@example.com?subject=Hi"), QStringLiteral("mailto:support@example.com?subject=Hi")},
    };
    for (const auto& [item, argument] : cases) {
        QStringList launched;
        EXPECT_TRUE(OpenDocument(item, [&](const QString& a) { launched << a; return true; })) << item.toStdString();
        // Comparing the whole list also proves that the launcher was called exactly once.
        EXPECT_EQ(launched, QStringList{argument}) << item.toStdString();
    }
}

TEST(SystemOpener, RefusesEverythingElse)
{
    // An item starting with a dash could be read as an option by the opener. "/-dash" is accepted
    // in the test above because its leading slash rules that out. File addresses are refused when
    // they name another host, whether as the host part or through a path that begins with two
    // slashes.
    const QString refused[] = {
        QString(), QStringLiteral("relative/file.txt"), QStringLiteral("--help"), QStringLiteral("-n"),
        QStringLiteral("javascript:alert(1)"), QStringLiteral("ftp://example.com/f"), QStringLiteral("smb://host/share"),
        QStringLiteral("data:text/html,<b>x</b>"), QStringLiteral("x-scheme-handler://run"),
        QStringLiteral("file://otherhost/tmp/x"), QStringLiteral("file:////otherhost/share"), QStringLiteral("file:relative"), QStringLiteral("http:///nohost"),
        QStringLiteral("mailto:"),
    };
    for (const auto& item : refused) {
        // The launcher would report success, so a false result can only come from the refusal
        // itself, and the count shows that nothing was started on the way.
        int launches = 0;
        EXPECT_FALSE(OpenDocument(item, [&](const QString&) { ++launches; return true; })) << item.toStdString();
        EXPECT_EQ(launches, 0) << item.toStdString();
    }
}

TEST(SystemOpener, OpenerThatCannotStartIsReportedAsNotOpened)
{
    EXPECT_FALSE(OpenDocument(QStringLiteral("https://example.com/"), [](const QString&) { return false; }));
}

// ---- The system opener's verdict ----

namespace {

// A stand-in for xdg-open in Folder: writes its argument count and arguments
// to Record, then ends with Status, after SleepSeconds (as xdg-open does while
// the program it started runs in its place, or while it tries one browser
// after another on a loaded machine).
QString FakeOpener(const QString& Folder, int Status, const QString& Record, int SleepSeconds = 0)
{
    const QString path = Folder + "/xdg-open";
    // The record is written under a ".part" name and then renamed, so a test polling for it sees
    // either no new record or a complete one. It is written before the sleep, so the arguments can
    // be read while the opener still runs. Record is put between single quotes in the script and
    // must not contain one itself.
    WriteFile(path, ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + Record + ".part' && mv '" + Record + ".part' '"
                     + Record + "'\n" + (SleepSeconds > 0 ? "sleep " + QString::number(SleepSeconds) + "\n" : "")
                     + "exit " + QString::number(Status) + "\n")
                        .toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// The verdict is the opener's exit status, however late it comes; the caller
// is answered at once and hears it on the main thread.
TEST(SystemOpenerVerdict, TheOpenersExitStatusSaysWhetherAnythingOpened)
{
    const QString argument = QStringLiteral("/tmp/a b \"c\" $HOME.txt");
    // Statuses 0, 3 and 4 each appear once at once and once after four seconds, so lateness must
    // not change the verdict. 3 and 4 both mean not opened; ProgramFailed is what separates them.
    const struct { int Status; int Sleep; bool Opened; bool ProgramFailed; } cases[] = {
        {0, 0, true, false},
        {3, 0, false, false},   // xdg-open: no program for it
        {4, 0, false, true},    // xdg-open: the program failed
        {0, 4, true, false},    // a program ran in its place and ended well
        {4, 4, false, true},    // a program ran in its place and ended with an error
        {3, 4, false, false},   // gave up only after seconds
    };
    // Held by shared pointer because the callback keeps its own reference: an answer that comes
    // after the test has returned early still writes to a live object.
    struct THeard { std::optional<TOpenerAnswer> Answer; QString Record; };
    std::vector<std::shared_ptr<THeard>> heard;
    for (const auto& c : cases) {
        const QString folder = MakeTempFolder("opener");
        auto h = std::make_shared<THeard>();
        h->Record = folder + "/args";
        const QString opener = FakeOpener(folder, c.Status, h->Record, c.Sleep);
        EXPECT_TRUE(RunSystemOpener(opener, argument, [h](TOpenerAnswer AAnswer) {
            EXPECT_FALSE(h->Answer.has_value()) << "heard once";
            h->Answer = AAnswer;
        }));
        EXPECT_FALSE(h->Answer.has_value()) << "heard through the event loop, never at once";
        heard.push_back(h);
    }
    // Waiting runs the event loop that delivers the answers. The openers run side by side, so the
    // three slow ones take about four seconds together, not twelve; the minute is only an upper
    // bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(heard.begin(), heard.end(), [](auto& h) { return h->Answer.has_value(); }); },
                                60000));
    // Entries were added in the order of the cases, so one index serves both.
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i]->Answer->Opened, cases[i].Opened) << cases[i].Status << " after " << cases[i].Sleep << " s";
        EXPECT_EQ(heard[i]->Answer->ProgramFailed, cases[i].ProgramFailed)
            << cases[i].Status << " after " << cases[i].Sleep << " s";
        EXPECT_EQ(QString::fromUtf8(ReadFile(heard[i]->Record)), "1\n" + argument + "\n") << "one argument, no shell";
    }
    bool called = false;
    EXPECT_FALSE(RunSystemOpener(MakeTempFolder() + "/no-such-opener", argument, [&](bool) { called = true; }));
    const QString notExecutable = WriteFile(MakeTempFolder() + "/xdg-open", "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(RunSystemOpener(notExecutable, argument, [&](bool) { called = true; }));
    // Gives a callback that was wrongly queued the chance to run before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called) << "an opener that never started has no verdict to give";
}

// OpenDocument's launcher answers whether xdg-open started; what it says
// later still reaches the user.
TEST(SystemOpenerVerdict, LaunchWithSystemOpenerAsksTheXdgOpenOnThePath)
{
    const QString folder = MakeTempFolder("path");
    const QString record = folder + "/args";
    const QString path = qEnvironmentVariable("PATH");
    QStringList told;
    SetDesktopNotice([&told](const QString& AText) { told << AText; });
    {
        FakeOpener(folder, 3, record);
        // The fake's folder comes first, so it is found before an installed xdg-open. The rest of
        // PATH stays because the script itself needs mv and sleep.
        TEnvGuard env("PATH", folder + ":" + path);
        EXPECT_TRUE(LaunchWithSystemOpener("/tmp/x"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 20000));
        EXPECT_EQ(told, QStringList{"Korvane could not open \"/tmp/x\": no program answered."});
        EXPECT_EQ(QString::fromUtf8(ReadFile(record)), "1\n/tmp/x\n");
        // Without this the next wait would end at once on the old notice.
        told.clear();
        // The program it ran in its place ended with an error, a while later.
        FakeOpener(folder, 4, record, 1);
        EXPECT_TRUE(LaunchWithSystemOpener("/tmp/report.xlsx"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 20000));
        EXPECT_EQ(told, QStringList{"The program that opened \"/tmp/report.xlsx\" ended with an error."});
        told.clear();
        FakeOpener(folder, 0, record);
        EXPECT_TRUE(LaunchWithSystemOpener("trash:///"));
        // Success gives no notice to wait for, so the record is polled instead. The whole content
        // is compared because the file still holds the previous run's argument until the new one
        // is renamed over it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QString::fromUtf8(ReadFile(record)) == "1\ntrash:///\n"; }, 20000));
    }
    TEnvGuard none("PATH", MakeTempFolder("empty"));
    EXPECT_FALSE(LaunchWithSystemOpener("/tmp/x")) << "no xdg-open at all: the caller is answered";
    // Takes out the notice that refers to the local list before that list goes out of scope.
    SetDesktopNotice({});
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
}

// ---- Music application ----

TEST(MusicApp, IsNeverAvailableAndAsksNoScript)
{
    // Answers every script with success and an application id, so a false result cannot be blamed
    // on a failing script. The counter lives in the test because the runner itself is given away.
    class TCountingRunner final : public IScriptRunner
    {
    public:
        int* Calls;
        explicit TCountingRunner(int* C) : Calls(C) {}
        bool Execute(const QString&, QString& Output) override
        {
            ++*Calls;
            Output = QStringLiteral("com.apple.Music");
            return true;
        }
    };
    int calls = 0;
    TScopedScriptRunner runner(std::make_unique<TCountingRunner>(&calls));
    EXPECT_FALSE(IsMusicAppAvailable());
    EXPECT_FALSE(IsMusicAppAvailable());
    EXPECT_EQ(calls, 0);
}

// ---- Update package ----

namespace {

// Gives each test a package and a matching signature held in memory. SetUp does not write the
// ".sig" file: a test puts it beside the package itself, in whatever state it wants to check.
class UpdatePackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 44 base64 characters are a 32-byte key with padding. The cases for short keys and
        // truncated signatures rest on this length and on the 64 bytes of the signature.
        ASSERT_EQ(Publisher.PublicKeyBase64().size(), 44);
        Package = WriteFile(MakeTempFolder() + "/Korvane-2.0.deb", Content);
        Signature = Publisher.Sign(Content);
        ASSERT_EQ(Signature.size(), 64);
    }

    // Installs with a recording installer and exit; answers what happened.
    bool Install(qint64 Size, const QString& Key)
    {
        TUpdateInstallOptions options;
        options.ExpectedSize = Size;
        options.PublicKeyBase64 = Key;
        // The call is recorded before the answer is given, so an installer that fails to start
        // still shows up in Launched.
        options.Launcher = [this](const QString& a) { Launched << a; return LauncherStarts; };
        options.Quit = [this] { ++Quits; };
        return InstallUpdateFromDiskImage(Package, options);
    }

    // 22 bytes of header and 5000 of filling, 5022 in all.
    const QByteArray Content = QByteArray("!<arch>\ndebian-binary ") + QByteArray(5000, 'k');
    TPublisher Publisher;
    QString Package;
    QByteArray Signature;
    QStringList Launched;
    bool LauncherStarts = true;
    int Quits = 0;
};

} // namespace

TEST_F(UpdatePackage, GoodSignatureOpensThePackageAndEnds)
{
    WriteFile(Package + ".sig", Signature);
    EXPECT_EQ(VerifyUpdatePackage(Package, Content.size(), Publisher.PublicKeyBase64()), TUpdateVerdict::uvVerified);
    EXPECT_TRUE(Install(Content.size(), Publisher.PublicKeyBase64()));
    EXPECT_EQ(Launched, QStringList{Package});
    EXPECT_EQ(Quits, 1);
}

TEST_F(UpdatePackage, SignatureMayBeBase64Text)
{
    // The 64 bytes become 88 characters and a line break, so the file's length differs from a raw
    // signature's and the trailing break has to be tolerated.
    WriteFile(Package + ".sig", Signature.toBase64() + "\n");
    EXPECT_EQ(VerifyUpdatePackage(Package, Content.size(), Publisher.PublicKeyBase64()), TUpdateVerdict::uvVerified);
}

TEST_F(UpdatePackage, RelativePathReachesTheInstallerAbsolute)
{
    WriteFile(Package + ".sig", Signature);
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(Package).path()));
    Package = QFileInfo(Package).fileName();
    // Built from the current folder as the system reports it, which may differ in spelling from
    // the temporary path if that leads through a symbolic link.
    const QString absolute = QDir::currentPath() + "/" + Package;
    EXPECT_TRUE(Install(Content.size(), Publisher.PublicKeyBase64()));
    EXPECT_EQ(Launched, QStringList{absolute});
}

TEST_F(UpdatePackage, NothingUnverifiedIsOpened)
{
    const TPublisher stranger;
    QByteArray flipped = Signature;
    // One bit changes and the length stays 64, so the signature is still well formed and must fail
    // in the cryptographic check, as uvBadSignature and not uvNoSignature.
    flipped[10] = char(flipped[10] ^ 0x01);
    struct TCase
    {
        const char* Name;
        std::optional<QByteArray> SigFile;  // nullopt: no signature file
        qint64 Size;
        QString Key;
        TUpdateVerdict Verdict;
    };
    const qint64 size = Content.size();
    const QString key = Publisher.PublicKeyBase64();
    // Each row spoils one thing and leaves the rest valid, so the verdict names that one cause. A
    // signature file of the wrong form, such as 63 bytes, counts as no signature; a key of 31
    // bytes is bad, while a blank one counts as not set. An expected size of 0 does not switch the
    // size check off.
    const TCase cases[] = {
        {"no key set", Signature, size, QString(), TUpdateVerdict::uvNoPublicKey},
        {"blank key", Signature, size, QStringLiteral("  "), TUpdateVerdict::uvNoPublicKey},
        {"key not base64", Signature, size, QStringLiteral("not a key!"), TUpdateVerdict::uvBadPublicKey},
        {"key too short", Signature, size, QString::fromLatin1(QByteArray(31, 'k').toBase64()), TUpdateVerdict::uvBadPublicKey},
        {"size differs", Signature, size + 1, key, TUpdateVerdict::uvSizeMismatch},
        {"size unknown", Signature, 0, key, TUpdateVerdict::uvSizeMismatch},
        {"no signature", std::nullopt, size, key, TUpdateVerdict::uvNoSignature},
        {"signature garbage", QByteArray("garbage"), size, key, TUpdateVerdict::uvNoSignature},
        {"signature truncated", Signature.left(63), size, key, TUpdateVerdict::uvNoSignature},
        {"signature altered", flipped, size, key, TUpdateVerdict::uvBadSignature},
        {"signed by another key", stranger.Sign(Content), size, key, TUpdateVerdict::uvBadSignature},
        {"signature of other content", Publisher.Sign(Content + "x"), size, key, TUpdateVerdict::uvBadSignature},
        {"other publisher's key", Signature, size, stranger.PublicKeyBase64(), TUpdateVerdict::uvBadSignature},
    };
    for (const auto& c : cases) {
        // Clears the previous row's signature; otherwise the row without one would find a valid
        // file.
        QFile::remove(Package + ".sig");
        if (c.SigFile)
            WriteFile(Package + ".sig", *c.SigFile);
        EXPECT_EQ(VerifyUpdatePackage(Package, c.Size, c.Key), c.Verdict) << c.Name;
        EXPECT_FALSE(Install(c.Size, c.Key)) << c.Name;
    }
    EXPECT_TRUE(Launched.isEmpty());
    EXPECT_EQ(Quits, 0);
}

TEST_F(UpdatePackage, ChangedPackageIsRefused)
{
    WriteFile(Package + ".sig", Signature);
    QByteArray changed = Content;
    // The length stays the same, so the size check passes and only the signature can reveal the
    // change.
    changed[100] = 'X';
    WriteFile(Package, changed);
    EXPECT_EQ(VerifyUpdatePackage(Package, Content.size(), Publisher.PublicKeyBase64()), TUpdateVerdict::uvBadSignature);
    EXPECT_FALSE(Install(Content.size(), Publisher.PublicKeyBase64()));
    EXPECT_TRUE(Launched.isEmpty());
}

TEST_F(UpdatePackage, MissingPackageIsRefused)
{
    WriteFile(Package + ".sig", Signature);
    ASSERT_TRUE(QFile::remove(Package));
    EXPECT_EQ(VerifyUpdatePackage(Package, Content.size(), Publisher.PublicKeyBase64()),
              TUpdateVerdict::uvMissingPackage);
    EXPECT_FALSE(Install(Content.size(), Publisher.PublicKeyBase64()));
    EXPECT_TRUE(Launched.isEmpty());
}

// A pipe in place of the package or of its signature is refused at once: the
// check never waits for a writer.
TEST_F(UpdatePackage, APipeInPlaceOfThePackageOrItsSignatureIsRefusedWithoutWaiting)
{
    struct TCase
    {
        const char* Name;
        bool PipeIsPackage;
        TUpdateVerdict Verdict;
    };
    const TCase cases[] = {
        {"package", true, TUpdateVerdict::uvMissingPackage},
        {"signature", false, TUpdateVerdict::uvNoSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both files are written anew because the previous round replaced one of them with a pipe
        // and then removed it.
        WriteFile(Package, Content);
        WriteFile(Package + ".sig", Signature);
        const QString pipe = c.PipeIsPackage ? Package : Package + ".sig";
        ASSERT_TRUE(QFile::remove(pipe));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Starts as the one verdict that neither case expects, so a check that never finished
        // cannot pass for a refusal.
        TUpdateVerdict verdict = TUpdateVerdict::uvVerified;
        EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] {
            verdict = VerifyUpdatePackage(Package, Content.size(), Publisher.PublicKeyBase64());
        }));
        EXPECT_EQ(verdict, c.Verdict);
        // The pipe must go before the next round writes a regular file at that path: opening a
        // pipe for writing would wait for a reader.
        ASSERT_TRUE(QFile::remove(pipe));
    }
}

TEST_F(UpdatePackage, InstallerThatCannotStartLeavesTheApplicationRunning)
{
    WriteFile(Package + ".sig", Signature);
    LauncherStarts = false;
    EXPECT_FALSE(Install(Content.size(), Publisher.PublicKeyBase64()));
    // The installer was tried once, and the application must not quit when that try fails.
    EXPECT_EQ(Launched.size(), 1);
    EXPECT_EQ(Quits, 0);
}
