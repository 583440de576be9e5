/*
 * Drives the application settings through real INI files: a typical case writes a small file,
 * loads or saves through a settings object, and inspects the outcome in memory or through a
 * separately opened INI object. The first group checks the hex form of a string list and the
 * composite cache key on their own, because the folder cases build on both. Folder and mask
 * changes wait in memory for SaveSettings, while SaveScanSettings and SaveScanData reach the file
 * directly, so the order of set, save and read matters throughout.
 */
#include "AppSettingsTestSupport.h"

#include "qvlSearchFilter.h"
#include "uAppSettings.Format.h"
#include "uAppSettings.Platform.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace appsettings_test;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// Section and key that most folder cases share. Joined as SHA256.Settings$$$IncludeFolders they
// also form the key under which ScanSettings().FFolders holds the cached list.
const QString Sha = QStringLiteral("SHA256.Settings");
const QString Include = QStringLiteral("IncludeFolders");

} // namespace

// ---- List values -----------------------------------------------------------------

TEST(SettingsListValue, EncodesAsHexOfBomAndLines)
{
    // A value starts with EFBBBF, the UTF-8 byte order mark, and every line ends with 0A, the last
    // one too. That final line feed keeps an empty list (EFBBBF) apart from a list holding one
    // empty string (EFBBBF0A). For /a and /b the parts are EFBBBF, 2F610A and 2F620A; ü takes the
    // two bytes C3 BC.
    const struct { QStringList Lines; const char* Hex; } cases[] = {
        {{QStringLiteral("/Users/a")}, "EFBBBF2F55736572732F610A"},
        {{}, "EFBBBF"},
        {{QString()}, "EFBBBF0A"},
        {{QStringLiteral("/a"), QStringLiteral("/b")}, "EFBBBF2F610A2F620A"},
        {{QStringLiteral("/ü")}, "EFBBBF2FC3BC0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeListValue(c.Lines), QString::fromLatin1(c.Hex));
        // DecodeListValue returns an optional, so comparing it with a plain list also fails when
        // the decoding was refused.
        EXPECT_EQ(DecodeListValue(QString::fromLatin1(c.Hex)), c.Lines) << c.Hex;
    }
}

TEST(SettingsListValue, DecodesAsAStringListLoadsText)
{
    // Decoding accepts more than encoding produces. LF, CR LF and a lone CR each end a line, a
    // last line without an end still counts, and 0A0A leaves an empty string between /a and /b.
    // The marks FFFE and FEFF select the byte order of two-byte units, so 2F00 in the first and
    // 002F in the second are both a slash. Empty text is a valid empty list, not a failure.
    const struct { const char* Hex; QStringList Lines; } cases[] = {
        {"2F55736572732F610A", {QStringLiteral("/Users/a")}},          // no BOM: UTF-8
        {"EFBBBF2F610D0A2F620D0A", {QStringLiteral("/a"), QStringLiteral("/b")}},   // CR LF
        {"EFBBBF2F610D2F62", {QStringLiteral("/a"), QStringLiteral("/b")}},       // CR, last line open
        {"EFBBBF2F610A0A2F62", {QStringLiteral("/a"), QString(), QStringLiteral("/b")}},
        {"efbbbf2f610a", {QStringLiteral("/a")}},                      // lower-case digits
        {"FFFE2F0061000A00", {QStringLiteral("/a")}},                  // UTF-16 LE
        {"FEFF002F0061000A", {QStringLiteral("/a")}},                  // UTF-16 BE
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeListValue(QString::fromLatin1(c.Hex)), c.Lines) << c.Hex;
}

TEST(SettingsListValue, ADamagedValueIsToldFromAnEmptyList)
{
    // Each value breaks one rule: an odd number of digits, letters that are not hex, spaces
    // between the pairs, C3 followed by 0A instead of a continuation byte, and FF, which cannot
    // occur in UTF-8. The result has no value at all, so a caller can leave the stored text alone
    // instead of taking it for an empty list.
    for (const char* hex : {"EFBBB", "EFBBBFZZ", "EF BB BF", "EFBBBFC30A", "EFBBBFFF0A"})
        EXPECT_FALSE(DecodeListValue(QString::fromLatin1(hex)).has_value()) << hex;
}

TEST(SettingsListValue, RoundTripsAnyTextWithoutLineBreaks)
{
    // The characters =, ;, [ and outer spaces mean something in an INI line, but the file only
    // ever sees hex digits, so they need no escaping. The emoji lies outside the basic plane: two
    // UTF-16 units in the QString, four bytes in UTF-8.
    const QStringList lines = {QStringLiteral("/home/me/Grüße/日本/"), QStringLiteral("*/.cache/*"),
                               QStringLiteral(" leading and trailing "), QStringLiteral("a=b;[c]"),
                               QStringLiteral("/emoji/\U0001F600/")};
    EXPECT_EQ(DecodeListValue(EncodeListValue(lines)), lines);
}

TEST(SettingsCompositeKey, JoinsAndSplitsAtTheFirstSeparator)
{
    EXPECT_EQ(MakeCompositeKey(Sha, Include), QStringLiteral("SHA256.Settings$$$IncludeFolders"));
    // Only the first $$$ separates; later ones stay in the name, so a$$$b$$$c gives a and b$$$c.
    // For a join to be reversible the section must therefore not contain the separator, while the
    // name may. Either side can be empty.
    const struct { const char* Key; const char* Section; const char* Name; } cases[] = {
        {"SHA256.Settings$$$IncludeFolders", "SHA256.Settings", "IncludeFolders"},
        {"a$$$b$$$c", "a", "b$$$c"},
        {"$$$b", "", "b"},
        {"a$$$", "a", ""},
    };
    for (const auto& c : cases) {
        const auto [section, name] = SplitCompositeKey(QString::fromLatin1(c.Key));
        EXPECT_EQ(section, QString::fromLatin1(c.Section)) << c.Key;
        EXPECT_EQ(name, QString::fromLatin1(c.Name)) << c.Key;
    }
}

// ---- Per-mode folders and masks ------------------------------------------------------

TEST(SettingsSections, AFolderListIsStoredAsItsListValue)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    ASSERT_TRUE(a->SaveFolders({QStringLiteral("/Users/a")}, Sha, Include));
    a->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString(Sha, Include, QString()), "EFBBBF2F55736572732F610A");

    auto b = NewSettings(file);
    // The second object never calls LoadSettings, so GetFolders has to fetch the key from the file
    // by itself.
    EXPECT_EQ(b->GetFolders(Sha, Include), QStringList{QStringLiteral("/Users/a")});
}

TEST(SettingsSections, AMissingFolderKeyGivesAnEmptyListThatTheNextSaveWrites)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[SHA256.Settings]\nExcludeMasks=*.tmp\n"));
    auto s = NewSettings(file);
    // Asking for the missing key leaves an entry in FFolders, and that entry is what the save
    // turns into EFBBBF. The call must therefore come before SaveSettings for the key to appear in
    // the file.
    EXPECT_TRUE(s->GetFolders(Sha, Include).isEmpty());
    EXPECT_TRUE(s->ScanSettings().FFolders.contains(MakeCompositeKey(Sha, Include)));
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString(Sha, Include, QString()), "EFBBBF");
}

TEST(SettingsSections, AFolderWithALineBreakIsRefusedAtInput)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    ASSERT_TRUE(s->SaveFolders({QStringLiteral("/keep/")}, Sha, Include));
    // One bad entry refuses the whole list, so /ok/ is not taken either and the earlier list
    // stays. With the line feed let through, /evil\n/etc would be one folder when stored and two,
    // /evil and /etc, when decoded. A lone CR ends a line for the decoder as well, hence the next
    // check.
    EXPECT_FALSE(s->SaveFolders({QStringLiteral("/ok/"), QStringLiteral("/evil\n/etc")}, Sha, Include));
    EXPECT_FALSE(s->SaveFolders({QStringLiteral("/evil\r")}, Sha, Include));
    EXPECT_EQ(s->GetFolders(Sha, Include), QStringList{QStringLiteral("/keep/")});
    s->SaveSettings();
    EXPECT_EQ(DecodeListValue(ReadIni(file)->ReadString(Sha, Include, QString())),
              QStringList{QStringLiteral("/keep/")});
}

TEST(SettingsSections, ADamagedFolderValueIsNeitherUsedNorOverwritten)
{
    const QString file = NewSettingsFile();
    // The letter n is no hex digit, so the value cannot be decoded even though it starts with a
    // proper mark.
    WriteIni(file, QStringLiteral("[SHA256.Settings]\nIncludeFolders=EFBBBFnothex\n"));
    auto s = NewSettings(file);
    EXPECT_TRUE(s->GetFolders(Sha, Include).isEmpty());
    // Here lies the difference from a missing key: if the failed decoding were cached as an empty
    // list, this save would write EFBBBF over text that might still be recovered by hand.
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString(Sha, Include, QString()), "EFBBBFnothex");
}

TEST(SettingsSections, MasksAreCachedAndWrittenAtTheNextSave)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[SHA256.Settings]\nIncludeMasks=*.jpg;*.png\n"));
    auto s = NewSettings(file);
    EXPECT_EQ(s->GetMasks(Sha, QStringLiteral("IncludeMasks")), "*.jpg;*.png");
    // A key that the file lacks reads as empty text, yet having been asked for, it is written by
    // the next save.
    EXPECT_EQ(s->GetMasks(Sha, QStringLiteral("ExcludeMasks")), QString());
    s->SaveMasks(QStringLiteral("*.raw"), Sha, QStringLiteral("IncludeMasks"));
    EXPECT_EQ(ReadIni(file)->ReadString(Sha, "IncludeMasks", QString()), "*.jpg;*.png");   // not yet
    s->SaveSettings();
    const auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString(Sha, "IncludeMasks", QString()), "*.raw");
    // The fallback text tells a key that is present but empty from one that is absent; with an
    // empty fallback both would look alike.
    EXPECT_EQ(ini->ReadString(Sha, "ExcludeMasks", QStringLiteral("<missing>")), QString());
}

TEST(SettingsSections, ALoadRefreshesEveryCachedKey)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    // These two calls fill the cache, so that the load below has stale values to replace.
    ASSERT_TRUE(s->SaveFolders({QStringLiteral("/old/")}, Sha, Include));
    s->SaveMasks(QStringLiteral("*.old"), Sha, QStringLiteral("IncludeMasks"));
    // The file is replaced without the object's knowledge. Had LoadSettings skipped keys that are
    // already cached, the getters would go on returning /old/ and *.old.
    WriteIni(file, QStringLiteral("[SHA256.Settings]\nIncludeFolders=") + EncodeListValue({QStringLiteral("/new/")}) +
                       QStringLiteral("\nIncludeMasks=*.new\n"));
    s->LoadSettings();
    EXPECT_EQ(s->GetFolders(Sha, Include), QStringList{QStringLiteral("/new/")});
    EXPECT_EQ(s->GetMasks(Sha, QStringLiteral("IncludeMasks")), "*.new");

    // A cached key that has vanished from the file must be emptied by the load, not kept at /new/
    // or *.new.
    WriteIni(file, QStringLiteral("[Other]\nAppVersion=1\n"));   // both keys gone
    s->LoadSettings();
    EXPECT_TRUE(s->GetFolders(Sha, Include).isEmpty());
    EXPECT_TRUE(s->GetMasks(Sha, QStringLiteral("IncludeMasks")).isEmpty());
}

TEST(SettingsSections, AnUnusableFileIsLoggedAndGivesEmptyResults)
{
    // A regular file stands where a folder is needed, so the path below it can be neither opened
    // nor created, whatever rights the test runs with.
    const QString blocker = WriteFile(MakeTempFolder() + QStringLiteral("/file"), "x");
    auto s = NewSettings(blocker + QStringLiteral("/Korvane.appsettings"));
    EXPECT_TRUE(s->GetFolders(Sha, Include).isEmpty());
    EXPECT_TRUE(s->GetMasks(Sha, QStringLiteral("IncludeMasks")).isEmpty());
    EXPECT_TRUE(s->GetScanData(QStringLiteral("SHA256.Settings.Data")).isEmpty());
    // These three calls have no result to check. The test asks that they return normally, because
    // an exception leaving any of them would fail it.
    s->LoadScanSettings(Sha);
    s->SaveScanSettings(Sha);
    s->ResetScanSettings();
    // After the failed reads no list may be cached under this key, in contrast to a missing key in
    // a readable file, which does leave an entry.
    EXPECT_FALSE(s->ScanSettings().FFolders.contains(MakeCompositeKey(Sha, Include)));
}

// ---- Ignore list ------------------------------------------------------------------------

TEST(SettingsSections, AnEmptiedIgnoreListIsSavedAsEmpty)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    // The first save puts the starting ignore list into the file, so the second one has to replace
    // an existing value with an empty list.
    a->SaveSettings();
    ASSERT_TRUE(a->SetIgnoreList({}));
    a->SaveSettings();
    // EFBBBF says that the list is there and has no lines. Without the key, the load would bring
    // the protected paths back and the user could never empty the list.
    EXPECT_EQ(ReadIni(file)->ReadString("IgnoreList", "ProtectedPaths.1", QString()), "EFBBBF");

    auto b = NewSettings(file);
    b->LoadSettings();
    EXPECT_TRUE(b->IgnoreList().isEmpty());
}

TEST(SettingsSections, WithoutAnIgnoreListTheProtectedPathsApply)
{
    const QString file = NewSettingsFile();
    // The section exists but the key does not, so it is the missing key that counts and not a
    // missing section.
    WriteIni(file, QStringLiteral("[IgnoreList]\nOther=1\n"));
    auto s = NewSettings(file);
    // A list different from the protected paths is set first; otherwise a load that left the list
    // untouched would pass as well.
    ASSERT_TRUE(s->SetIgnoreList({QStringLiteral("/mine/")}));
    s->LoadSettings();
    EXPECT_EQ(s->IgnoreList(), AppSettingsPlatform::ProtectedPaths());
}

TEST(SettingsSections, ADamagedIgnoreListKeepsTheCurrentOne)
{
    const QString file = NewSettingsFile();
    // EFBBBF2F6 has nine digits and so no whole number of bytes. The second section is there to
    // show that the load carries on past the damaged value.
    WriteIni(file, QStringLiteral("[IgnoreList]\nProtectedPaths.1=EFBBBF2F6\n[Preferences]\nShowTips=0\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    EXPECT_EQ(s->IgnoreList(), AppSettingsPlatform::ProtectedPaths());
    EXPECT_FALSE(s->ShowTips());
}

// ---- Window, columns, version, file sync ------------------------------------------------

TEST(SettingsSections, WindowKeysGoToTheRawValuesWithTheirDefaults)
{
    const QString file = NewSettingsFile();
    // WindowWidth=wide is no integer and gives way to its default of 1024. WindowHeight appears
    // only under UI.Settings, so the main window takes its default of 730 while the settings
    // window gets 500.
    WriteIni(file, QStringLiteral("[UI]\nWindowState=2\nWindowPosX=10\nWindowWidth=wide\nLastFolder=/last/\n"
                                  "[UI.Settings]\nWindowHeight=500\n"
                                  "[FileSync]\nLeftMRU=/left/\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    // Raw names differ from file keys where two sections use the same key or the key is
    // abbreviated: WindowHeight of UI.Settings becomes SettingsWindowHeight, and LeftMRU becomes
    // FileSync.Left.
    const struct { const char* Name; QVariant Value; } expected[] = {
        {"WindowState", 2},          {"WindowPosX", 10},           {"WindowPosY", -1},
        {"WindowWidth", 1024},       {"WindowHeight", 730},        {"SettingsWindowWidth", 720},
        {"SettingsWindowHeight", 500}, {"FileSync.Left", "/left/"}, {"FileSync.Right", ""},
        {"AppVersion", ""},          {"LastFolder", "/last/"},
    };
    // Comparing as text lets one loop cover numbers and strings.
    for (const auto& e : expected)
        EXPECT_EQ(s->RawValues().value(e.Name).toString(), e.Value.toString()) << e.Name;
}

TEST(SettingsSections, WithoutAMainFormTheWindowKeysStayAsTheyWere)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[UI]\nWindowPosX=33\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    // The raw main window position is changed on purpose, and the file must still say 33 after the
    // save: these keys are written from the geometry source, which is not set yet. The settings
    // window, file sync and last folder values do come from the raw values.
    s->RawValues().insert(QStringLiteral("WindowPosX"), 99);
    s->RawValues().insert(QStringLiteral("SettingsWindowWidth"), 800);
    s->RawValues().insert(QStringLiteral("FileSync.Right"), QStringLiteral("/right/"));
    s->RawValues().insert(QStringLiteral("LastFolder"), QStringLiteral("/last/"));
    s->SaveSettings();
    auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString("UI", "LastFolder", QString()), "/last/");
    EXPECT_EQ(ini->ReadString("UI", "WindowPosX", QString()), "33");
    // The load gave WindowWidth a default in memory, but a default alone must not add the key to
    // the file.
    EXPECT_FALSE(ini->ValueExists("UI", "WindowWidth"));
    EXPECT_EQ(ini->ReadString("UI.Settings", "WindowWidth", QString()), "800");
    EXPECT_EQ(ini->ReadString("FileSync", "RightMRU", QString()), "/right/");
    EXPECT_EQ(ini->ReadString("FileSync", "LeftMRU", QStringLiteral("<missing>")), QString());

    // The checks below fix the order of the values as state, X, Y, width and height. A negative
    // position is valid, as on a screen left of the primary one, and must not be clamped. The raw
    // value 99 is still in memory and loses to the -5 given here.
    s->SetMainFormGeometrySource([] { return std::optional<TMainFormGeometry>({2, -5, 7, 1280, 800}); });
    s->SaveSettings();
    ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString("UI", "WindowState", QString()), "2");
    EXPECT_EQ(ini->ReadString("UI", "WindowPosX", QString()), "-5");
    EXPECT_EQ(ini->ReadString("UI", "WindowPosY", QString()), "7");
    EXPECT_EQ(ini->ReadString("UI", "WindowWidth", QString()), "1280");
    EXPECT_EQ(ini->ReadString("UI", "WindowHeight", QString()), "800");

    // A source that returns nothing has to act like no source at all. The file is then changed to
    // 1 behind the object, so a save that reused the last known geometry would show up as -5.
    s->SetMainFormGeometrySource([] { return std::optional<TMainFormGeometry>(); });   // no main form
    ini->WriteInteger("UI", "WindowPosX", 1);
    WriteFile(file, ini->ToBytes());
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString("UI", "WindowPosX", QString()), "1");
}

TEST(SettingsSections, ColumnValuesLoadByTheirPrefixAndBadOnesAreSkipped)
{
    const QString file = NewSettingsFile();
    // The prefix decides the type: ColWidth. is a floating-point number, ColLock. a boolean,
    // ColIndex. an integer. Hence 1.5 is refused as an index although it would do as a width, and
    // Other, having no known prefix, is passed over.
    WriteIni(file, QStringLiteral("[Columns]\n"
                                  "ColWidth.Name=120.5\n"
                                  "ColWidth.Size=wide\n"
                                  "ColLock.Name=1\n"
                                  "ColLock.Size=perhaps\n"
                                  "ColIndex.Name=2\n"
                                  "ColIndex.Size=1.5\n"
                                  "Other=7\n"
                                  "[Preferences]\nShowTips=0\n"));
    auto s = NewSettings(file);
    s->LoadSettings();   // never fatal
    const QVariantMap& raw = s->RawValues();
    EXPECT_DOUBLE_EQ(raw.value("ColWidth.Name").toDouble(), 120.5);
    EXPECT_EQ(raw.value("ColLock.Name").toBool(), true);
    EXPECT_EQ(raw.value("ColIndex.Name").toInt(), 2);
    // A bad column value leaves no entry at all, unlike a bad window value, which is replaced by
    // its default.
    for (const char* skipped : {"ColWidth.Size", "ColLock.Size", "ColIndex.Size", "Other"})
        EXPECT_FALSE(raw.contains(skipped)) << skipped;
    EXPECT_FALSE(s->ShowTips());   // the load went on
}

TEST(SettingsSections, AColumnWidthSurvivesOnlyWhileTheColumnIsLocked)
{
    const QString file = NewSettingsFile();
    // Name has a width and a lock, Size a width only. Path is added in memory later with both, so
    // the save meets a loaded and a new column.
    WriteIni(file, QStringLiteral("[Columns]\nColWidth.Name=100\nColWidth.Size=50\nColLock.Name=1\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    s->RawValues().insert(QStringLiteral("ColWidth.Path"), 80.25);
    s->RawValues().insert(QStringLiteral("ColLock.Path"), true);
    s->RawValues().insert(QStringLiteral("ColIndex.Path"), 3);
    s->SaveSettings();
    const auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString("Columns", "ColWidth.Name", QString()), "100");
    // Leaving the unlocked width unwritten would not be enough, since the file already holds it;
    // the save has to delete the key.
    EXPECT_FALSE(ini->ValueExists("Columns", "ColWidth.Size"));
    EXPECT_EQ(ini->ReadString("Columns", "ColWidth.Path", QString()), "80.25");   // invariant decimal point
    EXPECT_EQ(ini->ReadString("Columns", "ColLock.Path", QString()), "1");
    EXPECT_EQ(ini->ReadString("Columns", "ColIndex.Path", QString()), "3");
}

TEST(SettingsSections, TheRunningVersionIsSavedNotTheLoadedOne)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[Other]\nAppVersion=0.1\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    // The 0.1 from the file differs from the running version, which the object can only know after
    // the load.
    EXPECT_TRUE(s->IsNewVersion());
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString("Other", "AppVersion", QString()), AppSettingsPlatform::AppVersion());
}

TEST(SettingsSections, TheSearchFilterTravelsWithTheSettings)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[SearchFilter]\nFileNamePattern=*.jpg\nSearchBySize=1\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    // The filter is one global object and not part of the settings instance. What is loaded here
    // stays in it after this test, so other cases in the same process should not count on its
    // defaults.
    EXPECT_EQ(GlobalSearchFilter().FFileNamePattern, "*.jpg");
    EXPECT_TRUE(GlobalSearchFilter().FSearchBySize);
    GlobalSearchFilter().SetFileNamePattern(QStringLiteral("*.png"));
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString("SearchFilter", "FileNamePattern", QString()), "*.png");
}

// ---- Scan options record -----------------------------------------------------------------

TEST(SettingsSections, ScanOptionsMissingTakeDefaultsAndBadOnesKeepTheCurrentValue)
{
    const QString file = NewSettingsFile();
    // The values fall into three groups with different outcomes: usable ones such as
    // MaxFileSize=4096 are taken, bad ones such as 250, -7 or big keep what is in memory, and keys
    // that are missing fall back to the default.
    WriteIni(file, QStringLiteral("[ScanOptions]\nSimilarityThreshold=250\nMinFileSize=-7\nMaxFileSize=4096\n"
                                  "[ImageComparison]\nAccuracy=0\nImageSize=big\nUseGrayscale=no\n"
                                  "[Music.Settings.Tags]\nAlbum=1\nArtist=x\n"
                                  "[Email.Settings]\nTo=1\nContent=0\n"));
    auto s = NewSettings(file);
    // This is a copy, so the edits count only once SetScanSettings hands them back. That must
    // happen before LoadSettings, or there would be no current values for the bad keys to keep.
    TScanSettings current = s->ScanSettings();
    current.SetSimilarityThreshold(60);
    current.SetMinFileSize(5);
    current.FImageComparison.SetAccuracy(4);
    current.FImageComparison.SetImageSize(64);
    current.FImageComparison.SetUseGrayscale(false);
    // Rotation and fingerprint are switched on against their defaults, so the checks on missing
    // keys can tell a return to the default from a value merely left alone.
    current.FImageComparison.SetEnableRotation(true);
    current.FMusicScanInfo.FTags.SetArtist(false);
    current.FMusicScanInfo.SetUseFingerprint(true);
    s->SetScanSettings(current);
    s->LoadSettings();

    const TScanSettings after = s->ScanSettings();
    EXPECT_EQ(after.SimilarityThreshold(), 60);   // out of range
    EXPECT_EQ(after.MinFileSize(), 5);            // below -1
    EXPECT_EQ(after.MaxFileSize(), 4096);
    EXPECT_EQ(after.ImageComparison().Accuracy(), 4);
    EXPECT_EQ(after.ImageComparison().ImageSize(), 64);
    EXPECT_FALSE(after.ImageComparison().UseGrayscale());
    EXPECT_FALSE(after.ImageComparison().EnableRotation());   // missing: default
    EXPECT_TRUE(after.ImageComparison().UseEmbeddedThumbnails());
    EXPECT_FALSE(after.MusicScanInfo().UseFingerprint());      // missing: default
    EXPECT_TRUE(after.MusicScanInfo().Tags().Album());
    EXPECT_FALSE(after.MusicScanInfo().Tags().Artist());       // bad: current
    EXPECT_TRUE(after.MusicScanInfo().Tags().Title());         // missing: default
    // The file has no key for the music columns, so the default applies, with the low eight flags
    // set.
    EXPECT_EQ(after.MusicScanInfo().Columns().FFlags.Bits(), 0xFF);
    // To=1 and Content=0 come from the file; From and Subject are missing there and on by default.
    EXPECT_EQ(after.EmailScanInfo().FFlags, (TEmailFlags{efTo, efFrom, efSubject}));
}

// ---- Automatic selection and scan data ------------------------------------------------------

TEST(SettingsSections, AutomaticSelectionKeysLoadAndSavePerMode)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[SHA256.Settings]\nAutoSelDefaultMethod=4\nAutoSelKeepFileType=jpg\n"
                                  "AutoSelKeepFolder=/keep/\nAutoSelIncludeSubfolders=1\n"
                                  "[BBB.Settings]\nAutoSelDefaultMethod=99\n"));
    auto s = NewSettings(file);
    s->LoadScanSettings(Sha);
    TScanSettings scan = s->ScanSettings();
    EXPECT_EQ(scan.DefaultAutoSelection(), 4);
    EXPECT_EQ(scan.AutoSelKeepFileType(), "jpg");
    EXPECT_EQ(scan.AutoSelKeepFolder(), "/keep/");
    EXPECT_TRUE(scan.AutoSelIncludeSubfolders());

    // Each load goes into the same record, so the refused 99 leaves the 4 of the mode loaded
    // before. The keys missing from this section do return to defaults, which clears jpg and the
    // subfolder flag.
    s->LoadScanSettings(QStringLiteral("BBB.Settings"));   // 99 names no rule
    scan = s->ScanSettings();
    EXPECT_EQ(scan.DefaultAutoSelection(), 4);
    EXPECT_EQ(scan.AutoSelKeepFileType(), QString());
    EXPECT_FALSE(scan.AutoSelIncludeSubfolders());

    s->LoadScanSettings(QStringLiteral("FAST.Settings"));   // absent: defaults
    EXPECT_EQ(s->ScanSettings().DefaultAutoSelection(), 17);

    scan = s->ScanSettings();
    scan.SetDefaultAutoSelection(9);
    scan.SetAutoSelKeepFolder(QStringLiteral("/x/"));
    s->SetScanSettings(scan);
    // The record still holds the defaults of the last load apart from the two changed fields. All
    // four keys go to the section named here, and they are in the file without a SaveSettings
    // call.
    s->SaveScanSettings(QStringLiteral("Music.Settings"));
    const auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString("Music.Settings", "AutoSelDefaultMethod", QString()), "9");
    EXPECT_EQ(ini->ReadString("Music.Settings", "AutoSelKeepFolder", QString()), "/x/");
    EXPECT_EQ(ini->ReadString("Music.Settings", "AutoSelKeepFileType", QStringLiteral("<missing>")), QString());
    EXPECT_EQ(ini->ReadString("Music.Settings", "AutoSelIncludeSubfolders", QString()), "0");
}

TEST(SettingsSections, ScanDataIsReadInFileOrder)
{
    const QString file = NewSettingsFile();
    // The keys stand in reverse alphabetical order, so sorting would be noticed. Only the first =
    // separates, which leaves x=y as the value of a.
    WriteIni(file, QStringLiteral("[Dropbox.Settings.Data]\nb=2\na=x=y\n"));
    auto s = NewSettings(file);
    EXPECT_EQ(s->GetScanData(QStringLiteral("Dropbox.Settings.Data")),
              (QStringList{QStringLiteral("b=2"), QStringLiteral("a=x=y")}));
    EXPECT_TRUE(s->GetScanData(QStringLiteral("Absent.Settings.Data")).isEmpty());
}

TEST(SettingsSections, SaveScanDataKeepsOtherKeysAndNeedsAnExistingFile)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    const QString data = QStringLiteral("Dropbox.Settings.Data");
    s->SaveScanData({QStringLiteral("Root=/")}, data);
    // SaveScanData adds to a file but does not create one. NewSettingsFile hands out a path only,
    // so nothing exists at it yet.
    EXPECT_FALSE(QFileInfo::exists(file));

    WriteIni(file, QStringLiteral("[Dropbox.Settings.Data]\nKept=1\nRoot=/old\n"));
    // Root is replaced where it stands, with everything after its first = as the value. NoEquals
    // has no separator and is dropped, while Added= is a proper key with an empty value and goes
    // to the end.
    s->SaveScanData({QStringLiteral("Root=/new=ish"), QStringLiteral("NoEquals"), QStringLiteral("Added=")}, data);
    const auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadSectionValues(data),
              (QStringList{QStringLiteral("Kept=1"), QStringLiteral("Root=/new=ish"), QStringLiteral("Added=")}));
}

TEST(SettingsSections, ARefreshTokenNeverGoesIntoTheFileAndCanBeRemovedForGood)
{
    const QString file = NewSettingsFile();
    const QString data = QStringLiteral("OneDrive.Settings.Data");
    WriteIni(file, QStringLiteral("[OneDrive.Settings.Data]\nToken=old-refresh\nPath=/x\n"));
    auto s = NewSettings(file);
    // Token and StorageData are held back from the file while Path in the same call is written, so
    // the filter works per key and does not reject the whole list.
    s->SaveScanData({QStringLiteral("Token=new-refresh"), QStringLiteral("StorageData=abc"),
                     QStringLiteral("Path=/y")},
                    data);
    // Searching the whole text also finds the token under another key or section.
    EXPECT_FALSE(QString::fromUtf8(ReadFile(file)).contains(QStringLiteral("new-refresh")));
    EXPECT_FALSE(ReadIni(file)->ValueExists(data, "StorageData"));

    // The earlier version's token is read once for the credential store ...
    EXPECT_TRUE(s->GetScanData(data).contains(QStringLiteral("Token=old-refresh")));
    // ... and then removed; a later save does not bring it back.
    s->DeleteKey(data, QStringLiteral("Token"));
    s->SaveSettings();
    // The word refresh is part of both the old and the new token, so one search covers them.
    EXPECT_FALSE(QString::fromUtf8(ReadFile(file)).contains(QStringLiteral("refresh")));
    EXPECT_EQ(ReadIni(file)->ReadString(data, "Path", QString()), "/y");
}

TEST(SettingsSections, AnUnchangedPersistentPropertyKeepsTheFileAsItIs)
{
    // Unknown sections and keys of the file survive a save.
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[Mine]\n; a note\nKey=Value\n[Dropbox.Settings]\nClientSecret=kept\n"));
    auto s = NewSettings(file);
    s->LoadSettings();
    // The save changes single keys in what the file already holds. Writing the file anew from
    // memory would lose both entries checked below.
    s->SaveSettings();
    const auto ini = ReadIni(file);
    EXPECT_EQ(ini->ReadString("Mine", "Key", QString()), "Value");
    EXPECT_EQ(ini->ReadString("Dropbox.Settings", "ClientSecret", QString()), "kept");
}
