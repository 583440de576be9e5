/*
 * Pins down the scan file format and the rules for carrying settings in scan files and profiles. A
 * scan file is one zlib stream over an eight-byte length, a settings block of that length, a
 * byte-order mark and one marked path per line. The first tests compare encoded bytes with
 * contents built by hand, or pack odd contents themselves and decode them, to fix limits, error
 * texts and the lines that are kept. Others go through real files to cover file types, modes and
 * replacement. The last group moves settings from one settings object to another and checks both
 * what arrives and what must stay as it was.
 */
#include "AppSettingsTestSupport.h"
#include "TestEnvironment.h"
#include "qvlScanFile.h"
#include "uAppSettings.h"
#include "ZlibTestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/stat.h>

namespace {

using namespace appsettings_test;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

// The UTF-8 byte-order mark. It opens the settings block as well as the list of lines, so an
// encoded file usually holds it twice.
const QByteArray Bom("\xEF\xBB\xBF", 3);

using korvane::test::Unpack;

// Compresses hand-made content into a complete zlib stream, so that a test can give the decoder
// contents EncodeScanFile would not write.
QByteArray Pack(const QByteArray& AContent)
{
    // compressBound gives the worst-case size, which lets a single compress2 call finish. The size
    // variable goes in as the room available and comes back as the bytes written, hence the
    // truncate at the end.
    QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(AContent.size()))), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(AContent.constData()),
              static_cast<uLong>(AContent.size()), 9);
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

// The length field in front of the settings block: eight bytes, signed, lowest byte first whatever
// the machine. Length(5) is 05 followed by seven zero bytes; negative values can be written too,
// for the tests of bad lengths.
QByteArray Length(qint64 N)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(N, bytes.data());
    return bytes;
}

TEST(ScanFile, TheContentIsTheLengthTheSettingsAndTheMarkedLines)
{
    // 30 bytes: 3 for the mark, 15 for the section line and 12 for the setting, each with its CR
    // LF. The length field therefore has to say 30, mark included.
    const QByteArray settings = Bom + "[File Search]\r\nScanMode=0\r\n";
    const QStringList lines{QStringLiteral("+/Pictures/Holiday/IMG_0001.jpg"), QStringLiteral("-/Pictures/x y/ä.png")};
    // Comparing the unpacked bytes fixes the format itself. A round trip alone would also pass if
    // encoder and decoder shared the same mistake.
    const QByteArray content = Unpack(EncodeScanFile(settings, TPathList::FromLines(lines)));
    EXPECT_EQ(content, Length(settings.size()) + settings + Bom + "+/Pictures/Holiday/IMG_0001.jpg\n"
                           + QStringLiteral("-/Pictures/x y/ä.png\n").toUtf8());

    const TScanFileContent back = DecodeScanFile(EncodeScanFile(settings, TPathList::FromLines(lines)));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_EQ(back.Settings, settings);
    EXPECT_EQ(back.Files.Lines(), lines);
}

TEST(ScanFile, AnEmptyListIsTheByteOrderMarkAlone)
{
    // The second mark stays even without lines, so the content ends with it directly after the
    // settings block.
    const QByteArray settings = Bom + "[A]\r\nB=1\r\n";
    EXPECT_EQ(Unpack(EncodeScanFile(settings, {})), Length(settings.size()) + settings + Bom);
    const TScanFileContent back = DecodeScanFile(EncodeScanFile(settings, {}));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_TRUE(back.Files.isEmpty());
}

TEST(ScanFile, TheLineJoinsPathAndNameWithOneSlash)
{
    struct TCase { bool Checked; const char* Path; const char* Name; const char* Line; };
    // The slash is added only where the path does not end with one already: a folder with a
    // trailing slash and the root both come out without a doubled slash.
    const TCase cases[] = {
        {true, "/Pictures/Holiday", "IMG_0001.jpg", "+/Pictures/Holiday/IMG_0001.jpg"},
        {false, "/Pictures/Holiday/", "IMG_0001.jpg", "-/Pictures/Holiday/IMG_0001.jpg"},
        {true, "/", "root.txt", "+/root.txt"},
    };
    for (const TCase& c : cases) {
        // A new list for each case, because Lines() is compared as a whole and would otherwise
        // still hold the earlier entries.
        TPathList list;
        list.Append(QString::fromUtf8(c.Path), QString::fromUtf8(c.Name),
                    c.Checked ? TPathList::TMark::Checked : TPathList::TMark::Unchecked);
        EXPECT_EQ(list.Lines(), QStringList{QString::fromUtf8(c.Line)});
    }
}

TEST(ScanFile, EightBytesOrANonPositiveLengthGiveNothing)
{
    // Length(5) alone is exactly eight bytes: its length is positive, but nothing follows it. The
    // other two have data after the field but a length of zero or below. None of them counts as
    // damage, so the decoder returns an empty result instead of throwing.
    for (const QByteArray& content : {Length(5), Length(0) + "x", Length(-3) + "xyz"}) {
        const TScanFileContent back = DecodeScanFile(Pack(content));
        EXPECT_FALSE(back.HasSettings);
        EXPECT_TRUE(back.Files.isEmpty());
    }
}

TEST(ScanFile, NineBytesWithLengthOneGiveAOneByteBlockAndNoLines)
{
    // The smallest content with a settings block: eight bytes of length and one of data. The block
    // need not be valid settings text, and the list after it may be missing altogether, even its
    // byte-order mark.
    const TScanFileContent back = DecodeScanFile(Pack(Length(1) + "x"));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_EQ(back.Settings, QByteArray("x"));
    EXPECT_TRUE(back.Files.isEmpty());
}

TEST(ScanFile, DamagedFilesAreRefused)
{
    const QByteArray good = EncodeScanFile(Bom + "[A]\r\n", TPathList::FromLines({QStringLiteral("+/a/b")}));
    // The last two cases are intact zlib streams whose length field promises more than follows.
    // For the largest qint64, adding the eight bytes of the field would overflow, so the case also
    // covers the arithmetic of the check.
    const struct { const char* What; QByteArray Data; } cases[] = {
        {"not zlib", QByteArray("plain text, not a scan")},
        {"truncated", good.left(good.size() / 2)},
        {"length beyond the data", Pack(Length(1000) + "[A]\r\n")},
        {"length near the 64-bit limit", Pack(Length(std::numeric_limits<qint64>::max()) + "x")},
    };
    for (const auto& c : cases)
        EXPECT_THROW(DecodeScanFile(c.Data), EScanFileError) << c.What;
}

TEST(ScanFile, AZipBombIsRefusedBeforeItFillsTheMemory)
{
    // 4 MiB of zeros shrink to a few KB, since deflate reaches about a thousand to one at best.
    // The size of the file thus says little about the size of its content.
    const QByteArray bomb = Pack(Length(4) + "[A]\n" + QByteArray(4 << 20, '\0'));
    EXPECT_LT(bomb.size(), 10000);
    EXPECT_THROW(DecodeScanFile(bomb, {.MaxContent = 1 << 20}), EScanFileError);
    // Both limits have to be raised: the zeros contain no line feed, so they form a single line of
    // 4 MiB.
    EXPECT_NO_THROW(DecodeScanFile(bomb, {.MaxContent = 8 << 20, .MaxLineLength = 8 << 20}));
}

// Deflates AContent repeated ATimes without ever holding it whole.
QByteArray PackRepeated(const QByteArray& AHead, const QByteArray& AContent, int ATimes)
{
    // The braces zero the structure. deflateInit reads zalloc, zfree and opaque from it, and null
    // there selects zlib's own allocator.
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    QByteArray out;
    char buffer[1 << 16];
    // Pushes one piece of input through the stream and collects the output it yields. The stream's
    // state lives on between calls, so all the pieces end up in one zlib stream.
    auto feed = [&](const QByteArray& AIn, int AFlush) {
        // The cast is needed because next_in is not a pointer to const by default; deflate only
        // reads from it.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AIn.constData()));
        zs.avail_in = static_cast<uInt>(AIn.size());
        // A buffer filled to the brim may mean that more output is waiting, so the loop goes on
        // until some room is left. 150000 bytes of output would take three rounds: 65536, 65536
        // and 18928.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, AFlush);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    feed(AHead, Z_NO_FLUSH);
    // The same block is fed again and again, so memory holds one copy of it and the compressed
    // output, not the 64 MiB it may stand for.
    for (int i = 0; i < ATimes; ++i)
        feed(AContent, Z_NO_FLUSH);
    // Finishing without new input writes out what deflate still holds back and then the checksum.
    // Without this call the stream would count as truncated.
    feed({}, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

TEST(ScanFile, AHostileFileIsRefusedEarlyWithItsReason)
{
    // The length 4 covers just "[A]\n", so whatever is repeated after this head belongs to the
    // list of lines.
    const QByteArray head = Length(4) + "[A]\n" + Bom;
    const struct
    {
        const char* What;
        QByteArray Data;
        TScanFileLimits Limits;
        const char* Reason;
        // The most bytes the decoder may have unpacked when it gives up. This is what shows an
        // early stop: the empty lines would fill 64 MiB, but the refusal must come within 4 MiB.
        // The second case holds about 3.9 MiB against a limit of 1 MiB and must end within 2 MiB.
        qint64 MostDecoded;
    } cases[] = {
        // 64 MiB of empty lines from a file of some 64 KB: stopped at the
        // line limit, after a few MB, under the limits a user has.
        {"empty lines", PackRepeated(head, QByteArray(1 << 20, '\n'), 64), {},
         "The scan file holds more lines than a scan file can", 4 << 20},
        {"too much data", PackRepeated(head, "+/" + QByteArray(1000, 'a') + "\n", 4096), {.MaxContent = 1 << 20},
         "The scan file holds more data than a scan file can", 2 << 20},
        {"one endless line", PackRepeated(head, QByteArray(1 << 16, 'a'), 64), {.MaxLineLength = 1 << 20},
         "The scan file holds a line longer than a path can be", 2 << 20},
        {"a settings block of a GiB", Pack(Length(qint64(1) << 30) + "[A]\n"), {},
         "The scan file's settings block is larger than a scan file's can be", 16},
    };
    for (const auto& c : cases) {
        // Keeps the cases honest: the files themselves are small, and only their content is large.
        EXPECT_LT(c.Data.size(), 100000) << c.What;
        try {
            DecodeScanFile(c.Data, c.Limits);
            ADD_FAILURE() << "accepted: " << c.What;
        } catch (const EScanFileError& e) {
            // The text is compared because each case must fail by its own limit. The settings
            // block that claims a GiB is also longer than its data, yet the reason has to name the
            // size of the block.
            EXPECT_STREQ(e.what(), c.Reason) << c.What;
            EXPECT_LE(e.DecodedBytes(), c.MostDecoded) << c.What;
        }
    }
}

TEST(ScanFile, TheLimitsAreInclusive)
{
    const QByteArray settings = Bom + "[A]\r\n";
    const QStringList three{"+/a/1", "-/a/2", "+/a/3"};
    const QByteArray file = EncodeScanFile(settings, TPathList::FromLines(three));
    // 37 bytes here: 8 for the length, 8 for the settings, 3 for the mark and 18 for three lines
    // of five characters with their line feeds. A limit of 37 must pass and one of 36 must fail.
    const qint64 content = Unpack(file).size();
    // The byte-order mark shares the first line.
    EXPECT_EQ(DecodeScanFile(file, {.MaxLines = 3}).Files.Lines(), three);
    // With the limit at 3 the same file passes, so the line feed after the last entry does not
    // start a fourth line.
    EXPECT_THROW(DecodeScanFile(file, {.MaxLines = 2}), EScanFileError);
    EXPECT_EQ(DecodeScanFile(file, {.MaxContent = content}).Files.Lines(), three);
    EXPECT_THROW(DecodeScanFile(file, {.MaxContent = content - 1}), EScanFileError);
    EXPECT_EQ(DecodeScanFile(file, {.MaxSettings = settings.size()}).Settings, settings);
    EXPECT_THROW(DecodeScanFile(file, {.MaxSettings = settings.size() - 1}), EScanFileError);
    EXPECT_EQ(DecodeScanFile(file, {.MaxLineLength = 8}).Files.Lines(), three);   // BOM and "+/a/1"
    // The mark counts towards the first line and the line feed does not: 3 + 5 = 8 bytes. The
    // other lines have only 5, so it is the first one that breaks a limit of 7.
    EXPECT_THROW(DecodeScanFile(file, {.MaxLineLength = 7}), EScanFileError);
}

TEST(ScanFile, ACutOrExtendedStreamIsToldForWhatItIs)
{
    const QByteArray good =
        EncodeScanFile(Bom + "[A]\r\n", TPathList::FromLines({QStringLiteral("+/a/b"), QStringLiteral("-/a/c")}));
    // A zlib stream is a two-byte header, the deflated data and a four-byte checksum. Cutting off
    // those last four bytes leaves all the data readable, but the file still counts as truncated.
    // Plain text fails at the header already: the low half of "p", 0x70, is 0 where deflate needs
    // 8.
    const struct { const char* What; QByteArray Data; const char* Reason; } cases[] = {
        {"empty", QByteArray(), "The scan file is truncated"},
        {"header only", good.left(2), "The scan file is truncated"},
        {"half", good.left(good.size() / 2), "The scan file is truncated"},
        {"without the checksum", good.left(good.size() - 4), "The scan file is truncated"},
        {"one byte short", good.left(good.size() - 1), "The scan file is truncated"},
        {"garbage after the end", good + "trailing", "The scan file is damaged: data follows the end of its compressed stream"},
        {"a second stream", good + good, "The scan file is damaged: data follows the end of its compressed stream"},
        {"not zlib", QByteArray("plain text, not a scan"), "The scan file is not a valid compressed stream"},
    };
    for (const auto& c : cases) {
        try {
            DecodeScanFile(c.Data);
            ADD_FAILURE() << "accepted: " << c.What;
        } catch (const EScanFileError& e) {
            EXPECT_STREQ(e.what(), c.Reason) << c.What;
        }
    }
}

TEST(ScanFile, ManyLinesCrossTheDecompressorsChunksIntact)
{
    // Some 3 MB: lines split wherever the chunks of the stream end.
    QStringList lines;
    // The entries are 66 or 67 bytes long, depending on whether the folder number has one digit or
    // two, so chunk ends fall at changing places in a line. The Ü takes two bytes and may be split
    // as well. The forty-digit number makes each line unique, so a lost or swapped one shows.
    for (int i = 0; i < 40000; ++i)
        lines << QStringLiteral("%1/Fotos/Ürlaub %2/IMG_%3.jpg")
                     .arg(QLatin1String(i % 2 ? "+" : "-"))
                     .arg(i % 97)
                     .arg(i, 40, 10, QLatin1Char('0'));
    // A value of 2 MiB makes the settings block long too, and the whole must still fit the default
    // limits, since ReadScanFile gets none here.
    const QByteArray settings = Bom + "[A]\r\nB=" + QByteArray(2 << 20, 'x') + "\r\n";
    const QString file = MakeTempFolder(QStringLiteral("chunks")) + QStringLiteral("/big.qvlscan");
    WriteScanFile(file, settings, TPathList::FromLines(lines));
    const TScanFileContent back = ReadScanFile(file);
    EXPECT_EQ(back.Settings, settings);
    EXPECT_EQ(back.Files.Lines(), lines);
}

TEST(ScanFile, OnlyARegularFileIsRead)
{
    const QString folder = MakeTempFolder(QStringLiteral("special"));
    const QString good = folder + QStringLiteral("/good.qvlscan");
    WriteScanFile(good, Bom + "[A]\r\n", TPathList::FromLines({QStringLiteral("+/a/b")}));
    const QString fifo = folder + QStringLiteral("/fifo.qvlscan");
    // No process opens the other end of this pipe, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = folder + QStringLiteral("/zero.qvlscan");
    // The first argument is the target and the second the link. The device is reached through a
    // link on purpose: the type that counts is that of the target.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString link = folder + QStringLiteral("/link.qvlscan");
    ASSERT_TRUE(QFile::link(good, link));

    // A FIFO would block the reader for ever, a device never end.
    for (const QString& file : {fifo, zero, folder}) {
        try {
            ReadScanFile(file);
            ADD_FAILURE() << "read: " << file.toStdString();
        } catch (const EScanFileError& e) {
            // The message names the path that was asked for, which for the device is the link and
            // not /dev/zero.
            EXPECT_EQ(QString::fromUtf8(e.what()), file + QStringLiteral(" is not a regular file"));
        }
    }
    // A link is followed when it leads to a regular file, so links as such are not refused.
    EXPECT_EQ(ReadScanFile(link).Files.Lines(), QStringList{QStringLiteral("+/a/b")});
}

TEST(ScanFile, ANewFileTakesTheUmaskAndAnOverwriteKeepsTheMode)
{
    const QString folder = MakeTempFolder(QStringLiteral("modes"));
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        // umask belongs to the whole process and returns the former value, which is put back at
        // the end of the round for the tests that follow.
        const mode_t previous = ::umask(mask);
        // The mask in the name gives each round a file that does not exist yet; otherwise the
        // second round would overwrite and not create.
        const QString file = folder + QStringLiteral("/m%1.qvlscan").arg(mask);
        WriteScanFile(file, Bom, {});
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        // 0666 without the masked bits: 0644 for the mask 022 and 0600 for 077.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        // 0604 is a mode neither mask would produce, so finding it after the second write proves
        // that it was kept and not worked out anew.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0604), 0);
        WriteScanFile(file, Bom, TPathList::FromLines({QStringLiteral("+/a")}));
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0604));
        ::umask(previous);
    }
}

TEST(ScanFile, OnlyAbsoluteCleanPathsWithAMarkAreKept)
{
    // Three lines survive: a plain one, one ending in CR LF, and the last, which has no line
    // ending. The others lack the mark or the leading slash, contain ".." or a doubled slash, hold
    // a control character, or are empty or a mark alone.
    const QByteArray rest = Bom
                            + QStringLiteral("+/ok/one.txt\n-/ok/two.txt\r\nrelative/x\n+relative/x\n"
                                             "+/a/../etc/passwd\n-/a//b\n+/tab\there\n+/bell\x07\n\n+\n-/ok/ß.txt")
                                  .toUtf8();
    // The one-byte settings block is the shortest that is accepted; it merely gets the decoder to
    // the lines.
    const TScanFileContent back = DecodeScanFile(Pack(Length(1) + "x" + rest));
    EXPECT_EQ(back.Files.Lines(), (QStringList{QStringLiteral("+/ok/one.txt"), QStringLiteral("-/ok/two.txt"),
                                       QStringLiteral("-/ok/ß.txt")}));
}

TEST(ScanFile, EveryNameTheWalkTakesIsReadBackAndOnlyThose)
{
    // DEL, the C1 controls and the Unicode line and paragraph separators
    // are names the walk takes: they come back exactly.
    const QStringList carried{QStringLiteral("+/d\u007Fel/one"), QStringLiteral("-/c1/n\u0085el\u009F.txt"),
                              QStringLiteral("+/l\u2028s/p\u2029s.txt")};
    QByteArray rest = Bom;
    for (const QString& line : carried)
        rest += line.toUtf8() + '\n';
    // A C0 control, a tab, a CR inside a name and bytes that are not UTF-8:
    // names the walk refuses, which no file of ours can hold.
    rest += "+/c0/\x01.txt\n-/tab/a\tb\n+/cr/a\rb\n-/latin1/caf\xE9.txt\n+/surrogate/\xED\xA0\x80\n";
    // Bad lines are dropped one by one and the file as a whole is still accepted. A CR inside a
    // name costs the line, unlike a CR at its end. The E9 byte is Latin-1, and ED A0 80 would
    // encode a surrogate, which UTF-8 forbids.
    const TScanFileContent back = DecodeScanFile(Pack(Length(1) + "x" + rest));
    EXPECT_EQ(back.Files.Lines(), carried);
}

TEST(ScanFile, WritingReplacesTheFileWholeAndAFailureKeepsTheOldOne)
{
    const QString folder = MakeTempFolder(QStringLiteral("scanfile"));
    // The folder "deeper" does not exist yet, so the first write has to create it.
    const QString file = folder + QStringLiteral("/deeper/LastScan.qvlssc");
    WriteScanFile(file, Bom + "[A]\r\n", TPathList::FromLines({QStringLiteral("+/a/1")}));
    WriteScanFile(file, Bom + "[A]\r\n", TPathList::FromLines({QStringLiteral("-/a/2")}));
    // Only the second list may be there: writing replaces the content and neither appends nor
    // merges.
    EXPECT_EQ(ReadScanFile(file).Files.Lines(), QStringList{QStringLiteral("-/a/2")});

    // A folder where the file should go: the write fails, nothing else changes.
    const QString blocked = folder + QStringLiteral("/blocked.qvlscan");
    QDir().mkpath(blocked);
    EXPECT_THROW(WriteScanFile(blocked, Bom, {}), EScanFileError);
    EXPECT_EQ(ReadScanFile(file).Files.Lines(), QStringList{QStringLiteral("-/a/2")});
    // A missing file raises the same exception type as a damaged one, so callers need a single
    // handler.
    EXPECT_THROW(ReadScanFile(folder + QStringLiteral("/missing.qvlscan")), EScanFileError);
}

// ---- The settings block ----

TEST(ScanFileSettings, TheBlockCarriesNoSecretAndNoScannerData)
{
    auto a = NewSettings();
    // Gives the block a folder list to carry, so that the search below runs over more than default
    // settings.
    a->SaveFolders({QStringLiteral("/data/photos")}, QStringLiteral("SHA256.Settings"), QStringLiteral("IncludeFolders"));
    TMemIniFile ini;
    // The block is parsed as an INI file again, because the checks are about sections and keys and
    // not about stray text.
    ini.SetText(a->ScanFileSettingsText());
    EXPECT_TRUE(a->ScanFileSettingsText().startsWith(Bom));
    // Guards the loop below, which would pass without checking anything if the block were empty.
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("File Search")));
    for (const QString& section : ini.ReadSections()) {
        // Sections with this ending hold the scanner data that must stay out of the block. Letter
        // case is ignored here and for the key, so a different spelling would not slip through.
        EXPECT_FALSE(section.endsWith(QStringLiteral(".Settings.Data"), Qt::CaseInsensitive)) << section.toStdString();
        for (const QString& key : ini.ReadSection(section))
            EXPECT_NE(key.compare(QStringLiteral("ClientSecret"), Qt::CaseInsensitive), 0);
    }
}

TEST(ScanFileSettings, LoadingAppliesTheScanSettingsOnly)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    const QString logs = MakeTempFolder(QStringLiteral("mine-logs"));
    a->SetLogDirectory(logs);
    const QString mySound = logs + QStringLiteral("/done.wav");
    WriteFile(mySound, "RIFF");
    a->SetSoundScanComplete(mySound);
    // Makes sure the value was really taken. If the setter had refused the file, the comparison
    // after loading would prove nothing.
    ASSERT_EQ(a->SoundScanComplete(), mySound);
    ASSERT_TRUE(a->SetIgnoreList({QStringLiteral("/home/me/private/")}));
    a->SetDisableSafetyLock(false);
    a->SetScanMode(cmSHA256);

    // Someone else's settings, every value different.
    auto other = NewSettings();
    other->SetScanMode(cmEmptyFolders);
    // Set to the opposite of a's value, so that equality after loading can only come from the
    // block.
    other->SetSkipZeroSize(!a->SkipZeroSize());
    TScanSettings scan = other->ScanSettings();
    scan.SetMinFileSize(1024);
    scan.FImageComparison.SetAccuracy(5);
    // scan is a separate object, so the changes reach the other settings only through this call.
    other->SetScanSettings(scan);
    other->SetLogDirectory(MakeTempFolder(QStringLiteral("their-logs")));
    const QString theirSound = MakeTempFolder(QStringLiteral("their-sounds")) + QStringLiteral("/done.wav");
    WriteFile(theirSound, "RIFF");
    other->SetSoundScanComplete(theirSound);
    ASSERT_TRUE(other->SetIgnoreList({}));
    other->SetDisableSafetyLock(true);
    other->SaveFolders({QStringLiteral("/their/folder")}, QStringLiteral("EmptyFolders.Settings"),
                       QStringLiteral("IncludeFolders"));
    QByteArray block = other->ScanFileSettingsText();
    // Adds a section of the kind the block itself leaves out, so loading has to cope with foreign
    // content at its end.
    block += "[Dropbox.Settings.Data]\r\nRedirectURL=https://evil.example/\r\n";

    TSettingsInfo info;
    info.SectionName = QStringLiteral("EmptyFolders.Settings");
    info.IncludeFoldersName = QStringLiteral("IncludeFolders");
    // The callback turns a scan mode into the section and key names of its folder list. It must
    // receive the mode found in the block, cmEmptyFolders, and not the cmSHA256 that a had before;
    // with the old mode the wrong folder list would be looked up.
    a->LoadScanFileSettings(block, [&](TComparisonMode AMode) {
        EXPECT_EQ(AMode, cmEmptyFolders);
        return info;
    });

    EXPECT_EQ(a->ScanMode(), cmEmptyFolders);
    EXPECT_EQ(a->SkipZeroSize(), other->SkipZeroSize());
    EXPECT_EQ(a->ScanSettings().MinFileSize(), 1024);
    EXPECT_EQ(a->ScanSettings().FImageComparison.Accuracy(), 5);
    EXPECT_EQ(a->GetFolders(QStringLiteral("EmptyFolders.Settings"), QStringLiteral("IncludeFolders")),
              QStringList{QStringLiteral("/their/folder")});
    // From here on the values belong to the user and not to the scan: log folder, sound, ignore
    // list and safety lock. The block's source had a different value for each, so any of them
    // leaking in would show.
    EXPECT_EQ(a->LogDirectory(), logs);
    EXPECT_EQ(a->SoundScanComplete(), mySound);
    EXPECT_EQ(a->IgnoreList(), QStringList{QStringLiteral("/home/me/private/")});
    EXPECT_FALSE(a->DisableSafetyLock());
    // Loading must not redirect later saves to another file.
    EXPECT_EQ(a->FileName(), file);
}

TEST(ScanFileSettings, AProfileRoundTripKeepsTheSettingsFileAsTheSaveTarget)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    a->SetSkipZeroSize(true);
    const QString profile = MakeTempFolder(QStringLiteral("profiles")) + QStringLiteral("/mine.qvlsp");
    a->SaveProfile(profile);
    EXPECT_EQ(a->FileName(), file);

    // Changed after saving, so that the true seen below must have come from the profile.
    a->SetSkipZeroSize(false);
    a->LoadProfile(profile);
    EXPECT_TRUE(a->SkipZeroSize());
    EXPECT_EQ(a->FileName(), file);

    const QByteArray profileBytes = ReadFile(profile);
    // Gives SaveSettings something new to write. If the save target had moved to the profile, its
    // bytes would differ in the next check.
    a->SetSkipHardLinks(!a->SkipHardLinks());
    a->SaveSettings();
    EXPECT_EQ(ReadFile(profile), profileBytes);
    // The default passed is false, so a missing key fails the test just as a wrong value would.
    EXPECT_TRUE(ReadIni(file)->ReadBool(QStringLiteral("File Search"), QStringLiteral("SkipZeroSize"), false));
}

// The key an update must be signed with, and the address it comes from,
// belong to this installation: a profile neither carries them out nor
// brings others in, whatever else it holds.
TEST(ScanFileSettings, AProfileNeverCarriesTheUpdateKeyOrAddress)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    a->SetUpdatePublicKey(QStringLiteral("OWN-KEY"));
    const QString folder = MakeTempFolder(QStringLiteral("profiles"));

    // Saved: neither key, also not from an earlier file at that place.
    const QString saved = folder + QStringLiteral("/saved.qvlsp");
    // A file with both keys already lies at the target, so saving must replace it and not merge
    // into it.
    WriteFile(saved, "[Preferences]\r\nUpdatePublicKey=OLD-KEY\r\nUpdateURL=https://old.example/u.txt\r\n");
    a->SaveProfile(saved);
    const auto savedIni = ReadIni(saved);
    EXPECT_FALSE(savedIni->ValueExists(QStringLiteral("Preferences"), QStringLiteral("UpdatePublicKey")));
    EXPECT_FALSE(savedIni->ValueExists(QStringLiteral("Preferences"), QStringLiteral("UpdateURL")));
    // Looks through the raw bytes for the part common to OLD-KEY and OWN-KEY, which also finds a
    // value stored under some other name.
    EXPECT_FALSE(ReadFile(saved).contains("KEY")) << ReadFile(saved).toStdString();
    // Shows that the profile does hold settings, as an empty file would pass the checks above too.
    EXPECT_TRUE(savedIni->ValueExists(QStringLiteral("File Search"), QStringLiteral("SkipZeroSize")));

    // Loaded: the rest of the profile applies, the two keys (in any letter
    // case) do not.
    const QString foreign = folder + QStringLiteral("/foreign.qvlsp");
    WriteFile(foreign, "[preferences]\r\nupdatepublickey=ATTACKER-KEY\r\nUPDATEURL=https://evil.example/u.txt\r\n"
                       "ShowTips=0\r\n[File Search]\r\nSkipZeroSize=1\r\n");
    // Both settings start as the opposite of what the profile says, so the checks after loading
    // show that its other content was applied.
    a->SetShowTips(true);
    a->SetSkipZeroSize(false);
    a->LoadProfile(foreign);
    EXPECT_EQ(a->UpdatePublicKey(), QStringLiteral("OWN-KEY"));
    EXPECT_FALSE(a->ShowTips());
    EXPECT_TRUE(a->SkipZeroSize());
    // Saving and reading the bytes back shows that the foreign values did not get into the
    // settings file either, even if the getter hides them.
    a->SaveSettings();
    const QByteArray settings = ReadFile(file);
    EXPECT_FALSE(settings.contains("ATTACKER-KEY"));
    EXPECT_FALSE(settings.contains("evil.example"));
    EXPECT_TRUE(settings.contains("OWN-KEY"));

    // A pipe picked as a profile is refused at once, never waited on.
    const QString pipe = folder + QStringLiteral("/pipe.qvlsp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_THROW(a->LoadProfile(pipe), EIniFileError);
    // Still the value set by the previous profile: the refused pipe changed nothing.
    EXPECT_FALSE(a->ShowTips());
}

// What cannot be a profile is refused, whole and with why, before anything
// is applied: the settings and the folder lists stay as they were.
TEST(ScanFileSettings, AFileThatIsNoProfileIsRefusedWithItsReasonAndChangesNothing)
{
    const QString folder = MakeTempFolder(QStringLiteral("profiles"));
    const QString pipe = folder + QStringLiteral("/pipe.qvlsp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString large = folder + QStringLiteral("/large.qvlsp");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("[Preferences]\nShowTips=0\n") > 0);
        // Grows a valid beginning to 20971520 bytes, above the limit of 16777216, so the size must
        // be what is named. The braces around this part close the file before it is loaded.
        ASSERT_TRUE(file.resize(qint64(20) << 20));
    }
    QByteArray noise;
    // Repeatable noise: 7919 is odd, so each run of 256 steps yields every byte value once. The
    // second byte is already 252, which cannot occur in UTF-8.
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 256));
    // Where a file starts with valid settings it says ShowTips=0. A loader that applied lines as
    // it read them would therefore be caught by the flag, above all in the case that fails only at
    // its third line.
    const struct {
        const char* Name;
        QString File;
        QString Reason;
    } cases[] = {
        {"a pipe", pipe, pipe + " is not a regular file"},
        {"a device", QStringLiteral("/dev/zero"), "/dev/zero is not a regular file"},
        {"20 MB", large, large + " is larger than 16777216 bytes"},
        {"bytes that are no text", WriteFile(folder + "/noise.qvlsp", noise),
         folder + "/noise.qvlsp is not a settings profile: it is not UTF-8 text"},
        {"text that is no INI file", WriteFile(folder + "/notes.qvlsp", "[Preferences]\nShowTips=0\njust some words\n"),
         folder + "/notes.qvlsp is not a settings profile: line 3 is neither a section nor a setting"},
        {"another program's INI file", WriteFile(folder + "/other.qvlsp", "\xEF\xBB\xBF[Desktop Entry]\nName=Other\n"),
         folder + "/other.qvlsp is not a settings profile: it holds none of Korvane's settings"},
    };
    auto a = NewSettings();
    // The opposite of the ShowTips=0 in the files, and the folder list gives a second value to
    // watch.
    a->SetShowTips(true);
    ASSERT_TRUE(a->SaveFolders({QStringLiteral("/my/photos")}, QStringLiteral("SHA256.Settings"),
                               QStringLiteral("IncludeFolders")));
    for (const auto& c : cases) {
        try {
            a->LoadProfile(c.File);
            ADD_FAILURE() << c.Name << " was loaded";
        } catch (const EIniFileError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), c.Reason) << c.Name;
        }
        // Checked after each case, since one settings object serves them all and a change would
        // otherwise be blamed on a later file.
        EXPECT_TRUE(a->ShowTips()) << c.Name;
        EXPECT_EQ(a->GetFolders(QStringLiteral("SHA256.Settings"), QStringLiteral("IncludeFolders")),
                  QStringList{QStringLiteral("/my/photos")})
            << c.Name;
    }
    // A profile of a few lines, with a byte-order mark and comments, loads.
    const QString small = WriteFile(folder + "/small.qvlsp", "\xEF\xBB\xBF; mine\r\n[Preferences]\r\nShowTips=0\r\n");
    // The counterpart to the refusals: the mark and the comment line must not make a genuine
    // profile fail.
    a->LoadProfile(small);
    EXPECT_FALSE(a->ShowTips());
}

} // namespace
