/*
 * Drives the hash calculator form as a user would: files are added, the digest cells are polled
 * until they fill, and the text is compared with known SHA-256 values or with the output of
 * sha256sum. Three fake readers stand in for the disk where a real file can't misbehave on demand,
 * and a scope object installs them through the form's reader factory. Hashing runs beside the
 * test, so an empty digest cell means "not finished yet", while a failed file ends with the text
 * Error. Tests with a fake declare the scope before the form, so the form is destroyed while the
 * factory and the locals it refers to still exist.
 */
#include "Common.CodeUtils.h"
#include "Common.PlatformDialogs.h"
#include "FileSyncTestSupport.h"
#include "TestEnvironment.h"
#include "qvlHashCalc.h"
#include "uAppSettings.h"
#include "uScanner.Filesystem.Hashing.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <unistd.h>

using namespace korvane::test;

namespace {

// Reads the digest cell of a row. The column is named scCRC32 but holds SHA-256 text. A missing
// row or cell gives an empty string, the same as an unfinished hash, so the WaitFor conditions can
// poll without a null check.
QString Digest(TfmHashCalc& AForm, int ARow)
{
    const QTableWidgetItem* item = AForm.sgFiles->item(ARow, TfmHashCalc::scCRC32);
    return item ? item->text() : QString();
}

// Gives AGood bytes, then fails as a disk would part-way through a file.
class TFailingReader final : public TByteReader
{
public:
    explicit TFailingReader(std::size_t AGood) : FLeft(AGood) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override
    {
        // Throws once the good bytes are used up and never returns 0, so the failure can't be
        // taken for the end of the file.
        if (FLeft == 0)
            throw std::runtime_error("Input/output error");
        // A read may return less than was asked. With 5 MiB good and requests of 4 MiB, the reads
        // give 4 MiB, then 1 MiB, and the third throws.
        const std::size_t n = std::min(FLeft, ACount);
        std::fill_n(ABuffer, n, std::uint8_t{'x'});
        FLeft -= n;
        return n;
    }

private:
    std::size_t FLeft;
};

// An endless file that reads slowly, counting its reads.
class TEndlessReader final : public TByteReader
{
public:
    explicit TEndlessReader(std::atomic<int>& AReads) : FReads(AReads) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override
    {
        // The pause keeps the counter slow, at most one read per 2 ms, so a test can tell a
        // running hash from a stopped one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++FReads;
        std::fill_n(ABuffer, std::min<std::size_t>(ACount, 16), std::uint8_t{0});
        // At most 16 bytes per call and never 0 for a non-empty request, so the hash doesn't reach
        // an end by itself and has to be stopped.
        return std::min<std::size_t>(ACount, 16);
    }

private:
    // Atomic and owned by the test, which compares the count while the hash is still reading. The
    // counter must outlive the reader.
    std::atomic<int>& FReads;
};

// The real file, cut to ACutTo bytes by another program once the first block
// has been read.
class TCuttingReader final : public TByteReader
{
public:
    TCuttingReader(const QString& APath, qint64 ACutTo) : FPath(APath), FCutTo(ACutTo), FFile(APath) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override
    {
        const std::size_t n = FFile.ReadSome(ABuffer, ACount);
        // The cut comes after the first read has returned its bytes, and the flag keeps later
        // reads from cutting again.
        if (!FCut) {
            FCut = true;
            // EXPECT and not ASSERT, because a fatal assertion returns void and can't be used in a
            // function that returns a value.
            EXPECT_EQ(::truncate(QFile::encodeName(FPath).constData(), FCutTo), 0);
        }
        return n;
    }

private:
    QString FPath;
    qint64 FCutTo;
    TFileReader FFile;
    bool FCut = false;
};

// Installs a reader factory for the length of a block. The destructor puts back an empty factory
// even when a failed ASSERT leaves the test early, so a lambda holding references to dead locals
// doesn't stay behind for the next test.
struct TReaderScope
{
    explicit TReaderScope(THashReaderFactory AFactory) { SetHashCalcReaderFactory(std::move(AFactory)); }
    ~TReaderScope() { SetHashCalcReaderFactory({}); }
};

} // namespace

// Three cases: a four-digit year is kept, "yy" is widened to "yyyy", and a format without a year,
// such as "d MMM", is replaced as a whole by dd.MM.yyyy. The time part is appended each time.
TEST(HashCalcTest, DateFormatAlwaysHasAFourDigitYear)
{
    const struct
    {
        const char* Short;
        const char* Expected;
    } cases[] = {
        {"dd/MM/yyyy", "dd/MM/yyyy hh:mm:ss"},
        {"M/d/yy", "M/d/yyyy hh:mm:ss"},
        {"d MMM", "dd.MM.yyyy hh:mm:ss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashCalcDateTimeFormat(QLatin1String(c.Short)), QLatin1String(c.Expected)) << c.Short;
}

TEST(HashCalcTest, DigestsMatchSha256sum)
{
    const QString folder = MakeTempFolder();
    const QString empty = WriteFile(folder + "/empty", {});
    const QString abc = WriteFile(folder + "/abc.txt", "abc");
    // Larger than the calculator's 4 MiB block, not a multiple of it.
    QByteArray big(9 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which doesn't divide 4 MiB, so the blocks differ from
    // each other. Blocks hashed twice, skipped or swapped would change the digest. The file splits
    // into 4 MiB, 4 MiB and 1 MiB + 17 bytes.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);
    const QString large = WriteFile(folder + "/large.bin", big);

    TfmHashCalc form;
    for (const QString& path : {empty, abc, large})
        ASSERT_TRUE(form.AddFile(path));
    ASSERT_TRUE(WaitFor([&] { return !Digest(form, 0).isEmpty() && !Digest(form, 1).isEmpty() && !Digest(form, 2).isEmpty(); }));

    EXPECT_EQ(Digest(form, 0), QLatin1String(FileHash::EmptyHash));
    EXPECT_EQ(Digest(form, 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // sha256sum prints the digest, blanks and the name; the section before the first blank is the
    // digest alone.
    EXPECT_EQ(Digest(form, 2), RunTool("sha256sum", {large}).section(' ', 0, 0));
    EXPECT_EQ(form.sgFiles->item(1, TfmHashCalc::scFileName)->text(), "abc.txt");
    EXPECT_EQ(form.sgFiles->item(1, TfmHashCalc::scPath)->text(), folder);
}

// A name is hashed as chosen: "trail.txt " is another file than "trail.txt",
// and one without a twin of the trimmed name is no error.
TEST(HashCalcTest, TheFileHashedIsTheOneChosenBlanksAndAll)
{
    const QString folder = MakeTempFolder();
    WriteFile(folder + "/trail.txt", "abc");
    const QString trailing = WriteFile(folder + "/trail.txt ", "trailing blank");
    const QString leading = WriteFile(folder + "/ lead.txt", "leading blank");
    const QString solo = WriteFile(folder + "/solo.txt ", "only with the blank");
    TfmHashCalc form;
    for (const QString& path : {trailing, leading, solo})
        ASSERT_TRUE(form.AddFile(path));
    ASSERT_TRUE(WaitFor([&] { return !Digest(form, 0).isEmpty() && !Digest(form, 1).isEmpty() && !Digest(form, 2).isEmpty(); }));
    const QString expected[] = {trailing, leading, solo};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(expected[row].toStdString());
        EXPECT_EQ(Digest(form, row), RunTool("sha256sum", {expected[row]}).section(' ', 0, 0));
        EXPECT_EQ(form.sgFiles->item(row, TfmHashCalc::scFileName)->text(), QFileInfo(expected[row]).fileName());
    }
}

// A file cut shorter while it is hashed: its digest is of what was read, and
// the size beside it is the size that was hashed, not the one it had.
TEST(HashCalcTest, TheSizeShownIsTheSizeHashed)
{
    const QString folder = MakeTempFolder();
    constexpr qint64 Before = 9 << 20;
    // The cut has to stay above the first block. Truncating keeps the leading bytes, so the 4 MiB
    // already read plus the remaining 1 MiB are exactly what is on disk afterwards, and sha256sum
    // can serve as the reference.
    constexpr qint64 After = 5 << 20;   // beyond the first 4 MiB block
    QByteArray content(Before, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 31) % 253);
    const QString file = WriteFile(folder + "/shrinking.bin", content);
    TReaderScope scope([&](const QString& APath) { return std::make_unique<TCuttingReader>(APath, After); });
    TfmHashCalc form;
    ASSERT_TRUE(form.AddFile(file));
    // Right after adding, the row shows the size found on disk, 9 MiB. The last check expects the
    // same cell to have changed to 5 MiB.
    EXPECT_EQ(form.sgFiles->item(0, TfmHashCalc::scSize)->text(), FormatFileSize(Before, AppSettings().FileSizeUnits()));
    ASSERT_TRUE(WaitFor([&] { return !Digest(form, 0).isEmpty(); }));
    // Proves that the cut took place; without it the digest comparison would pass on an uncut file
    // as well.
    ASSERT_EQ(QFileInfo(file).size(), After);
    EXPECT_EQ(Digest(form, 0), RunTool("sha256sum", {file}).section(' ', 0, 0));
    EXPECT_EQ(form.sgFiles->item(0, TfmHashCalc::scSize)->text(), FormatFileSize(After, AppSettings().FileSizeUnits()));
}

TEST(HashCalcTest, AFileThatFailsPartWayShowsError)
{
    const QString folder = MakeTempFolder();
    const QString bad = WriteFile(folder + "/bad", "whatever");
    const QString good = WriteFile(folder + "/good", "abc");
    // Picks the reader by path, so one row fails while its neighbours go through the real reader.
    // The return type is spelled out because the two branches return different pointer types.
    TReaderScope scope([bad](const QString& APath) -> std::unique_ptr<TByteReader> {
        if (APath == bad)
            return std::make_unique<TFailingReader>(5 << 20);
        return std::make_unique<TFileReader>(APath);
    });
    TfmHashCalc form;
    form.AddFile(bad);
    form.AddFile(good);
    // Never created, yet it gets a row of its own, which ends in Error like the file that broke
    // off.
    form.AddFile(folder + "/missing");
    ASSERT_TRUE(WaitFor([&] { return !Digest(form, 0).isEmpty() && !Digest(form, 1).isEmpty() && !Digest(form, 2).isEmpty(); }));
    EXPECT_EQ(Digest(form, 0), "Error");
    EXPECT_EQ(Digest(form, 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Digest(form, 2), "Error");
}

TEST(HashCalcTest, APipeOrADeviceShowsErrorAndTheNextFileIsHashed)
{
    const QString folder = MakeTempFolder();
    // A pipe without a writer would hold a plain open for ever, a link to
    // /dev/zero a plain read loop.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/zero"));
    const QString good = WriteFile(folder + "/good", "abc");
    TfmHashCalc form;
    form.AddFile(folder + "/pipe");
    form.AddFile(folder + "/zero");
    // Added last on purpose: its digest can appear only if neither entry before it held up the
    // queue.
    form.AddFile(good);
    ASSERT_TRUE(WaitFor([&] { return !Digest(form, 0).isEmpty() && !Digest(form, 1).isEmpty() && !Digest(form, 2).isEmpty(); }));
    EXPECT_EQ(Digest(form, 0), "Error");
    EXPECT_EQ(Digest(form, 1), "Error");
    EXPECT_EQ(Digest(form, 2), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashCalcTest, AddingAListedFileSelectsItsRow)
{
    const QString folder = MakeTempFolder();
    const QString a = WriteFile(folder + "/a", "1");
    const QString b = WriteFile(folder + "/b", "2");
    TfmHashCalc form;
    form.AddFile(a);
    form.AddFile(b);
    // The third call adds no row but moves the selection back to row 0.
    form.AddFile(a);
    EXPECT_EQ(form.sgFiles->rowCount(), 2);
    EXPECT_EQ(form.sgFiles->currentRow(), 0);
    // A name of blanks only is refused, although blanks around a real name are kept.
    EXPECT_FALSE(form.AddFile("   "));
    EXPECT_EQ(form.sgFiles->rowCount(), 2);
}

TEST(HashCalcTest, ClearStopsALongHashAndAddingAgainStartsOver)
{
    const QString folder = MakeTempFolder();
    const QString endless = WriteFile(folder + "/endless", "x");
    std::atomic<int> reads{0};
    TReaderScope scope([&](const QString&) { return std::make_unique<TEndlessReader>(reads); });
    TfmHashCalc form;
    form.AddFile(endless);
    // Waits for several reads, so that Clear meets a hash that is under way and not one still to
    // start.
    ASSERT_TRUE(WaitFor([&] { return reads > 3; }));
    form.bClearClick();
    EXPECT_FALSE(form.HasWorker());
    EXPECT_EQ(form.sgFiles->rowCount(), 0);
    const int afterClear = reads;
    // Time for about ten more reads at 2 ms each; the count must not move by even one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reads, afterClear);

    // The list was emptied, so the same path counts as new: it gets a row without a digest and a
    // new worker.
    form.AddFile(endless);
    EXPECT_TRUE(form.HasWorker());
    EXPECT_TRUE(Digest(form, 0).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return reads > afterClear + 2; }));
    // Closing has the same effect as Clear: the running hash ends and the rows go.
    form.close();
    EXPECT_EQ(form.sgFiles->rowCount(), 0);
    EXPECT_FALSE(form.HasWorker());
}

TEST(HashCalcTest, TheMenuShowsTheOneWindowEmptyAfterClose)
{
    TfmHashCalc* first = TfmHashCalc::ShowHashCalc();
    first->AddFile(WriteFile(MakeTempFolder() + "/f", "abc"));
    first->close();
    TfmHashCalc* second = TfmHashCalc::ShowHashCalc();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->sgFiles->rowCount(), 0);
    // Both pointers are the same form, so one delete frees it, and Instance must then forget it.
    delete second;
    EXPECT_EQ(TfmHashCalc::Instance(), nullptr);
}

TEST(HashCalcTest, BrowseAddsTheChosenFileAndCancelAddsNothing)
{
    const QString file = WriteFile(MakeTempFolder() + "/chosen.txt", "abc");
    TfmHashCalc form;
    SetFileDialogPicker([](const TFileDialogRequest&) { return std::optional<QString>(); });
    form.bBrowse->click();
    EXPECT_EQ(form.sgFiles->rowCount(), 0);
    EXPECT_FALSE(form.HasWorker());
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) {
        EXPECT_FALSE(ARequest.Save);
        return std::optional<QString>(file);
    });
    form.bBrowse->click();
    // Reset before the ASSERT below, which could leave the test with a picker still referring to
    // the local path.
    SetFileDialogPicker({});
    ASSERT_EQ(form.sgFiles->rowCount(), 1);
    EXPECT_EQ(form.sgFiles->item(0, TfmHashCalc::scFileName)->text(), "chosen.txt");
}
