/*
 * Tests the application log from the layout of a single entry to the files on disk: what is
 * written at once, what waits in the buffer, and what is dropped or cleaned up. The fixture
 * supplies a temporary folder and a clock that stands still until a test assigns it; that clock
 * determines the file name, the entry times and whether buffered lines are due. Expected text
 * comes from Entry, which uses the calling thread's id and a fixed time, so it fits only lines
 * written by the same thread at that time. Another running instance is imitated by locking files,
 * and process exit by a forked child.
 */
#include "Common.AppLog.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

// The byte order mark of little-endian UTF-16, which a log file starts with.
const QByteArray Bom("\xFF\xFE", 2);
// The order matters: it is the order in which the log tries the names for one day, and the
// busy-file test indexes into it.
const QStringList DayNameSuffixes = {"", "copy2", "copy3", "copy4", "copy5"};

QString Decode(QByteArray Bytes)
{
    // The mark is optional here, so the same function decodes a whole file and the log's buffer,
    // which has no mark. Two bytes make one character unit.
    if (Bytes.startsWith(Bom))
        Bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2);
}

QString ReadLog(const QString& Path)
{
    return Decode(ReadFile(Path));
}

// Keeps the event loop running until Done answers true or a generous
// deadline passes; only the outcome is checked, never the time it took.
bool WaitUntil(const std::function<bool()>& Done)
{
    QDeadlineTimer deadline(10s);
    while (!Done()) {
        if (deadline.hasExpired())
            return false;
        // Handling events is what lets the log's timer fire; the short sleep keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An exclusive flock on a file, as another running instance holds on its log.
class THeldFile
{
public:
    // O_CREAT leaves an empty file behind if there was none. A flock belongs to the open file
    // description, so it also shuts out a second open within this same process.
    explicit THeldFile(const QString& Path)
        : FFd(::open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_GE(FFd, 0);
        EXPECT_EQ(::flock(FFd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor releases the lock, so destroying the object makes the name free
    // again.
    ~THeldFile() { ::close(FFd); }
    // A copy would close the same descriptor a second time.
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

private:
    int FFd;
};

class AppLogTest : public ::testing::Test
{
protected:
    // Tests that loop over cases assign a new folder in each round, so that no file of an earlier
    // round is seen.
    QString Folder = MakeTempFolder(QStringLiteral("log"));
    QDateTime Clock{QDate(2025, 3, 14), QTime(10, 0)};

    std::unique_ptr<TAppLog> MakeLog(int DaysToKeep = 0, TLogLevel Level = TLogLevel::All)
    {
        auto log = std::make_unique<TAppLog>();
        // The function reads the member at each call, so assigning Clock also moves the time of a
        // log already made. It captures the fixture, which must outlive the log.
        log->SetClock([this] { return Clock; });
        log->SetRetryDelay(0ms);
        log->Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), Folder, DaysToKeep, Level);
        return log;
    }

    QString DayFile(const QString& Suffix = QString()) const
    {
        // The date is written out and fits only the initial value of Clock.
        return Folder + QStringLiteral("/qvl2025-03-14") + Suffix + QStringLiteral(".log");
    }

    // One entry at the frozen clock, written by this thread.
    static QString Entry(const QString& Word, const QString& Text)
    {
        // Built independently of TAppLog::FormatEntry, so a change of the layout has to be made
        // here too.
        return QStringLiteral("10:00:00   #") + QString::number(::gettid()).leftJustified(10, QLatin1Char(' '))
               + QStringLiteral("    [") + Word + QStringLiteral("]: ") + Text + QLatin1Char('\n');
    }
};

TEST(AppLogFormat, EntryLayout)
{
    // The id is padded to ten characters and four spaces follow: "#42" gets eight and four, twelve
    // in all. The eleven-digit id is not cut but pushes the rest one place to the right.
    const struct { QTime Time; std::uint64_t Thread; TLogLevel Level; QString Text; QString Expected; } cases[] = {
        {QTime(9, 5, 7), 42, TLogLevel::Warnings, "x", "09:05:07   #42            [Warning]: x\n"},
        {QTime(23, 59, 59), 1234567890, TLogLevel::Errors, "e", "23:59:59   #1234567890    [Error]: e\n"},
        {QTime(0, 0, 0), 12345678901, TLogLevel::All, "i", "00:00:00   #12345678901    [Info]: i\n"},
        {QTime(13, 0, 1), 7, TLogLevel::All, "", "13:00:01   #7             [Info]: \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TAppLog::FormatEntry(c.Time, c.Thread, c.Level, c.Text), c.Expected) << c.Thread;
}

TEST(AppLogFormat, LineBreaksInValuesAreEscaped)
{
    // The expected texts hold a backslash and a letter, so the two-character line end comes out as
    // four characters.
    const struct { QString Text; QString Expected; } cases[] = {
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"\r\n", "\\r\\n"},
        {"x\\ny", "x\\ny"},  // a backslash is left alone
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TAppLog::EscapeLineBreaks(c.Text), c.Expected) << c.Text.toStdString();
}

TEST_F(AppLogTest, LevelFiltering)
{
    // The levels are nested: each one records what the stricter ones do and adds its own kind.
    const struct { TLogLevel Configured; QStringList Recorded; } cases[] = {
        {TLogLevel::None, {}},
        {TLogLevel::Errors, {"Error"}},
        {TLogLevel::Warnings, {"Error", "Warning"}},
        {TLogLevel::All, {"Error", "Warning", "Info"}},
    };
    for (const auto& c : cases) {
        Folder = MakeTempFolder(QStringLiteral("level"));
        auto log = MakeLog(0, c.Configured);
        log->WriteLog(QStringLiteral("info"), TLogLevel::All);
        log->WriteLog(QStringLiteral("warning"), TLogLevel::Warnings);
        log->WriteLog(QStringLiteral("error"), TLogLevel::Errors);
        // Exceptions count as errors, so this entry appears from the level Errors upwards.
        log->WriteLogException(QStringLiteral("Failed to x"), std::runtime_error("boom"));
        log->Commit();
        EXPECT_TRUE(log->LogStream().isEmpty());
        if (c.Recorded.isEmpty()) {
            // With logging off no file may appear at all, not even an empty one.
            EXPECT_FALSE(QFile::exists(DayFile())) << int(c.Configured);
            continue;
        }
        const struct { QString Word; QString Entry; } written[] = {
            {"Info", Entry("Info", "info")},
            {"Warning", Entry("Warning", "warning")},
            {"Error", Entry("Error", "error")},
            {"Error", Entry("Error", "Failed to x\nboom")},
        };
        // The entries are joined in the order they were written, so the comparison checks their
        // order as well as the filtering.
        QString kept;
        for (const auto& w : written)
            if (c.Recorded.contains(w.Word))
                kept += w.Entry;
        EXPECT_EQ(ReadLog(DayFile()), kept) << int(c.Configured);
    }
}

TEST_F(AppLogTest, LineAboveTheLevelLeavesBufferAndFileUntouched)
{
    auto log = MakeLog(0, TLogLevel::Warnings);
    log->WriteLog(QStringLiteral("chatter"), TLogLevel::All);
    log->WriteLogFmt(QStringLiteral("chatter %1"), {QStringLiteral("x")}, TLogLevel::All);
    EXPECT_TRUE(log->LogStream().isEmpty());
    // A commit with nothing in the buffer must not create the day's file.
    log->Commit();
    EXPECT_FALSE(QFile::exists(DayFile()));
}

TEST_F(AppLogTest, FirstLineOfTheDayInAnEmptyFolder)
{
    auto log = MakeLog();
    log->WriteLog(QStringLiteral("hello"), TLogLevel::Errors);
    // No commit is needed before reading, since an error is written at once.
    const QByteArray bytes = ReadFile(DayFile());
    ASSERT_TRUE(bytes.startsWith(Bom));
    EXPECT_EQ(Decode(bytes), Entry("Error", "hello"));
    // Two bytes for the mark and two for each character: this entry has 41 characters, so the file
    // has 84 bytes.
    EXPECT_EQ(bytes.size(), 2 + Entry("Error", "hello").size() * 2);
    EXPECT_EQ(log->LogFileName(), DayFile());
    EXPECT_EQ(log->LogPath(), Folder + QLatin1Char('/'));
    EXPECT_EQ(log->LogFileNamePrefix(), QStringLiteral("qvl"));
}

TEST_F(AppLogTest, SecondRunOnTheSameDayBeginsWithAnEmptyLine)
{
    // Each log is a temporary that dies at the end of its statement, so the first has let go of
    // the file before the second opens it.
    MakeLog()->WriteLog(QStringLiteral("first run"), TLogLevel::Errors);
    MakeLog()->WriteLog(QStringLiteral("second run"), TLogLevel::Errors);
    const QByteArray bytes = ReadFile(DayFile());
    // The second run appends, and a mark in the middle of the file would be wrong.
    EXPECT_EQ(bytes.count(Bom), 1);
    EXPECT_EQ(Decode(bytes), Entry("Error", "first run") + "\n" + Entry("Error", "second run"));
}

TEST_F(AppLogTest, ErrorsAtOnceInfoWithinTheSameMillisecondByTheTimer)
{
    auto log = MakeLog();
    log->WriteLog(QStringLiteral("one"), TLogLevel::All);  // first flush is due
    log->WriteLog(QStringLiteral("two"), TLogLevel::All);  // same millisecond: buffered
    EXPECT_EQ(ReadLog(DayFile()), Entry("Info", "one"));
    EXPECT_FALSE(log->LogStream().isEmpty());

    // An error flushes what was buffered before it, so "two" reaches the file ahead of "bad" and
    // the order is kept.
    log->WriteLog(QStringLiteral("bad"), TLogLevel::Errors);
    EXPECT_EQ(ReadLog(DayFile()), Entry("Info", "one") + Entry("Info", "two") + Entry("Error", "bad"));

    // The clock has not moved since the error was written, so both lines have to wait.
    log->WriteLog(QStringLiteral("three"), TLogLevel::All);
    log->WriteLog(QStringLiteral("four"), TLogLevel::All);
    ASSERT_FALSE(log->LogStream().isEmpty());
    // One millisecond makes the flush due, but no further line is written; only the timer, run by
    // the event loop, can empty the buffer.
    Clock = Clock.addMSecs(1);
    EXPECT_TRUE(WaitUntil([&] { return log->LogStream().isEmpty(); }));
    EXPECT_TRUE(ReadLog(DayFile()).endsWith(Entry("Info", "three") + Entry("Info", "four")));
}

TEST_F(AppLogTest, BusyDayFileMovesOnToTheNextCopy)
{
    // With two names held, the day file and "copy2" are passed over and the log lands on "copy3";
    // with none held it takes the plain name.
    for (int busy = 0; busy < 5; ++busy) {
        Folder = MakeTempFolder(QStringLiteral("busy"));
        QStringList files;
        for (const QString& suffix : DayNameSuffixes)
            files << DayFile(suffix);
        std::vector<std::unique_ptr<THeldFile>> held;
        for (int i = 0; i < busy; ++i)
            held.push_back(std::make_unique<THeldFile>(files[i]));
        auto log = MakeLog();
        log->WriteLog(QStringLiteral("busy"), TLogLevel::Warnings);
        EXPECT_EQ(log->LogFileName(), files[busy]);
        EXPECT_TRUE(ReadFile(files[busy]).startsWith(Bom));
        EXPECT_EQ(ReadLog(files[busy]), Entry("Warning", "busy"));
        // The files passed over must stay empty: the log may not even put its mark into a file
        // another instance holds.
        for (int i = 0; i < busy; ++i)
            EXPECT_TRUE(ReadFile(files[i]).isEmpty()) << i;
    }
}

TEST_F(AppLogTest, AllFiveNamesBusyKeepsTheTextAndReportsOnce)
{
    std::vector<std::unique_ptr<THeldFile>> held;
    for (const QString& suffix : DayNameSuffixes)
        held.push_back(std::make_unique<THeldFile>(DayFile(suffix)));
    auto log = MakeLog();
    // The failure to write is reported on stderr, which is captured to count the reports.
    testing::internal::CaptureStderr();
    log->WriteLog(QStringLiteral("kept 1"), TLogLevel::Errors);
    log->WriteLog(QStringLiteral("kept 2"), TLogLevel::Errors);
    const std::string err = testing::internal::GetCapturedStderr();
    // Both lines are still in the buffer, in order, though each of them tried to be written.
    EXPECT_EQ(Decode(log->LogStream()), Entry("Error", "kept 1") + Entry("Error", "kept 2"));
    const QString errText = QString::fromStdString(err);
    // The second failure in a row adds no further report.
    EXPECT_EQ(errText.count(QStringLiteral("Unable to write log.")), 1) << err;

    // Once the locks are gone, a plain commit tries again from the first name and writes the text
    // that waited.
    held.clear();
    log->Commit();
    EXPECT_TRUE(log->LogStream().isEmpty());
    EXPECT_EQ(ReadLog(DayFile()), Entry("Error", "kept 1") + Entry("Error", "kept 2"));
}

TEST_F(AppLogTest, UnopenableNamesNeverThrowAndTheTextWaits)
{
    // A folder makes opening fail whatever rights the tests run with, which a file without
    // permissions would not do for root.
    for (const QString& suffix : DayNameSuffixes)
        QDir().mkpath(DayFile(suffix));  // a folder in the file's place
    auto log = MakeLog();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log->WriteLog(QStringLiteral("waits"), TLogLevel::Errors));
    EXPECT_NO_THROW(log->WriteLogException(QStringLiteral("Failed to go"), std::runtime_error("no")));
    EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()).count("Unable to write log."), 1);
    // With the names free again, the next error carries the waiting text to the file ahead of
    // itself.
    for (const QString& suffix : DayNameSuffixes)
        QDir().rmdir(DayFile(suffix));
    log->WriteLog(QStringLiteral("now"), TLogLevel::Errors);
    EXPECT_EQ(ReadLog(DayFile()),
              Entry("Error", "waits") + Entry("Error", "Failed to go\nno") + Entry("Error", "now"));
}

TEST_F(AppLogTest, OpenFileDeletedOrMovedAwayIsCreatedAgain)
{
    // A renamed file still belongs to the descriptor that has it open, so a log that did not check
    // the path would go on writing into the moved file.
    for (const bool moved : {false, true}) {
        Folder = MakeTempFolder(QStringLiteral("gone"));
        auto log = MakeLog();
        log->WriteLog(QStringLiteral("one"), TLogLevel::Errors);
        if (moved)
            ASSERT_TRUE(QFile::rename(DayFile(), Folder + QStringLiteral("/elsewhere.log")));
        else
            ASSERT_TRUE(QFile::remove(DayFile()));
        log->WriteLog(QStringLiteral("two"), TLogLevel::Errors);
        // The new file starts like any first file of the day: with a mark and without the empty
        // line of a second run.
        EXPECT_TRUE(ReadFile(DayFile()).startsWith(Bom));
        EXPECT_EQ(ReadLog(DayFile()), Entry("Error", "two"));
        if (moved) {
            // The moved file must not have received the second line.
            EXPECT_EQ(ReadLog(Folder + QStringLiteral("/elsewhere.log")), Entry("Error", "one"));
        }
    }
}

TEST_F(AppLogTest, RunPastMidnightKeepsTheDayItOpened)
{
    auto log = MakeLog();
    log->WriteLog(QStringLiteral("before"), TLogLevel::Errors);
    // The day changes while the file is open; the line goes to the file of 14 March although it is
    // stamped 00:00:05.
    Clock = QDateTime(QDate(2025, 3, 15), QTime(0, 0, 5));
    log->WriteLog(QStringLiteral("after"), TLogLevel::Errors);
    // Entry always stamps 10:00:00, so only the end of the line is compared.
    EXPECT_TRUE(ReadLog(DayFile()).endsWith(QStringLiteral("]: after\n")));
    EXPECT_FALSE(QFile::exists(Folder + QStringLiteral("/qvl2025-03-15.log")));
}

TEST_F(AppLogTest, LoggedValuesCannotForgeLines)
{
    auto log = MakeLog();
    // The text imitates a complete entry after a line break; escaping keeps it within the line it
    // was logged in.
    log->WriteLog(QStringLiteral("Deleted a\n10:00:00   #1    [Info]: forged\rb"), TLogLevel::Errors);
    // The one real line break in this entry is the log's own, between the heading and the
    // exception's text; breaks inside either part are escaped.
    log->WriteLogException(QStringLiteral("Failed to move x\ny"), std::runtime_error("line 1\nline 2"));
    // The first value contains "%2" itself, which must stay as it is and not be replaced by the
    // second value.
    log->WriteLogFmt(QStringLiteral("Copied %1 to %2"), {QStringLiteral("a%2\n"), QStringLiteral("b")},
                     TLogLevel::Errors);
    EXPECT_EQ(ReadLog(DayFile()), Entry("Error", "Deleted a\\n10:00:00   #1    [Info]: forged\\rb")
                                      + Entry("Error", "Failed to move x\\ny\nline 1\\nline 2")
                                      + Entry("Error", "Copied a%2\\n to b"));
}

TEST_F(AppLogTest, FormatArguments)
{
    const QStringList eleven = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    // The number of arguments decides how many digits belong to a placeholder: with one argument
    // "%10" is "%1" followed by 0, with eleven "%11" is the last of them. A placeholder without an
    // argument stays in the text.
    const struct { QString Format; QStringList Args; QString Expected; } cases[] = {
        {"%1 and %2", {"x", "y"}, "x and y"},
        {"%2 before %1", {"x", "y"}, "y before x"},
        {"%10", {"x"}, "x0"},
        {"%11", eleven, "k"},
        {"%3 stays", {"x"}, "%3 stays"},
        {"100% sure", {}, "100% sure"},
    };
    // One log serves all cases, so the file collects them in order and is compared once at the
    // end.
    auto log = MakeLog();
    QString expected;
    for (const auto& c : cases) {
        log->WriteLogFmt(c.Format, c.Args, TLogLevel::Errors);
        expected += Entry("Error", c.Expected);
    }
    EXPECT_EQ(ReadLog(DayFile()), expected);
}

TEST_F(AppLogTest, BufferOverTheLimitDropsTheOldestLinesAndSaysHowMuch)
{
    auto log = MakeLog();
    log->SetBufferLimit(2000);
    // Three digits for each number make all lines equally long, which the byte count at the end
    // relies on.
    const auto text = [](int i) { return QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < 100; ++i) {
        log->WriteLog(text(i), TLogLevel::All);  // all but the first in the same millisecond
        // The limit must hold after each single write, not only once the log is committed.
        ASSERT_LE(log->LogStream().size(), 2000);
    }
    log->Commit();
    const QStringList lines = ReadLog(DayFile()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    // The first line was due at once and is already in the file, so it can't be dropped.
    EXPECT_EQ(lines[0] + '\n', Entry("Info", text(0)));
    const QRegularExpression notice(QStringLiteral("\\[Warning\\]: Log buffer full: (\\d+) bytes of older log "
                                                   "text were dropped$"));
    const auto match = notice.match(lines[1]);
    ASSERT_TRUE(match.hasMatch()) << lines[1].toStdString();
    // Beside the first line and the notice, the file holds only the newest lines. With 22 lines in
    // the file, 20 were kept and the first of them is number 80.
    const int firstKept = 100 - int(lines.size() - 2);
    // The kept lines must follow one another without a gap.
    for (qsizetype i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i] + '\n', Entry("Info", text(firstKept + int(i) - 2)));
    EXPECT_EQ(lines.last() + '\n', Entry("Info", text(99)));
    const qsizetype lineBytes = Entry("Info", text(1)).size() * 2;
    EXPECT_EQ(match.captured(1).toLongLong(), (firstKept - 1) * lineBytes);
}

// Start-up writes before the settings say where and how much to log: those
// lines wait and reach the file once the log is configured, as far as the
// level then set records them, with the times they were written at.
TEST_F(AppLogTest, LinesBeforeTheLogIsConfiguredAreWrittenOnceItIs)
{
    const struct { TLogLevel Configured; QStringList Recorded; } cases[] = {
        {TLogLevel::None, {}},
        {TLogLevel::Errors, {"Error"}},
        {TLogLevel::All, {"Info", "Warning", "Error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Configured));
        Folder = MakeTempFolder(QStringLiteral("early"));
        // The round before moved the clock on by five seconds, so it is set back.
        Clock = QDateTime(QDate(2025, 3, 14), QTime(10, 0));
        // MakeLog would configure the log right away, so this one is built by hand with only its
        // clock.
        auto log = std::make_unique<TAppLog>();
        log->SetClock([this] { return Clock; });
        log->WriteLog(QStringLiteral("early info"), TLogLevel::All);
        log->WriteLog(QStringLiteral("early warning"), TLogLevel::Warnings);
        log->WriteLogException(QStringLiteral("Failed to start"), QStringLiteral("early error"));
        log->Commit();  // nowhere to write yet
        // Moving the clock before Initialize shows whether early lines keep the time they were
        // written at.
        Clock = Clock.addSecs(5);
        log->Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), Folder, 0, c.Configured);
        log->WriteLog(QStringLiteral("late error"), TLogLevel::Errors);
        log->Commit();
        if (c.Recorded.isEmpty()) {
            EXPECT_FALSE(QFile::exists(DayFile()));
            continue;
        }
        QString expected;
        if (c.Recorded.contains("Info"))
            expected += Entry("Info", "early info");
        if (c.Recorded.contains("Warning"))
            expected += Entry("Warning", "early warning");
        // Both errors are expected in each round that gets this far, as the level None has left
        // the loop above.
        expected += Entry("Error", "Failed to start\nearly error");
        // The first eight characters are the time, replaced because this line was written after
        // the clock moved.
        expected += Entry("Error", "late error").replace(0, 8, QStringLiteral("10:00:05"));
        EXPECT_EQ(ReadLog(DayFile()), expected);
    }
}

// What waits for the configuration is bounded: the newest lines are kept,
// and the file says how much of the oldest was dropped.
TEST_F(AppLogTest, LinesBeforeTheLogIsConfiguredAreBounded)
{
    auto log = std::make_unique<TAppLog>();
    log->SetClock([this] { return Clock; });
    const QString filler(500, QLatin1Char('x'));
    // A line's filler takes 1000 bytes, so this many lines come to roughly twice the limit and
    // some must be dropped.
    const int count = int(TAppLog::EarlyLimit / (filler.size() * 2)) * 2;
    for (int i = 0; i < count; ++i)
        log->WriteLog(QStringLiteral("%1 %2").arg(i, 5, 10, QLatin1Char('0')).arg(filler), TLogLevel::All);
    log->Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), Folder, 0, TLogLevel::All);
    log->Commit();
    const QString text = ReadLog(DayFile());
    // The allowance of 1000 bytes leaves room for the notice on top of the kept text.
    EXPECT_LE(text.size() * 2, TAppLog::EarlyLimit + 1000);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("[Warning]: Log buffer full: ")) << lines[0].toStdString();
    // The newest line must survive; its number is matched together with the first character of the
    // filler.
    EXPECT_TRUE(lines.last().contains(QStringLiteral("%1 x").arg(count - 1, 5, 10, QLatin1Char('0'))));
    EXPECT_LT(lines.size(), count);
}

// A file name and whether the file must survive a clean-up that keeps seven days.
struct TCleanCase
{
    QString Name;
    bool Kept;
};

// Judged at 14 March 10:00, so the limit is 7 March 10:00. Only names made of exactly the prefix,
// ten characters for the date and ".log" are candidates; the last four differ in one of these and
// stay, however old their date.
const TCleanCase CleanCases[] = {
    {"qvl2025-03-06.log", false},  // name older than seven days, though created today
    {"qvl2025-03-07.log", false},  // its midnight lies before 7 March 10:00
    {"qvl2025-03-08.log", true},
    {"qvl2025-03-14.log", true},   // today's, the one being written
    {"qvlxxxx-yy-zz.log", false},  // unreadable date: 31 December 1899
    {"qvl2025-13-01.log", false},  // impossible date: day zero
    {"qvl2025-03-01copy2.log", true},
    {"qvl2025-03-01.txt", true},
    {"other2025-03-01.log", true},
    {"qvl2025-03-1.log", true},
};

TEST_F(AppLogTest, OldFilesAreDeletedAfterTheDaysToKeep)
{
    for (const auto& c : CleanCases)
        WriteFile(Folder + '/' + c.Name, QByteArray(Bom));
    // Its name fits the pattern and its date is old enough, so only its being a folder protects
    // it.
    QDir().mkpath(Folder + QStringLiteral("/qvl2025-03-02.log/inside"));  // a folder is not a log file
    auto log = MakeLog(7);
    log->WriteLog(QStringLiteral("clean"), TLogLevel::Errors);
    for (const auto& c : CleanCases)
        EXPECT_EQ(QFile::exists(Folder + '/' + c.Name), c.Kept) << c.Name.toStdString();
    EXPECT_TRUE(QFileInfo(Folder + QStringLiteral("/qvl2025-03-02.log/inside")).isDir());
    // Today's file existed before the log opened it, so only its end is compared.
    EXPECT_TRUE(ReadLog(DayFile()).endsWith(QStringLiteral("]: clean\n")));
}

TEST_F(AppLogTest, DaysToKeepZeroDeletesNothing)
{
    // The same files as in the test before, but now those marked for deletion must stay too.
    for (const auto& c : CleanCases)
        WriteFile(Folder + '/' + c.Name, QByteArray(Bom));
    auto log = MakeLog(0);
    log->WriteLog(QStringLiteral("keep"), TLogLevel::Errors);
    for (const auto& c : CleanCases)
        EXPECT_TRUE(QFile::exists(Folder + '/' + c.Name)) << c.Name.toStdString();
}

TEST_F(AppLogTest, FileCreatedBeforeTheDaysToKeepIsDeletedWhateverItsName)
{
    // The files are created now; the log's clock is a month ahead.
    Clock = QDateTime::currentDateTime().addDays(30);
    // By its name the file is one day old and would be kept, so only the creation time, thirty
    // days before the log's clock, can get it deleted.
    const QString recentName =
        QStringLiteral("qvl") + Clock.date().addDays(-1).toString(u"yyyy-MM-dd") + QStringLiteral(".log");
    WriteFile(Folder + '/' + recentName, Bom);
    auto log = MakeLog(7);
    log->WriteLog(QStringLiteral("x"), TLogLevel::Errors);
    EXPECT_FALSE(QFile::exists(Folder + '/' + recentName));
    EXPECT_TRUE(QFile::exists(log->LogFileName()));  // its own file, created "a month ago", stays
}

TEST_F(AppLogTest, CleanUpRunsOncePerInitializeAndThenOncePerDay)
{
    auto log = MakeLog(7);
    log->WriteLog(QStringLiteral("first"), TLogLevel::Errors);
    const QString old = Folder + QStringLiteral("/qvl2025-01-01.log");
    // The old file appears only after the first write has had its clean-up, so it shows whether
    // another one runs.
    WriteFile(old, Bom);
    // Writing again after Detach on the same day must not count as a reason for a second clean-up.
    log->Detach();
    log->WriteLog(QStringLiteral("same day"), TLogLevel::Errors);
    EXPECT_TRUE(QFile::exists(old));

    Clock = Clock.addDays(1);
    log->WriteLog(QStringLiteral("next day"), TLogLevel::Errors);
    EXPECT_FALSE(QFile::exists(old));

    WriteFile(old, Bom);
    // Initialize brings a new clean-up although the clock still shows the same day.
    log->Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), Folder, 7, TLogLevel::All);
    log->WriteLog(QStringLiteral("after initialize"), TLogLevel::Errors);
    EXPECT_FALSE(QFile::exists(old));
}

TEST_F(AppLogTest, InitializeChoosesTheFolder)
{
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // A plain file cannot have a folder below it, so creating "plain-file/sub" fails.
    const QString blocker = WriteFile(Folder + QStringLiteral("/plain-file"), "x");
    // The path ends in one slash whether or not the given folder had it, so file names can be
    // appended directly.
    const struct { QString Given; QString Expected; } cases[] = {
        {"", stateHome + "/Korvane/"},
        {Folder + "/a/b", Folder + "/a/b/"},
        {Folder + "/c/", Folder + "/c/"},
        {blocker + "/sub", stateHome + "/Korvane/"},  // cannot be created: the default folder
    };
    for (const auto& c : cases) {
        TAppLog log;
        log.Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), c.Given, 0, TLogLevel::All);
        EXPECT_EQ(log.LogPath(), c.Expected) << c.Given.toStdString();
        EXPECT_TRUE(QFileInfo(c.Expected).isDir());
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stateHome + "/Korvane").constData(), &st), 0);
    // The mask drops the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AppLogTest, ConcurrentWritersLoseNoLine)
{
    // The writers read Clock without a lock, so it must not be assigned while they run.
    auto log = MakeLog(7);
    constexpr int Threads = 8, Lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < Lines; ++i)
                log->WriteLog(QStringLiteral("w%1 %2").arg(t).arg(i),
                              i % 50 == 0 ? TLogLevel::Warnings : TLogLevel::All);
        });
    // Commits and five detaches from this thread cut into the writing, where a line could be lost
    // or written twice.
    for (int i = 0; i < 50; ++i) {
        log->Commit();
        if (i % 10 == 0)
            log->Detach();
    }
    // Joining first makes sure that the last commit finds the lines of all writers.
    for (auto& w : writers)
        w.join();
    log->Commit();
    const QString logFile = log->LogFileName();
    const QStringList lines = ReadLog(logFile).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Eight writers with 200 lines each give 1600; blank lines were already left out by the split.
    EXPECT_EQ(lines.size(), Threads * Lines);
    // The thread ids are not known here, so only the shape is checked, which two mixed-up lines
    // would break. "w\d" allows a single digit and so at most ten writers.
    const QRegularExpression shape(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d   #\\d+ *    \\[(Info|Warning)\\]: w\\d \\d+$"));
    for (const QString& line : lines)
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

TEST_F(AppLogTest, TimerMadeOnTheMainThreadWhenTheLogIsCreatedOnAWorker)
{
    std::unique_ptr<TAppLog> log;
    // The worker has ended before the first line is written. A Qt timer needs a thread with a
    // running event loop, so one living on the worker would never fire.
    std::thread([&] { log = MakeLog(); }).join();
    log->WriteLog(QStringLiteral("one"), TLogLevel::All);
    log->WriteLog(QStringLiteral("two"), TLogLevel::All);
    ASSERT_FALSE(log->LogStream().isEmpty());
    Clock = Clock.addMSecs(5);
    EXPECT_TRUE(WaitUntil([&] { return log->LogStream().isEmpty(); }));
    EXPECT_EQ(ReadLog(DayFile()), Entry("Info", "one") + Entry("Info", "two"));
}

TEST_F(AppLogTest, BufferedLinesAreWrittenWhenTheEventLoopEnds)
{
    auto log = MakeLog();
    log->WriteLog(QStringLiteral("one"), TLogLevel::All);
    log->WriteLog(QStringLiteral("two"), TLogLevel::All);
    ASSERT_FALSE(log->LogStream().isEmpty());
    // The quit is queued before the loop starts, so exec returns almost at once. The clock stands
    // still, so the buffered line is not due and it is the end of the loop that writes it.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(ReadLog(DayFile()), Entry("Info", "one") + Entry("Info", "two"));
}

TEST(AppLogDeathTest, BufferedLinesAreWrittenAtExit)
{
    // Forked, so the child writes into this process's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString folder = MakeTempFolder(QStringLiteral("exit"));
    // Exit handlers run in reverse order of registration, so the one registered before the first
    // use of AppLog runs last. Code 3 means that nothing was left in the buffer and the test would
    // prove nothing; std::exit, unlike _Exit, runs the handlers.
    EXPECT_EXIT(
        {
            // Runs after the log's own exit handler, and keeps the child from
            // removing the temporary home it shares with this process.
            std::atexit([] { std::_Exit(0); });
            AppLog().SetClock([] { return QDateTime(QDate(2025, 3, 14), QTime(10, 0)); });
            AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), folder, 0, TLogLevel::All);
            AppLog().WriteLog(QStringLiteral("first"), TLogLevel::All);
            AppLog().WriteLog(QStringLiteral("The application has terminated"), TLogLevel::All);
            if (AppLog().LogStream().isEmpty())
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent reads what the child left on disk; this last line was still in the buffer when
    // the child called exit.
    EXPECT_TRUE(ReadLog(folder + QStringLiteral("/qvl2025-03-14.log"))
                    .endsWith(QStringLiteral("[Info]: The application has terminated\n")));
}

} // namespace
