// The headless scan runner over trees of what a scan leaves out: its one
// count of skipped entries is the sum of the lines that name them, in the
// log's words, and it prints every group the window lists.

#include "DamagedInputs.h"
#include "LocalScannerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using korvane::test::WriteFile;
using local_test::MakeTree;

namespace {

// What one run gave. ExitCode keeps -1 when the runner did not start, did not finish in time or
// crashed, so a test that asks for 0 fails in all three cases.
struct TRunnerResult
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs the scan runner as a separate process and waits for its end. Both output streams are read
// as UTF-8 once it has finished.
TRunnerResult RunRunner(const QStringList& AArguments)
{
    QProcess runner;
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER), AArguments);
    TRunnerResult result;
    // The limit is 180000 ms, three minutes. Returning here leaves ExitCode at -1 and both texts
    // empty.
    if (!runner.waitForStarted() || !runner.waitForFinished(180000))
        return result;
    // The exit code of a crashed process means nothing, so it is replaced by -1; the output is
    // still kept for the failure message.
    result.ExitCode = runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1;
    result.Out = QString::fromUtf8(runner.readAllStandardOutput());
    result.Err = QString::fromUtf8(runner.readAllStandardError());
    return result;
}

// What the runner says it left out: its skipped count, each "left out"
// line's cause and count, and each folder "not scanned" with its reason.
struct TRunnerLeftOut
{
    // -1 means that no "skipped" line was found, which a test can tell from a printed count of 0.
    std::int64_t Skipped = -1;
    // Cause as printed, to the number of entries left out for it.
    std::map<QString, std::int64_t> Causes;
    // Folder path as printed, to the reason given in parentheses.
    std::map<QString, QString> NotScanned;

    // The count the named lines add up to: a folder not scanned counts as one entry, a cause with
    // its own number. One folder beside causes of 2 and 3 gives 6.
    std::int64_t Named() const
    {
        std::int64_t sum = static_cast<std::int64_t>(NotScanned.size());
        for (const auto& [cause, count] : Causes)
            sum += count;
        return sum;
    }
};

// Reads the runner's error output line by line. A line that fits none of the three patterns is
// passed over, so other messages do not disturb the counts.
TRunnerLeftOut LeftOutOf(const QString& AErr)
{
    static const QRegularExpression skipped(QStringLiteral("^skipped (\\d+) "));
    // The first group is greedy, so the count is taken after the last colon: "left out: a: b: 3"
    // gives the cause "a: b" and the count 3.
    static const QRegularExpression leftOut(QStringLiteral("^left out: (.*): (\\d+)$"));
    // Greedy again, so a path may hold parentheses itself: "/x (old) (why)" splits into "/x (old)"
    // and "why".
    static const QRegularExpression notScanned(QStringLiteral("^not scanned: (.*) \\((.*)\\)$"));
    TRunnerLeftOut result;
    for (const QString& line : AErr.split(u'\n')) {
        // A cause printed on two lines adds up, while a folder printed twice keeps its last reason
        // and counts once in Named().
        if (const auto m = skipped.match(line); m.hasMatch())
            result.Skipped = m.captured(1).toLongLong();
        else if (const auto m = leftOut.match(line); m.hasMatch())
            result.Causes[m.captured(1)] += m.captured(2).toLongLong();
        else if (const auto m = notScanned.match(line); m.hasMatch())
            result.NotScanned[m.captured(1)] = m.captured(2);
    }
    return result;
}

// The runner's output for these groups: one path a line, a blank line
// between groups.
QString GroupsText(const QString& ARoot, const std::vector<QStringList>& AGroups)
{
    QStringList groups;
    for (const QStringList& group : AGroups) {
        QString text;
        for (const QString& name : group)
            text += ARoot + u'/' + name + u'\n';
        groups << text;
    }
    // Each group's text already ends in a newline, so the joining one makes the blank line. Groups
    // {a, b} and {c} give "R/a\nR/b\n\nR/c\n" for a root R; no groups give an empty text.
    return groups.join(u'\n');
}

// Creates a file from the bytes of its name through POSIX calls, since a QString cannot carry a
// name that is no UTF-8. A failed assertion returns from this function only, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void MakeEntry(const QByteArray& APath, const QByteArray& AContent)
{
    const int fd = ::open(APath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << APath.constData();
    ASSERT_EQ(::write(fd, AContent.constData(), static_cast<std::size_t>(AContent.size())), AContent.size());
    ::close(fd);
}

// A tree with an entry of each kind the walk and the skip rules leave out,
// beside pairs of copies, damaged inputs among them.
void WriteHostileTree(const QString& ARoot)
{
    const QByteArray root = QFile::encodeName(ARoot) + '/';
    WriteFile(ARoot + "/a.txt", "a pair of copies\n");
    WriteFile(ARoot + "/sub/a-copy.txt", "a pair of copies\n");
    WriteFile(ARoot + "/empty.txt", QByteArray());
    WriteFile(ARoot + "/Thumbs.db", "a system file\n");
    // A plain open of a FIFO for reading waits for a writer, so a scan that opened this one would
    // hang until the time limit in RunRunner.
    ASSERT_EQ(::mkfifo((root + "pipe").constData(), 0600), 0);
    // The byte E9 would start a three-byte sequence in UTF-8, but a dot follows it, so the name
    // cannot be decoded.
    ASSERT_NO_FATAL_FAILURE(MakeEntry(root + "caf\xE9.txt", "a name that is no UTF-8\n"));
    ASSERT_EQ(::mkdir((root + "tab\tfolder").constData(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(MakeEntry(root + "tab\tfolder/inside.txt", "below a name it cannot carry\n"));
    // The target is relative and resolves from the link's own folder, so this leads to the a.txt
    // beside it.
    ASSERT_EQ(::symlink("a.txt", (root + "link.txt").constData()), 0);
    ASSERT_EQ(::symlink("sub", (root + "link-folder").constData()), 0);
    ASSERT_EQ(::symlink("/proc/cpuinfo", (root + "cpuinfo").constData()), 0);
    // Each input gets a folder of its own, so equal file names in two inputs do not overwrite each
    // other.
    for (const korvane::test::TDamagedInput& input : korvane::test::DamagedInputs())
        for (const auto& [name, content] : input.Files)
            WriteFile(ARoot + "/damaged/" + QString::fromLatin1(input.Name) + u'/' + name, content);
    // Recordings by name only: both hold one repeated letter. Their sizes differ, so they are not
    // copies of each other either.
    WriteFile(ARoot + "/music/noise.mp3", QByteArray(5000, 'n'));
    WriteFile(ARoot + "/music/hiss.mp3", QByteArray(6000, 'h'));
    QDir().mkpath(ARoot + "/nothing/here");
}

} // namespace

// Gives each damaged input a tree of its own, so that the one skipped entry can come from nothing
// else.
TEST(ScanRunnerLeftOut, EachDamagedInputIsCountedOnceInTheWordsOfTheLog)
{
    for (const korvane::test::TDamagedInput& c : korvane::test::DamagedInputs()) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree(QString::fromLatin1(c.Name));
        for (const auto& [name, content] : c.Files)
            WriteFile(root + u'/' + name, content);
        QStringList arguments{"--mode", c.Mode == cmStandard ? "standard" : "sha256"};
        if (c.Archives)
            arguments << "--zip";
        // The second run must repeat the groups and the cause of the first. A cause lost when
        // hashes come from the cache would fail here.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "second run, from the hash cache");
            const TRunnerResult result = RunRunner(arguments + QStringList{root});
            ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
            EXPECT_EQ(result.Out, GroupsText(root, c.Groups));
            const TRunnerLeftOut leftOut = LeftOutOf(result.Err);
            EXPECT_EQ(leftOut.Skipped, 1) << result.Err.toStdString();
            // The whole map is compared, so a further cause fails as well as the same cause
            // counted twice.
            EXPECT_EQ(leftOut.Causes, (std::map<QString, std::int64_t>{{c.Cause, 1}})) << result.Err.toStdString();
            EXPECT_TRUE(leftOut.NotScanned.empty());
        }
    }
}

TEST(ScanRunnerLeftOut, TheSkippedCountIsTheSumOfTheLinesNamingWhatWasLeftOut)
{
    const QString root = MakeTree(QStringLiteral("hostile"));
    // A name that is no text cannot be removed through Qt's names.
    const auto removeBadName = qScopeGuard([&root] { ::unlink((QFile::encodeName(root) + "/caf\xE9.txt").constData()); });
    // The guard above is set before the tree is written, so the bad name is removed even when a
    // failed assertion leaves the test here.
    ASSERT_NO_FATAL_FAILURE(WriteHostileTree(root));
    // A listed folder it does not scan: its name holds a tab.
    const QString untaken = root + "-tab\tname";
    // It lies beside the root, not inside it, and is passed as a listed folder. That makes it the
    // one "not scanned" entry of each run.
    ASSERT_TRUE(QDir().mkpath(untaken));
    // Each row needs its causes to appear but allows others; the sum below covers those too.
    const struct
    {
        QStringList Arguments;
        std::vector<const char*> Causes;  // among others
    } runs[] = {
        {{"--mode", "sha256", "--zip", "--skip-zero-size"},
         {"File skipped (not a regular file)", "File skipped (invalid chars in file path)",
          "Folder skipped (invalid chars in folder path)", "File skipped (zero size)", "File skipped (system file)",
          "File skipped (symbolic link)", "Folder skipped (symbolic link)", "File skipped (pseudo file system)",
          "Archive skipped (damaged)", "File skipped (invalid name in archive)"}},
        {{"--mode", "standard"},
         {"File skipped (not a regular file)", "File compared by content only (picture cannot be decoded)",
          "File compared as decoded (damaged picture)"}},
        {{"--mode", "music", "--fingerprint"}, {"File skipped (include masks)", "File stream error"}},
        {{"--mode", "bbb"}, {"File skipped (not a regular file)", "File skipped (system file)"}},
        {{"--mode", "empty"}, {"Folder skipped (invalid chars in folder path)"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Arguments.join(u' ').toStdString());
        const TRunnerResult result = RunRunner(run.Arguments + QStringList{root, untaken});
        ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        const TRunnerLeftOut leftOut = LeftOutOf(result.Err);
        // Holds for whatever causes a mode reports: an entry counted but not named, or named but
        // not counted, breaks the equality.
        EXPECT_EQ(leftOut.Skipped, leftOut.Named()) << result.Err.toStdString();
        EXPECT_EQ(leftOut.NotScanned.size(), 1u) << result.Err.toStdString();
        for (const char* cause : run.Causes)
            EXPECT_TRUE(leftOut.Causes.contains(QString::fromLatin1(cause))) << cause << "\n" << result.Err.toStdString();
        // Recordings are opened twice, for their fingerprint and their tags:
        // each that no stream can be made of counts once.
        if (const auto stream = leftOut.Causes.find(QStringLiteral("File stream error")); stream != leftOut.Causes.end()) {
            // The two are noise.mp3 and hiss.mp3 from WriteHostileTree.
            EXPECT_EQ(stream->second, 2);
        }
    }
}

TEST(ScanRunnerLeftOut, ALoneEmptyFolderIsPrintedAsTheWindowListsIt)
{
    const QString root = MakeTree(QStringLiteral("lone"));
    QDir().mkpath(root + "/empty");
    WriteFile(root + "/full/file.txt", "not empty\n");
    const TRunnerResult result = RunRunner({"--mode", "empty", root});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    // The folder "full" holds a file, so one group with a single path is left, and it is printed
    // although it has no partner.
    EXPECT_EQ(result.Out, root + "/empty\n");
    EXPECT_TRUE(result.Err.contains(", 1 groups, 1 files in groups,")) << result.Err.toStdString();
}

TEST(ScanRunnerLeftOut, AComparedFolderInsideTheMasterIsNamedAsLyingThere)
{
    const QString root = MakeTree(QStringLiteral("compare"));
    WriteFile(root + "/master/a.txt", "one content\n");
    WriteFile(root + "/master/sub/b.txt", "one content\n");
    WriteFile(root + "/other/c.txt", "one content\n");
    const TRunnerResult result =
        RunRunner({"--mode", "folders", "--master", root + "/master", root + "/master/sub", root + "/other"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    const TRunnerLeftOut leftOut = LeftOutOf(result.Err);
    // The path is printed with a closing slash, though it was passed without one.
    EXPECT_EQ(leftOut.NotScanned, (std::map<QString, QString>{{root + "/master/sub/", "inside a master folder"}}))
        << result.Err.toStdString();
    EXPECT_EQ(leftOut.Skipped, 1);
    // b.txt still appears, once, because the walk of the master reaches it.
    EXPECT_EQ(result.Out, GroupsText(root, {{"master/a.txt", "master/sub/b.txt", "other/c.txt"}}));
}

// A vector drawing with text is drawn through the font database, which a
// process without a GUI application must not touch: the picture modes of the
// runner draw it as the window does and group the copies.
TEST(ScanRunnerLeftOut, DrawingsWithTextAreComparedInThePictureModes)
{
    const QString root = MakeTree(QStringLiteral("drawings"));
    const QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                               "<rect width=\"64\" height=\"64\" fill=\"#2a6\"/>"
                               "<text x=\"4\" y=\"40\" font-size=\"20\">Ab</text></svg>\n";
    WriteFile(root + "/master/a.svg", drawing);
    WriteFile(root + "/other/b.svg", drawing);
    const struct
    {
        QStringList Arguments;
    } runs[] = {
        {{"--mode", "standard", root + "/master", root + "/other"}},
        {{"--mode", "folders", "--master", root + "/master", root + "/other"}},
    };
    for (const auto& run : runs) {
        const TRunnerResult result = RunRunner(run.Arguments);
        // A crash while drawing the text would show here as exit code -1.
        ASSERT_EQ(result.ExitCode, 0) << run.Arguments.join(u' ').toStdString() << ": " << result.Err.toStdString();
        EXPECT_EQ(result.Out, GroupsText(root, {{"master/a.svg", "other/b.svg"}})) << run.Arguments[1].toStdString();
    }
}
