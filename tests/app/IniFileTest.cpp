/*
 * Exercises TMemIniFile, which parses ini text into memory, answers typed reads by section and
 * key, and puts the whole text back with UpdateFile. Tests build the object from a file path, a
 * stream or nothing, change it, then check either the values read back or the exact bytes stored.
 * Writes touch the memory copy, so a test that inspects the disk has to call UpdateFile first. The
 * later tests cover the save itself: simulated failures, permissions, symbolic links and streams.
 */
#include "Common.IniFile.h"

#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// The byte order mark that a save puts in front of the text, so every comparison with a whole
// saved file has to include it.
const QByteArray Bom("\xEF\xBB\xBF");

QByteArray WithBom(const char* Text)
{
    return Bom + QByteArray(Text);
}

// Owner, group and other bits (not Qt's "current user" copy of the owner bits).
QFileDevice::Permissions ModeOf(const QString& Path)
{
    // In Qt's layout the owner bits are 0x7000, the user bits 0x0700, group 0x0070 and other
    // 0x0007. The mask drops the user bits: a private file reported as 0x6600 becomes 0x6000,
    // which equals ReadOwner | WriteOwner.
    return QFile::permissions(Path) & QFileDevice::Permissions(0x7077);
}

QString NewFile(const QByteArray& Content)
{
    return WriteFile(MakeTempFolder(QStringLiteral("ini")) + QStringLiteral("/test.ini"), Content);
}

} // namespace

// Writes one value of each type, saves, and reads everything through a second object, so the
// values must have survived as text in the file and not merely in memory.
TEST(IniFile, EveryTypeRoundTripsThroughTheFile)
{
    const QString file = MakeTempFolder(QStringLiteral("ini")) + QStringLiteral("/new.ini");
    // In Central European time zones this local time occurs twice, because clocks go back from
    // 3:00 to 2:00 that night. The milliseconds are set as well, so a text cut to whole seconds
    // would fail the comparison.
    const QDateTime stamp(QDate(2023, 10, 29), QTime(2, 30, 15, 250));
    {
        TMemIniFile ini(file);
        ini.WriteString("S", "Text", QStringLiteral("Ünïcödé; a=b [c]"));
        ini.WriteString("S", "Empty", QString());
        // The lowest 32-bit int. It is written as a subtraction because 2147483648 does not fit an
        // int, so negating that literal would give a wider type.
        ini.WriteInteger("N", "Int", -2147483647 - 1);
        // Above 2147483647, so a value squeezed through a 32-bit int would come back changed.
        ini.WriteInt64("N", "Int64", 3000000000LL);
        ini.WriteBool("N", "Yes", true);
        ini.WriteBool("N", "No", false);
        ini.WriteFloat("N", "Float", 1234.5678);
        ini.WriteDate("D", "Date", QDate(2024, 2, 29));
        ini.WriteTime("D", "Time", QTime(23, 59, 58, 7));
        ini.WriteDateTime("D", "Stamp", stamp);
        // These bytes begin like a byte order mark and end with a line feed; stored raw, the line
        // feed would break the entry in two. Hex digits keep them on one line.
        ini.WriteBinary("B", "Bytes", QByteArray("\xEF\xBB\xBF/Users/a\n"));
        ini.UpdateFile();
    }
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("S", "Text", "x"), QStringLiteral("Ünïcödé; a=b [c]"));
    EXPECT_EQ(ini.ReadString("S", "Empty", "x"), QString());   // present but empty is not missing
    EXPECT_EQ(ini.ReadInteger("N", "Int", 0), -2147483647 - 1);
    EXPECT_EQ(ini.ReadInt64("N", "Int64", 0), 3000000000LL);
    EXPECT_TRUE(ini.ReadBool("N", "Yes", false));
    EXPECT_FALSE(ini.ReadBool("N", "No", true));
    // The comparison is exact, so the written text must carry enough digits to give back the same
    // double.
    EXPECT_EQ(ini.ReadFloat("N", "Float", 0), 1234.5678);
    EXPECT_EQ(ini.ReadDate("D", "Date", {}), QDate(2024, 2, 29));
    EXPECT_EQ(ini.ReadTime("D", "Time", {}), QTime(23, 59, 58, 7));
    EXPECT_EQ(ini.ReadDateTime("D", "Stamp", {}), stamp);
    EXPECT_EQ(ini.ReadBinary("B", "Bytes"), QByteArray("\xEF\xBB\xBF/Users/a\n"));
    // Two upper-case hex digits stand for each byte: the 12 bytes give 24 digits, with "/" as 2F
    // and the final line feed as 0A.
    EXPECT_TRUE(ini.ToText().contains(QStringLiteral("Bytes=EFBBBF2F55736572732F610A\n")));
}

// Reads the typed writes back as plain strings to pin the stored form, which must not depend on
// the user's locale: a decimal point, ISO dates, and times with milliseconds even when these are
// zero.
TEST(IniFile, WritesInvariantTextsForNumbersAndDates)
{
    TMemIniFile ini;
    ini.WriteFloat("S", "F", 0.1);
    ini.WriteFloat("S", "G", -2.5e-7);
    ini.WriteDate("S", "D", QDate(2024, 1, 2));
    ini.WriteTime("S", "T", QTime(7, 8, 9));
    ini.WriteDate("S", "Null", QDate());
    EXPECT_EQ(ini.ReadString("S", "F", ""), "0.1");
    EXPECT_EQ(ini.ReadString("S", "G", ""), "-2.5e-07");
    EXPECT_EQ(ini.ReadString("S", "D", ""), "2024-01-02");
    EXPECT_EQ(ini.ReadString("S", "T", ""), "07:08:09.000");
    // A null date is stored as an empty value, not left out; if the key were missing, the default
    // "x" would come back.
    EXPECT_EQ(ini.ReadString("S", "Null", "x"), "");

    // A date-time carries its UTC offset, so it reads back as the same instant.
    const QDateTime utc(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);
    ini.WriteDateTime("S", "DT", utc);
    const QString text = ini.ReadString("S", "DT", "");
    // Only the start is compared, because the offset that follows the milliseconds depends on the
    // time zone of the machine running the test.
    EXPECT_TRUE(text.startsWith(utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))) << text.toStdString();
    // QDateTime compares instants, so the local time read back equals the UTC value it came from.
    EXPECT_EQ(ini.ReadDateTime("S", "DT", {}), utc);
}

// A date typed or stored in the system locale's short form must be understood besides the ISO form
// that the class writes.
TEST(IniFile, ReadsTheUsersShortDateFormat)
{
    // Day 23 cannot be taken for a month, so a mix-up of day and month cannot pass. Where the
    // short format has a two-digit year, "21" must still come back as 2021.
    const QDate date(2021, 11, 23);
    const QString shortText = QLocale::system().toString(date, QLocale::ShortFormat);
    TMemIniFile ini;
    ini.WriteString("S", "D", shortText);
    EXPECT_EQ(ini.ReadDate("S", "D", {}), date) << shortText.toStdString();
    // A text with a date alone is a valid date-time too and stands for the first moment of that
    // day, which is not midnight in zones that change their clocks then.
    EXPECT_EQ(ini.ReadDateTime("S", "D", {}), date.startOfDay());
}

TEST(IniFile, WrittenWithBomAndReadWithOrWithout)
{
    const char* text = "[Main]\nKey=Wert äö\n";
    for (const QByteArray& content : {QByteArray(text), WithBom(text)}) {
        const TMemIniFile ini(NewFile(content));
        EXPECT_EQ(ini.ReadString("Main", "Key", ""), QStringLiteral("Wert äö"));
    }
    // Loaded without a mark, saved with one: the save does not copy the form of the input. It also
    // closes the section with an empty line, hence the second line feed in the expected bytes.
    TMemIniFile ini(NewFile(QByteArray(text)));
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(ini.FileName()), WithBom("[Main]\nKey=Wert äö\n\n"));
}

// The section and key with umlauts show that case folding must work on Unicode letters, not just
// on A to Z. The input uses CRLF line ends, which must not end up in names or values.
TEST(IniFile, SectionsAndKeysAreComparedWithoutCase)
{
    TMemIniFile ini(NewFile(WithBom("[File Search]\r\nScanMode=3\r\n[ÄRGER]\r\nÖl=1\r\n")));
    EXPECT_EQ(ini.ReadInteger("file search", "SCANMODE", 0), 3);
    EXPECT_EQ(ini.ReadInteger("ärger", "öL", 0), 1);
    EXPECT_TRUE(ini.SectionExists("FILE SEARCH"));
    EXPECT_TRUE(ini.ValueExists("File search", "scanmode"));

    // Writing through another spelling updates the line in place and keeps
    // the file's spelling.
    ini.WriteInteger("FILE SEARCH", "scanmode", 4);
    EXPECT_EQ(ini.ReadSectionValues("File Search"), QStringList{"ScanMode=4"});
    EXPECT_EQ(ini.ReadSections(), (QStringList{"File Search", "ÄRGER"}));
}

// Pins the exact layout of a save after one changed key, one new key and one new section, with
// comments, unparsable lines and unknown keys still in their places.
TEST(IniFile, OrderCommentsAndUnknownLinesAreKept)
{
    const QByteArray original = WithBom("; written by hand\n"
                                        "[Zeta]\n"
                                        "b=2\n"
                                        "; keep me\n"
                                        "not a key line\n"
                                        "a=1\n"
                                        "\n"
                                        "[Alpha]\n"
                                        "Future=something newer\n"
                                        "  x  =  spaced  \n");
    TMemIniFile ini(NewFile(original));
    // Keys are listed in file order, not sorted, and neither the comment nor the line without "="
    // counts as a key.
    EXPECT_EQ(ini.ReadSection("Zeta"), (QStringList{"b", "a"}));
    EXPECT_EQ(ini.ReadString("Alpha", "x", ""), "spaced");
    // An existing key changes on its own line, a new key goes to the end of its section, and a new
    // section goes after the last one.
    ini.WriteString("Zeta", "a", "10");
    ini.WriteString("Zeta", "c", "3");
    ini.WriteString("New", "k", "v");
    ini.UpdateFile();
    // Layout is normalised even where nothing was written: the lines before the first section and
    // each section end with one empty line, and "  x  =  spaced  " loses its blanks and becomes
    // "x=spaced".
    EXPECT_EQ(QString::fromUtf8(ReadFile(ini.FileName())), QString::fromUtf8(WithBom("; written by hand\n"
                                                                                   "\n"
                                                                                   "[Zeta]\n"
                                                                                   "b=2\n"
                                                                                   "; keep me\n"
                                                                                   "not a key line\n"
                                                                                   "a=10\n"
                                                                                   "c=3\n"
                                                                                   "\n"
                                                                                   "[Alpha]\n"
                                                                                   "Future=something newer\n"
                                                                                   "x=spaced\n"
                                                                                   "\n"
                                                                                   "[New]\n"
                                                                                   "k=v\n"
                                                                                   "\n")));
}

TEST(IniFile, RepeatedSectionsAndKeysLoseNothingAndTheFirstKeyWins)
{
    // The second header differs from the first only in case, so its keys join section A behind the
    // existing ones instead of forming a section of their own.
    TMemIniFile ini(NewFile("[A]\nk=1\nk=2\n[B]\nz=0\n[a]\nm=3\n"));
    EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);
    EXPECT_EQ(ini.ReadInteger("A", "m", 0), 3);
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B"}));
    // The write goes to the first "k", the same entry that a read finds, so the new value takes
    // effect. The duplicate k=2 stays as it was.
    ini.WriteInteger("A", "K", 5);
    EXPECT_EQ(ini.ReadSectionValues("A"), (QStringList{"k=5", "k=2", "m=3"}));
}

// Deleting must remove every entry of that name in the section. If only the first went, the older
// duplicate would become the value that reads return.
TEST(IniFile, DeleteKeyRemovesTheKeyForGood)
{
    TMemIniFile ini(NewFile("[Cloud]\nRefreshToken=secret\nrefreshtoken=older secret\nClientId=abc\n[Other]\nx=1\n"));
    ini.DeleteKey("CLOUD", "RefreshToken");
    // Deleting a key or section that does not exist is allowed and changes nothing.
    ini.DeleteKey("Cloud", "Missing");
    ini.DeleteKey("Missing", "x");
    EXPECT_FALSE(ini.ValueExists("Cloud", "RefreshToken"));
    EXPECT_EQ(ini.ReadSection("Cloud"), QStringList{"ClientId"});
    ini.UpdateFile();
    const QByteArray onDisk = ReadFile(ini.FileName());
    // Both deleted values contain this word, so one check covers the two lines.
    EXPECT_FALSE(onDisk.contains("secret"));
    EXPECT_TRUE(onDisk.contains("ClientId=abc"));

    ini.EraseSection("cloud");
    EXPECT_FALSE(ini.SectionExists("Cloud"));
    EXPECT_EQ(ini.ReadInteger("Other", "x", 0), 1);   // the index still finds later sections
    EXPECT_TRUE(ini.ReadSection("Cloud").isEmpty());
}

// Text that cannot be converted as a whole gives the caller's default instead of a partial result:
// "12x" is not 12 and "1.5.5" is not 1.5.
TEST(IniFile, MissingOrMalformedValuesGiveTheDefault)
{
    TMemIniFile ini(NewFile("[S]\nEmpty=\nWord=abc\nTrail=12x\nHuge=99999999999\nHugest=99999999999999999999\n"
                            "Hex=0x1F\nDollar=$ff\nSpaces= 42 \nNeg=-7\nFloat=1.5.5\nDate=2024-13-01\n"
                            "Inf=inf\n"));
    struct TCase
    {
        const char* Key;
        int Int;
        qint64 Int64;
    };
    // The two integer readers differ only for Huge: 99999999999 exceeds an int but fits 64 bits.
    // Hugest exceeds 9223372036854775807, so both give the default. "0x" and "$" both introduce
    // hex digits, so 0x1F is 31 and $ff is 255.
    const TCase cases[] = {
        {"Missing", -1, -1}, {"Empty", -1, -1},  {"Word", -1, -1},       {"Trail", -1, -1},
        {"Huge", -1, 99999999999LL}, {"Hugest", -1, -1}, {"Hex", 31, 31}, {"Dollar", 255, 255},
        {"Spaces", 42, 42},  {"Neg", -7, -7},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ini.ReadInteger("S", c.Key, -1), c.Int) << c.Key;
        EXPECT_EQ(ini.ReadInt64("S", c.Key, -1), c.Int64) << c.Key;
    }
    EXPECT_EQ(ini.ReadFloat("S", "Float", 2.5), 2.5);
    // Infinity is refused although the text names a floating-point value, so callers get a finite
    // default.
    EXPECT_EQ(ini.ReadFloat("S", "Inf", 2.5), 2.5);
    EXPECT_EQ(ini.ReadFloat("S", "Neg", 2.5), -7.0);
    // There is no month 13. The date must fall back to the default and not roll over into the next
    // year.
    EXPECT_EQ(ini.ReadDate("S", "Date", QDate(2000, 1, 1)), QDate(2000, 1, 1));
    EXPECT_EQ(ini.ReadDate("S", "Empty", QDate(2000, 1, 1)), QDate(2000, 1, 1));
    EXPECT_EQ(ini.ReadDateTime("S", "Word", QDateTime()), QDateTime());
    EXPECT_EQ(ini.ReadTime("S", "Word", QTime(1, 2)), QTime(1, 2));
    // ReadBinary takes no default, so a missing key gives empty bytes, the same result as an empty
    // value.
    EXPECT_TRUE(ini.ReadBinary("S", "Missing").isEmpty());
}

// Reads each key with both defaults. Equal results mean that the text decided; results that follow
// the default mean that the text was not understood.
TEST(IniFile, BooleansReadDigitsAndWords)
{
    TMemIniFile ini(NewFile("[B]\na=1\nb=0\nc=true\nd=FALSE\ne=True\nf=2\ng=yes\nh=\n"));
    struct TCase
    {
        const char* Key;
        bool WithFalseDefault;
        bool WithTrueDefault;
    };
    // Any case of true and false is accepted, and 2 counts as true like 1. "yes", an empty value
    // and a missing key leave the decision to the default.
    const TCase cases[] = {
        {"a", true, true},  {"b", false, false}, {"c", true, true},  {"d", false, false}, {"e", true, true},
        {"f", true, true},  {"g", false, true},  {"h", false, true}, {"missing", false, true},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ini.ReadBool("B", c.Key, false), c.WithFalseDefault) << c.Key;
        EXPECT_EQ(ini.ReadBool("B", c.Key, true), c.WithTrueDefault) << c.Key;
    }
}

// A line break in a section, key or value would end its line and let the rest be parsed as a
// header or entry of its own. Writing to text and parsing it again proves that this cannot happen.
TEST(IniFile, LineBreaksInsideValuesCannotStartNewEntries)
{
    TMemIniFile ini;
    ini.WriteString("Masks", "Include", QStringLiteral("*.jpg\n[Other]\nAppVersion=9"));
    // Each break character becomes one space, so "\r\n" leaves two spaces in the section name. The
    // inner brackets must survive the round trip as part of the name.
    ini.WriteString("Masks\r\n[Evil]", "Key\nX", "v");
    TMemIniFile reread;
    reread.SetText(ini.ToBytes());
    EXPECT_EQ(reread.ReadSections(), (QStringList{"Masks", "Masks  [Evil]"}));
    EXPECT_EQ(reread.ReadString("Masks", "Include", ""), QStringLiteral("*.jpg [Other] AppVersion=9"));
    EXPECT_FALSE(reread.SectionExists("Other"));
}

// "41424Z43" decodes 41 and 42 to "AB", then stops at "4Z" without going on to 43. In "414" the
// single digit left over forms no pair and is dropped.
TEST(IniFile, BinaryReadingStopsAtTheFirstBadPair)
{
    TMemIniFile ini;
    ini.WriteString("B", "V", "41424Z43");
    EXPECT_EQ(ini.ReadBinary("B", "V"), QByteArray("AB"));
    ini.WriteString("B", "Odd", "414");
    EXPECT_EQ(ini.ReadBinary("B", "Odd"), QByteArray("A"));
}

// Fails each step of the save in turn. The new text is meant to go to a temporary file that
// replaces the real one by a rename, so a failure at any of these steps must leave the old bytes
// in place.
TEST(IniFile, FailedSaveLeavesTheOldFileIntact)
{
    for (TAtomicWriteStep failing :
         {TAtomicWriteStep::CreateTemp, TAtomicWriteStep::Write, TAtomicWriteStep::Sync, TAtomicWriteStep::Rename}) {
        const QByteArray original = WithBom("[Main]\nKey=old\n\n");
        const QString file = NewFile(original);
        TMemIniFile ini(file);
        // The new value is far longer than the old file, so even a partial overwrite would show in
        // the byte comparison.
        ini.WriteString("Main", "Key", QString(100000, QLatin1Char('n')));
        ini.SetWriteFault([failing](TAtomicWriteStep step) { return step == failing; });
        EXPECT_THROW(ini.UpdateFile(), EIniFileError) << int(failing);
        EXPECT_EQ(ReadFile(file), original) << int(failing);
        // No temporary file is left behind.
        EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"test.ini"})
            << int(failing);

        // An empty function switches the fault off. The object still holds the change after the
        // failed save, so calling UpdateFile again is enough to store it.
        ini.SetWriteFault({});
        ini.UpdateFile();
        EXPECT_EQ(TMemIniFile(file).ReadString("Main", "Key", "").size(), 100000);
    }
}

// A save that renames a new file into place would also bring new permissions, so the old file's
// mode has to be carried over. Without an old file only the owner may read and write.
TEST(IniFile, SaveKeepsPermissionsAndANewFileIsPrivate)
{
    const QString folder = MakeTempFolder(QStringLiteral("ini"));
    TMemIniFile fresh(folder + QStringLiteral("/fresh.ini"));
    fresh.WriteBool("A", "b", true);
    fresh.UpdateFile();
    EXPECT_EQ(ModeOf(fresh.FileName()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QString shared = WriteFile(folder + QStringLiteral("/shared.ini"), "[A]\nb=0\n");
    // Group and others may read here, which differs from the private mode of a new file; a save
    // that always applied that mode would fail.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(shared, mode);
    TMemIniFile ini(shared);
    ini.WriteBool("A", "b", true);
    ini.UpdateFile();
    EXPECT_EQ(ModeOf(shared), mode);
}

// Renaming onto the link's own path would turn the link into an ordinary file and leave the target
// stale. The save must therefore resolve the link and replace what it points to.
TEST(IniFile, SaveThroughASymbolicLinkReplacesItsTarget)
{
    const QString folder = MakeTempFolder(QStringLiteral("ini"));
    const QString target = WriteFile(folder + QStringLiteral("/real.ini"), "[A]\nb=0\n");
    const QString link = folder + QStringLiteral("/link.ini");
    ASSERT_TRUE(QFile::link(target, link));
    TMemIniFile ini(link);
    ini.WriteBool("A", "b", true);
    ini.UpdateFile();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(TMemIniFile(target).ReadBool("A", "b", false));
}

// Loading leaves the stream at its end, so the save must go back to the start and also cut the
// length. The old content has 210 bytes and the new one 12; without the cut a tail of "x" would
// remain.
TEST(IniFile, StreamWriteBackStartsAtTheBeginningAndCutsTheRest)
{
    QBuffer buffer;
    // The data must be set before opening, because QBuffer ignores setData while it is open.
    buffer.setData(QByteArray("[A]\nlong=") + QByteArray(200, 'x') + "\n");
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    TMemIniFile ini(&buffer);
    ini.DeleteKey("A", "long");
    ini.WriteInteger("A", "n", 1);
    ini.UpdateFile();
    EXPECT_EQ(buffer.data(), WithBom("[A]\nn=1\n\n"));
}

// A path that exists but cannot be read as a file is an error at construction, unlike a missing
// file, which gives an empty object as in the round-trip test.
TEST(IniFile, AFolderInPlaceOfTheFileRaises)
{
    const QString folder = MakeTempFolder(QStringLiteral("ini"));
    EXPECT_THROW(TMemIniFile{folder}, EIniFileError);
}

TEST(IniFile, ReadsTheUsersShortDateTimeFormat)
{
    // The time has no seconds because short formats usually leave them out. An afternoon hour
    // checks that an AM/PM mark is honoured where the locale uses one, and 9 August would turn
    // into 8 September if day and month were swapped.
    const QDateTime stamp(QDate(2024, 8, 9), QTime(15, 4));
    TMemIniFile ini;
    ini.WriteString("S", "DT", QLocale::system().toString(stamp, QLocale::ShortFormat));
    EXPECT_EQ(ini.ReadDateTime("S", "DT", {}), stamp);
}
