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

namespace {

using namespace appsettings_test;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

const QByteArray Bom("\xEF\xBB\xBF", 3);

using korvane::test::Unpack;

QByteArray Pack(const QByteArray& AContent)
{
    QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(AContent.size()))), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(AContent.constData()),
              static_cast<uLong>(AContent.size()), 9);
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

QByteArray Length(qint64 N)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(N, bytes.data());
    return bytes;
}

TEST(ScanFile, TheContentIsTheLengthTheSettingsAndTheMarkedLines)
{
    const QByteArray settings = Bom + "[File Search]\r\nScanMode=0\r\n";
    const QStringList lines{QStringLiteral("+/Pictures/Holiday/IMG_0001.jpg"), QStringLiteral("-/Pictures/x y/ä.png")};
    const QByteArray content = Unpack(EncodeScanFile(settings, lines));
    EXPECT_EQ(content, Length(settings.size()) + settings + Bom + "+/Pictures/Holiday/IMG_0001.jpg\n"
                           + QStringLiteral("-/Pictures/x y/ä.png\n").toUtf8());

    const TScanFileContent back = DecodeScanFile(EncodeScanFile(settings, lines));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_EQ(back.Settings, settings);
    EXPECT_EQ(back.Lines, lines);
}

TEST(ScanFile, AnEmptyListIsTheByteOrderMarkAlone)
{
    const QByteArray settings = Bom + "[A]\r\nB=1\r\n";
    EXPECT_EQ(Unpack(EncodeScanFile(settings, {})), Length(settings.size()) + settings + Bom);
    const TScanFileContent back = DecodeScanFile(EncodeScanFile(settings, {}));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_TRUE(back.Lines.isEmpty());
}

TEST(ScanFile, TheLineJoinsPathAndNameWithOneSlash)
{
    struct TCase { bool Checked; const char* Path; const char* Name; const char* Line; };
    const TCase cases[] = {
        {true, "/Pictures/Holiday", "IMG_0001.jpg", "+/Pictures/Holiday/IMG_0001.jpg"},
        {false, "/Pictures/Holiday/", "IMG_0001.jpg", "-/Pictures/Holiday/IMG_0001.jpg"},
        {true, "/", "root.txt", "+/root.txt"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScanFileLine(c.Checked, QString::fromUtf8(c.Path), QString::fromUtf8(c.Name)),
                  QString::fromUtf8(c.Line));
}

TEST(ScanFile, EightBytesOrANonPositiveLengthGiveNothing)
{
    for (const QByteArray& content : {Length(5), Length(0) + "x", Length(-3) + "xyz"}) {
        const TScanFileContent back = DecodeScanFile(Pack(content));
        EXPECT_FALSE(back.HasSettings);
        EXPECT_TRUE(back.Lines.isEmpty());
    }
}

TEST(ScanFile, NineBytesWithLengthOneGiveAOneByteBlockAndNoLines)
{
    const TScanFileContent back = DecodeScanFile(Pack(Length(1) + "x"));
    EXPECT_TRUE(back.HasSettings);
    EXPECT_EQ(back.Settings, QByteArray("x"));
    EXPECT_TRUE(back.Lines.isEmpty());
}

TEST(ScanFile, DamagedFilesAreRefused)
{
    const QByteArray good = EncodeScanFile(Bom + "[A]\r\n", {QStringLiteral("+/a/b")});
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
    const QByteArray bomb = Pack(Length(4) + "[A]\n" + QByteArray(4 << 20, '\0'));
    EXPECT_LT(bomb.size(), 10000);
    EXPECT_THROW(DecodeScanFile(bomb, 1 << 20), EScanFileError);
    EXPECT_NO_THROW(DecodeScanFile(bomb, 8 << 20));
}

TEST(ScanFile, OnlyAbsoluteCleanPathsWithAMarkAreKept)
{
    const QByteArray rest = Bom
                            + QStringLiteral("+/ok/one.txt\n-/ok/two.txt\r\nrelative/x\n+relative/x\n"
                                             "+/a/../etc/passwd\n-/a//b\n+/tab\there\n+/bell\x07\n\n+\n-/ok/ß.txt")
                                  .toUtf8();
    const TScanFileContent back = DecodeScanFile(Pack(Length(1) + "x" + rest));
    EXPECT_EQ(back.Lines, (QStringList{QStringLiteral("+/ok/one.txt"), QStringLiteral("-/ok/two.txt"),
                                       QStringLiteral("-/ok/ß.txt")}));
}

TEST(ScanFile, WritingReplacesTheFileWholeAndAFailureKeepsTheOldOne)
{
    const QString folder = MakeTempFolder(QStringLiteral("scanfile"));
    const QString file = folder + QStringLiteral("/deeper/LastScan.qvlssc");
    WriteScanFile(file, Bom + "[A]\r\n", {QStringLiteral("+/a/1")});
    WriteScanFile(file, Bom + "[A]\r\n", {QStringLiteral("-/a/2")});
    EXPECT_EQ(ReadScanFile(file).Lines, QStringList{QStringLiteral("-/a/2")});

    // A folder where the file should go: the write fails, nothing else changes.
    const QString blocked = folder + QStringLiteral("/blocked.qvlscan");
    QDir().mkpath(blocked);
    EXPECT_THROW(WriteScanFile(blocked, Bom, {}), EScanFileError);
    EXPECT_EQ(ReadScanFile(file).Lines, QStringList{QStringLiteral("-/a/2")});
    EXPECT_THROW(ReadScanFile(folder + QStringLiteral("/missing.qvlscan")), EScanFileError);
}

// ---- The settings block ----

TEST(ScanFileSettings, TheBlockCarriesNoSecretAndNoScannerData)
{
    auto a = NewSettings();
    a->SaveFolders({QStringLiteral("/data/photos")}, QStringLiteral("SHA256.Settings"), QStringLiteral("IncludeFolders"));
    TMemIniFile ini;
    ini.SetText(a->ScanFileSettingsText());
    EXPECT_TRUE(a->ScanFileSettingsText().startsWith(Bom));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("File Search")));
    for (const QString& section : ini.ReadSections()) {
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
    ASSERT_EQ(a->SoundScanComplete(), mySound);
    ASSERT_TRUE(a->SetIgnoreList({QStringLiteral("/home/me/private/")}));
    a->SetDisableSafetyLock(false);
    a->SetScanMode(cmSHA256);

    // Someone else's settings, every value different.
    auto other = NewSettings();
    other->SetScanMode(cmEmptyFolders);
    other->SetSkipZeroSize(!a->SkipZeroSize());
    TScanSettings scan = other->ScanSettings();
    scan.SetMinFileSize(1024);
    scan.FImageComparison.SetAccuracy(5);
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
    block += "[Dropbox.Settings.Data]\r\nRedirectURL=https://evil.example/\r\n";

    TSettingsInfo info;
    info.SectionName = QStringLiteral("EmptyFolders.Settings");
    info.IncludeFoldersName = QStringLiteral("IncludeFolders");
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
    EXPECT_EQ(a->LogDirectory(), logs);
    EXPECT_EQ(a->SoundScanComplete(), mySound);
    EXPECT_EQ(a->IgnoreList(), QStringList{QStringLiteral("/home/me/private/")});
    EXPECT_FALSE(a->DisableSafetyLock());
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

    a->SetSkipZeroSize(false);
    a->LoadProfile(profile);
    EXPECT_TRUE(a->SkipZeroSize());
    EXPECT_EQ(a->FileName(), file);

    const QByteArray profileBytes = ReadFile(profile);
    a->SetSkipHardLinks(!a->SkipHardLinks());
    a->SaveSettings();
    EXPECT_EQ(ReadFile(profile), profileBytes);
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
    WriteFile(saved, "[Preferences]\r\nUpdatePublicKey=OLD-KEY\r\nUpdateURL=https://old.example/u.txt\r\n");
    a->SaveProfile(saved);
    const auto savedIni = ReadIni(saved);
    EXPECT_FALSE(savedIni->ValueExists(QStringLiteral("Preferences"), QStringLiteral("UpdatePublicKey")));
    EXPECT_FALSE(savedIni->ValueExists(QStringLiteral("Preferences"), QStringLiteral("UpdateURL")));
    EXPECT_FALSE(ReadFile(saved).contains("KEY")) << ReadFile(saved).toStdString();
    EXPECT_TRUE(savedIni->ValueExists(QStringLiteral("File Search"), QStringLiteral("SkipZeroSize")));

    // Loaded: the rest of the profile applies, the two keys (in any letter
    // case) do not.
    const QString foreign = folder + QStringLiteral("/foreign.qvlsp");
    WriteFile(foreign, "[preferences]\r\nupdatepublickey=ATTACKER-KEY\r\nUPDATEURL=https://evil.example/u.txt\r\n"
                       "ShowTips=0\r\n[File Search]\r\nSkipZeroSize=1\r\n");
    a->SetShowTips(true);
    a->SetSkipZeroSize(false);
    a->LoadProfile(foreign);
    EXPECT_EQ(a->UpdatePublicKey(), QStringLiteral("OWN-KEY"));
    EXPECT_FALSE(a->ShowTips());
    EXPECT_TRUE(a->SkipZeroSize());
    a->SaveSettings();
    const QByteArray settings = ReadFile(file);
    EXPECT_FALSE(settings.contains("ATTACKER-KEY"));
    EXPECT_FALSE(settings.contains("evil.example"));
    EXPECT_TRUE(settings.contains("OWN-KEY"));
}

} // namespace
