/*
 * Tests the settings object: its defaults, its INI file, the messages its setters send, accessors
 * with side effects, resets, and the copies handed to worker threads. Tests of storage write with
 * one object and load with a second one on the same file, so a value can't pass merely because it
 * was still in memory. Messages are caught by a TRecorder, whose probe runs during delivery and so
 * shows what a listener would read at that moment. The marker file, the log folder and the
 * language controller lie outside a single object, so tests that touch them depend on shared
 * state.
 */
#include "AppSettingsTestSupport.h"

#include "Common.TranslationSupport.h"
#include "uAppSettings.Format.h"
#include "uAppSettings.Platform.h"
#include "uScanTypes.Messages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace appsettings_test;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// The name is appended directly, so this relies on AppDataFolder ending in a slash. The path does
// not depend on the settings file, so every settings object works on the same marker.
QString MarkerPath()
{
    return AppSettingsPlatform::AppDataFolder() + QStringLiteral(".lockmon");
}

// Every option of the whole-disk profile set to the opposite of its value there.
void SetOppositeOfProfile(TAppSettings& S)
{
    // These are the options the profile turns on, so they are turned off here. A new profile
    // option belongs in the list that matches its profile value; in the wrong one, the test would
    // start from the value it means to prove.
    for (auto set : {&TAppSettings::SetSkipSysAppFolders, &TAppSettings::SetSkipTrash,
                     &TAppSettings::SetSkipSymbolicLinks, &TAppSettings::SetSkipCloudSynced,
                     &TAppSettings::SetSkipSysFiles, &TAppSettings::SetIncludeHidden,
                     &TAppSettings::SetScanSubdirectories, &TAppSettings::SetRemoveEmptyFolders})
        (S.*set)(false);
    // These are the options the profile turns off, so they start on.
    for (auto set : {&TAppSettings::SetSkipJunctionPoints, &TAppSettings::SetSkipTemporary,
                     &TAppSettings::SetSkipHardLinks, &TAppSettings::SetSkipZeroSize,
                     &TAppSettings::SetSkipCompressed, &TAppSettings::SetSkipXMP, &TAppSettings::SetScanArchives,
                     &TAppSettings::SetIncludeFileName, &TAppSettings::SetIncludeExtension,
                     &TAppSettings::SetExcludeContainer, &TAppSettings::SetRemoveEmptyFiles,
                     &TAppSettings::SetCacheFileInfo})
        (S.*set)(true);
}

} // namespace

// ---- Defaults ------------------------------------------------------------------

TEST(AppSettings, ANewObjectHoldsTheDefaults)
{
    auto s = NewSettings();
    EXPECT_TRUE(s->ShowTips());
    EXPECT_FALSE(s->DisableSafetyLock());
    EXPECT_TRUE(s->KeepFolderStructure());
    EXPECT_EQ(s->AppTheme(), TAppThemeMode::Dark);
    EXPECT_EQ(s->ViewMode(), vmTable);
    EXPECT_EQ(s->FileSizeUnits(), TFileSizeUnits::Auto);
    // An invalid date stands for no date stored; in the file it becomes an empty value.
    EXPECT_FALSE(s->IgnoreExternal().isValid());
    EXPECT_TRUE(s->SafeSelection());
    EXPECT_FALSE(s->CumulativeSelection());
    EXPECT_FALSE(s->PreventLogoff());
    EXPECT_EQ(s->ScanMode(), cmSHA256);
    EXPECT_EQ(s->FileSearchOptions(), TFileSearchOptions{});
    EXPECT_EQ(s->LoggingLevel(), 3);
    EXPECT_EQ(s->LoggingMaxDays(), 7);
    EXPECT_EQ(s->LogDirectory(), AppSettingsPlatform::LogFolder());
    // The folder has to exist as soon as the object does, although nothing has been logged yet.
    EXPECT_TRUE(QFileInfo(s->LogDirectory()).isDir());
    EXPECT_EQ(s->SaveResultsDirectory(), AppSettingsPlatform::DocumentsFolder());
    EXPECT_EQ(s->IgnoreList(), AppSettingsPlatform::ProtectedPaths());
    // A new object already carries the running version, so it does not report a new one until a
    // file with another version is loaded.
    EXPECT_FALSE(s->IsNewVersion());

    const TScanSettings scan = s->ScanSettings();
    EXPECT_EQ(scan.MinFileSize(), -1);
    EXPECT_EQ(scan.MaxFileSize(), -1);
    EXPECT_EQ(scan.SimilarityThreshold(), 80);
    EXPECT_EQ(scan.DefaultAutoSelection(), 17);
    EXPECT_FALSE(scan.ImageComparison().EnableRotation());
    EXPECT_TRUE(scan.ImageComparison().UseEmbeddedThumbnails());
    EXPECT_TRUE(scan.ImageComparison().UseGrayscale());
    EXPECT_EQ(scan.ImageComparison().Accuracy(), 3);
    EXPECT_EQ(scan.ImageComparison().ImageSize(), 128);
    EXPECT_FALSE(scan.MusicScanInfo().UseFingerprint());
    EXPECT_EQ(scan.MusicScanInfo().Tags().FFlags, (TMusicFlags{mfArtist, mfTitle}));
    // All eight low bits are set, meaning every column those bits cover is shown by default.
    EXPECT_EQ(scan.MusicScanInfo().Columns().FFlags.Bits(), 0xFF);
    EXPECT_EQ(scan.EmailScanInfo().FFlags, (TEmailFlags{efContent, efFrom, efSubject}));
}

TEST(AppSettings, ANewSettingsFileHoldsEveryDefault)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    s->LoadSettings();   // creates the missing file

    const auto ini = ReadIni(file);
    // The loop runs over the declared properties, so a property added later is covered without a
    // change here. What it can't know are values outside that list or worked out at run time,
    // which the table below states by hand.
    for (const auto& prop : TAppSettings::PersistentProperties()) {
        const QString section = prop.SectionFor(TAppSettings::ClassName());
        // A missing key would read as an empty text and blur the comparison that follows, so the
        // test stops at the first one and names it.
        ASSERT_TRUE(ini->ValueExists(section, prop.KeyName())) << prop.Name.toStdString();
        const QString text = ini->ReadString(section, prop.KeyName(), QString());
        // The stored forms are fixed here: booleans as 1 or 0, enums by their number. For other
        // types the loop proves only that the key is there.
        switch (prop.Type) {
        case TSettingType::Boolean:
            EXPECT_EQ(text, prop.Default.toBool() ? "1" : "0") << prop.Name.toStdString();
            break;
        case TSettingType::Integer:
        case TSettingType::Int64:
        case TSettingType::Enum:
            EXPECT_EQ(text, QString::number(prop.Default.toLongLong())) << prop.Name.toStdString();
            break;
        default:
            break;
        }
    }
    const struct { const char* Section; const char* Key; QString Text; } handWritten[] = {
        {"Preferences", "SaveResultsDirectory", AppSettingsPlatform::DocumentsFolder()},
        {"Logging", "Directory", AppSettingsPlatform::LogFolder()},
        {"Preferences", "IgnoreExternal", QString()},
        {"Sounds", "PathsScanned", QString()},
        {"Other", "AppVersion", AppSettingsPlatform::AppVersion()},
        {"IgnoreList", "ProtectedPaths.1", EncodeListValue(AppSettingsPlatform::ProtectedPaths())},
        {"ScanOptions", "SimilarityThreshold", "80"},
        {"ScanOptions", "MinFileSize", "-1"},
        {"ScanOptions", "MaxFileSize", "-1"},
        {"ImageComparison", "EnableRotation", "0"},
        {"ImageComparison", "UseEmbeddedThumbnails", "1"},
        {"ImageComparison", "UseGrayscale", "1"},
        {"ImageComparison", "Accuracy", "3"},
        {"ImageComparison", "ImageSize", "128"},
        {"Music.Settings", "UseFingerprint", "0"},
        {"Music.Settings.Tags", "Artist", "1"},
        {"Music.Settings.Tags", "Title", "1"},
        {"Music.Settings.Tags", "Album", "0"},
        {"Music.Settings.Columns", "Year", "1"},
        {"Email.Settings", "Content", "1"},
        {"Email.Settings", "From", "1"},
        {"Email.Settings", "Subject", "1"},
        {"Email.Settings", "To", "0"},
    };
    // The odd default tells a missing key from an empty one. IgnoreExternal and PathsScanned are
    // expected to be present and empty, and an empty default would hide their absence.
    for (const auto& row : handWritten)
        EXPECT_EQ(ini->ReadString(row.Section, row.Key, QStringLiteral("<missing>")), row.Text)
            << row.Section << "/" << row.Key;
    // The literal numbers pin the file format apart from the enum names: the default theme, Dark,
    // is stored as 1 and the default scan mode, cmSHA256, as 0. Reordering either enum would
    // change what existing files mean, and would fail here.
    EXPECT_EQ(ini->ReadString("Confirmations", "DisableWS", QString()), "0");
    EXPECT_EQ(ini->ReadString("File Search", "ScanMode", QString()), "0");
    EXPECT_EQ(ini->ReadString("Preferences", "AppTheme", QString()), "1");
}

// ---- Round trip -------------------------------------------------------------------

TEST(AppSettings, EveryPropertyTypeRoundTripsThroughTheFile)
{
    const QString file = NewSettingsFile();
    // The file has to exist, because the sound setters drop a path that leads to no file.
    const QString sound = WriteFile(MakeTempFolder() + QStringLiteral("/done.wav"), "RIFF");
    const QString logs = MakeTempFolder() + QStringLiteral("/my logs");
    // The time has no fraction of a second, so the round trip does not depend on one being stored.
    const QDateTime dismissed(QDate(2024, 5, 1), QTime(13, 45, 7));

    auto a = NewSettings(file);
    a->SetShowTips(false);
    a->SetDisableSafetyLock(true);
    // The equals sign and the brackets are part of INI syntax, so this value shows that they
    // survive inside a value.
    a->SetFolderToMoveDups(QStringLiteral("/home/me/Dups = [old]"));
    a->SetSaveResultsDirectory(QStringLiteral("/home/me/results/"));
    a->SetIgnoreExternal(dismissed);
    a->SetAppTheme(TAppThemeMode::OS);
    a->SetFileSizeUnits(TFileSizeUnits::Megabytes);
    a->SetViewMode(vmTree);
    a->SetScanMode(cmPhotos);
    a->SetSkipTrash(false);
    a->SetCacheFileInfo(false);
    a->SetDisableWelcomeScreen(true);
    a->SetLoggingLevel(1);
    a->SetLoggingMaxDays(30);
    a->SetLogDirectory(logs);
    a->SetSoundScanComplete(sound);
    // The entries cover a plain folder, a pattern with wildcards and a name with spaces and
    // letters outside ASCII. They must come back unchanged and in this order.
    ASSERT_TRUE(a->SetIgnoreList({QStringLiteral("/home/me/private/"), QStringLiteral("*/.git/*"),
                                  QStringLiteral("/home/me/Grüße 日本/")}));
    // The nested settings are edited in a local copy and take effect when SetScanSettings hands
    // the whole copy back.
    TScanSettings scan = a->ScanSettings();
    scan.SetMinFileSize(1024);
    // This size is above 4294967295, so it would be cut short if any step on the way used 32 bits.
    scan.SetMaxFileSize(5000000000);
    scan.SetSimilarityThreshold(95);
    scan.FImageComparison.SetEnableRotation(true);
    scan.FImageComparison.SetAccuracy(5);
    scan.FImageComparison.SetImageSize(64);
    scan.FMusicScanInfo.SetUseFingerprint(true);
    scan.FMusicScanInfo.FTags.SetAlbum(true);
    scan.FMusicScanInfo.FColumns.SetYear(false);
    scan.FEmailScanInfo.SetTo(true);
    scan.FEmailScanInfo.SetContent(false);
    a->SetScanSettings(scan);
    a->SaveSettings();

    auto b = NewSettings(file);
    b->LoadSettings();
    EXPECT_FALSE(b->ShowTips());
    EXPECT_TRUE(b->DisableSafetyLock());
    EXPECT_EQ(b->FolderToMoveDups(), QStringLiteral("/home/me/Dups = [old]"));
    EXPECT_EQ(b->SaveResultsDirectory(), QStringLiteral("/home/me/results/"));
    EXPECT_EQ(b->IgnoreExternal(), dismissed);
    EXPECT_EQ(b->AppTheme(), TAppThemeMode::OS);
    EXPECT_EQ(b->FileSizeUnits(), TFileSizeUnits::Megabytes);
    EXPECT_EQ(b->ViewMode(), vmTree);
    EXPECT_EQ(b->ScanMode(), cmPhotos);
    // The whole group is compared at once, which covers the options changed above that have no
    // line of their own, such as SkipTrash and CacheFileInfo.
    EXPECT_EQ(b->FileSearchOptions(), a->FileSearchOptions());
    EXPECT_TRUE(b->DisableWelcomeScreen());
    EXPECT_EQ(b->LoggingLevel(), 1);
    EXPECT_EQ(b->LoggingMaxDays(), 30);
    EXPECT_EQ(b->LogDirectory(), logs);
    EXPECT_EQ(b->SoundScanComplete(), sound);
    EXPECT_EQ(b->IgnoreList(), a->IgnoreList());
    EXPECT_EQ(b->ScanSettings(), a->ScanSettings());
}

TEST(AppSettings, UpdatesAreCheckedOnlyWithTheUsersAddressAndKey)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    a->LoadSettings();
    EXPECT_EQ(a->UpdateURL(), "") << "no address of its own: nothing is ever asked";
    EXPECT_FALSE(a->UpdateCheckConfigured());
    // The key is written even though its value is empty.
    EXPECT_TRUE(ReadIni(file)->ValueExists("Preferences", "UpdateURL"));

    // Both values must hold something besides white space: a URL of two blanks or a key of a blank
    // and a tab counts as not given. The order of the rows matters, since the values of the last
    // one stay in the object and are what gets saved below.
    const struct { const char* Url; const char* Key; bool Configured; } cases[] = {
        {"https://updates.test/korvane.txt", "", false},
        {"", "AAAA", false},
        {"  ", "AAAA", false},
        {"https://updates.test/korvane.txt", " \t", false},
        {"https://updates.test/korvane.txt", "AAAA", true},
    };
    for (const auto& c : cases) {
        a->SetUpdateURL(QString::fromLatin1(c.Url));
        a->SetUpdatePublicKey(QString::fromLatin1(c.Key));
        EXPECT_EQ(a->UpdateCheckConfigured(), c.Configured) << c.Url << " / " << c.Key;
    }
    a->SaveSettings();
    auto b = NewSettings(file);
    b->LoadSettings();
    EXPECT_EQ(b->UpdateURL(), "https://updates.test/korvane.txt");
    EXPECT_EQ(ReadIni(file)->ReadString("Preferences", "UpdateURL", QString()), "https://updates.test/korvane.txt");
}

TEST(AppSettings, MissingAndMalformedValuesKeepTheCurrentValue)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    // Every value is first moved away from its default, for example MaxDays from 7 to 30.
    // Otherwise a load that reset bad values to the default would look the same as one that keeps
    // them.
    s->SetShowTips(false);
    s->SetLoggingMaxDays(30);
    s->SetLoggingLevel(2);
    s->SetAppTheme(TAppThemeMode::Light);
    s->SetFileSizeUnits(TFileSizeUnits::Bytes);
    s->SetScanMode(cmMusic);
    s->SetViewMode(vmTree);
    const QDateTime dismissed(QDate(2023, 1, 2), QTime(3, 4, 5));
    s->SetIgnoreExternal(dismissed);
    s->SetFolderToMoveDups(QStringLiteral("/kept/"));

    // Two kinds of bad value are mixed: text that can't be converted, such as "maybe" and
    // "thirty", and numbers that convert but lie outside their range, such as AppTheme=7,
    // FileSizeUnits=-1 and ScanMode=99. ViewMode and FolderToMoveDups are left out to cover
    // missing keys.
    WriteIni(file, QStringLiteral("[Preferences]\n"
                                  "ShowTips=maybe\n"
                                  "AppTheme=7\n"
                                  "FileSizeUnits=-1\n"
                                  "IgnoreExternal=yesterday\n"
                                  "[File Search]\n"
                                  "ScanMode=99\n"
                                  "[Logging]\n"
                                  "MaxDays=thirty\n"
                                  "Level=9\n"));
    s->LoadSettings();
    EXPECT_FALSE(s->ShowTips());
    EXPECT_EQ(s->AppTheme(), TAppThemeMode::Light);
    EXPECT_EQ(s->FileSizeUnits(), TFileSizeUnits::Bytes);
    EXPECT_EQ(s->IgnoreExternal(), dismissed);
    EXPECT_EQ(s->ScanMode(), cmMusic);
    EXPECT_EQ(s->LoggingMaxDays(), 30);
    EXPECT_EQ(s->LoggingLevel(), 2);
    EXPECT_EQ(s->ViewMode(), vmTree);                            // missing key
    EXPECT_EQ(s->FolderToMoveDups(), QStringLiteral("/kept/"));  // missing key
}

TEST(AppSettings, AStoredScanModeOutsideTheModesNeverReachesTheEngine)
{
    const QString file = NewSettingsFile();
    WriteIni(file, QStringLiteral("[File Search]\nScanMode=99\n"));
    auto s = NewSettings(file);
    TAppSettings* settings = s.get();
    // The probe reads the mode while each message is being delivered, so a bad value stored even
    // for a moment would show up.
    TRecorder<TChangeScanModeMessage, TComparisonMode> changes(
        [settings](const TChangeScanModeMessage&) { return settings->ScanMode(); });
    s->LoadSettings();   // the load writes the kept value through the setter
    EXPECT_EQ(s->ScanMode(), cmSHA256);
    EXPECT_EQ(s->ScanSnapshot().FileSearch.ScanMode, cmSHA256);
    // Two messages mean one pass through the setter, one before the store and one after it.
    ASSERT_EQ(changes.Count(), 2);
    for (const auto& e : changes.Entries())
        EXPECT_EQ(e.Probe, cmSHA256);

    // The setter has to refuse such values itself, since a cast can bring them in without any
    // file. A refused value sends nothing, so the count stays at 2, unlike a valid but unchanged
    // mode, which still sends its pair.
    s->SetScanMode(static_cast<TComparisonMode>(99));
    s->SetScanMode(static_cast<TComparisonMode>(-1));
    EXPECT_EQ(s->ScanMode(), cmSHA256);
    EXPECT_EQ(changes.Count(), 2);
}

// ---- Messages -----------------------------------------------------------------------

TEST(AppSettings, ThemeAndViewModeSendOnlyOnAChange)
{
    auto s = NewSettings();
    TRecorder<TThemeChangedMessage> themes;
    TRecorder<TViewModeChangedMessage> views;

    // Setting the value already held sends nothing. This differs from the scan mode, whose setter
    // sends its pair of messages in any case.
    s->SetAppTheme(TAppThemeMode::Dark);   // the current value
    s->SetViewMode(vmTable);
    EXPECT_EQ(themes.Count(), 0);
    EXPECT_EQ(views.Count(), 0);

    s->SetAppTheme(TAppThemeMode::Light);
    s->SetViewMode(vmTree);
    ASSERT_EQ(themes.Count(), 1);
    ASSERT_EQ(views.Count(), 1);
    EXPECT_EQ(themes.Entries()[0].Sender, s.get());
    EXPECT_EQ(views.Entries()[0].Sender, s.get());
}

TEST(AppSettings, ScanModeSendsBeforeAndAfterAroundTheStoreEvenWhenUnchanged)
{
    auto s = NewSettings();
    TAppSettings* settings = s.get();
    using TProbe = std::pair<TChangeScanModeEvent, TComparisonMode>;
    // Each probe pairs the kind of message with the mode readable at that moment, which shows on
    // which side of the store it was sent. For the change to cmBBB the first message still sees
    // cmSHA256 and the second already sees cmBBB.
    TRecorder<TChangeScanModeMessage, TProbe> changes(
        [settings](const TChangeScanModeMessage& Msg) { return TProbe{Msg.Value(), settings->ScanMode()}; });

    s->SetScanMode(cmSHA256);   // unchanged
    s->SetScanMode(cmBBB);
    const auto entries = changes.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Probe, TProbe(csmBefore, cmSHA256));
    EXPECT_EQ(entries[1].Probe, TProbe(csmAfter, cmSHA256));
    EXPECT_EQ(entries[2].Probe, TProbe(csmBefore, cmSHA256));
    EXPECT_EQ(entries[3].Probe, TProbe(csmAfter, cmBBB));
    EXPECT_EQ(entries[3].Sender, s.get());
}

TEST(AppSettings, MessageSettersCalledFromAWorkerRunOnTheMainThread)
{
    auto s = NewSettings();
    TRecorder<TChangeScanModeMessage> scanModes;
    TRecorder<TThemeChangedMessage> themes;
    std::atomic<bool> done{false};
    // Both setters are called off the main thread, yet their listeners must run on it, as the
    // OnMainThread flags check further down.
    std::thread worker([&] {
        s->SetScanMode(cmFAST);
        s->SetAppTheme(TAppThemeMode::Light);
        done = true;
    });
    // The main thread has to keep handling events here, because the setters' work is carried out
    // on it. Going straight to join would block this thread while the worker still needs it.
    WaitWithEvents([&] { return done.load(); });
    worker.join();

    EXPECT_EQ(s->ScanMode(), cmFAST);
    ASSERT_EQ(scanModes.Count(), 2);
    ASSERT_EQ(themes.Count(), 1);
    for (const auto& e : scanModes.Entries())
        EXPECT_TRUE(e.OnMainThread);
    EXPECT_TRUE(themes.Entries()[0].OnMainThread);
}

TEST(AppSettings, CreationSendsNoChangeMessageButResetAndLoadSendOne)
{
    // The recorder is set up before the object, so a message sent during construction would be
    // counted.
    TRecorder<TSettingsChangedMessage> changes;
    auto s = NewSettings();
    EXPECT_EQ(changes.Count(), 0);

    // With false the reset is not one asked for by the user, which matters for the automatic
    // selection keys; the change message is sent all the same.
    s->ResetToDefaults(false);
    EXPECT_EQ(changes.Count(), 1);
    s->LoadSettings();
    EXPECT_EQ(changes.Count(), 2);
    EXPECT_EQ(changes.Entries()[1].Sender, s.get());
}

TEST(AppSettings, ResetSendsTheScanModePairAndTheChangedThemeAndViewMode)
{
    auto s = NewSettings();
    s->SetAppTheme(TAppThemeMode::Light);
    s->SetViewMode(vmTree);
    // The recorders start after the two setters, so they count what the reset alone sends. The
    // scan mode was at its default already and still yields its two messages, while theme and view
    // mode send because they really change.
    TRecorder<TChangeScanModeMessage> scanModes;
    TRecorder<TThemeChangedMessage> themes;
    TRecorder<TViewModeChangedMessage> views;
    s->ResetToDefaults(false);
    EXPECT_EQ(scanModes.Count(), 2);
    EXPECT_EQ(themes.Count(), 1);
    EXPECT_EQ(views.Count(), 1);
}

TEST(AppSettings, AResetInsideDisabledNotificationsStaysSilent)
{
    auto s = NewSettings();
    TRecorder<TSettingsChangedMessage> changes;
    s->DisableNotifications();
    s->ResetToDefaults(false);
    EXPECT_EQ(changes.Count(), 0);
    // The reset must not turn notifications back on by itself; they stay disabled until the caller
    // restores them.
    EXPECT_EQ(s->NotificationsStatus(), nsDisable);
    s->RestoreNotifications();
    s->ResetToDefaults(false);
    EXPECT_EQ(changes.Count(), 1);
}

TEST(AppSettings, TheChangeMessageOfALoadComesAfterTheHandWrittenSections)
{
    const QString file = NewSettingsFile();
    // Both values differ from the defaults, the protected paths and 80, so the probe can tell
    // whether the sections had been read when the message went out. Sent too early, it would show
    // listeners the old list or threshold.
    WriteIni(file, QStringLiteral("[IgnoreList]\nProtectedPaths.1=") + EncodeListValue({QStringLiteral("/only/")}) +
                       QStringLiteral("\n[ScanOptions]\nSimilarityThreshold=55\n"));
    auto s = NewSettings(file);
    TAppSettings* settings = s.get();
    using TProbe = std::pair<QStringList, int>;
    TRecorder<TSettingsChangedMessage, TProbe> changes([settings](const TSettingsChangedMessage&) {
        return TProbe{settings->IgnoreList(), settings->ScanSettings().SimilarityThreshold()};
    });
    s->LoadSettings();
    ASSERT_EQ(changes.Count(), 1);
    EXPECT_EQ(changes.Entries()[0].Probe, TProbe(QStringList{QStringLiteral("/only/")}, 55));
}

// ---- Accessors with side effects --------------------------------------------------

TEST(AppSettings, UseLivePreviewAnswersOnlyInTheTableView)
{
    const struct { bool Stored; TViewMode View; bool Expected; } cases[] = {
        {true, vmTable, true}, {true, vmTree, false}, {false, vmTable, false}, {false, vmTree, false}};
    auto s = NewSettings();
    for (const auto& c : cases) {
        // One object serves all rows, so both inputs are set each time. The result is true only
        // when the choice is stored as true and the table view is on.
        s->SetUseLivePreview(c.Stored);
        s->SetViewMode(c.View);
        EXPECT_EQ(s->UseLivePreview(), c.Expected) << c.Stored << " " << c.View;
    }
}

TEST(AppSettings, SavingInTheTreeViewKeepsTheStoredLivePreviewChoice)
{
    const QString file = NewSettingsFile();
    auto a = NewSettings(file);
    a->SetUseLivePreview(true);
    a->SetViewMode(vmTree);
    a->SaveSettings();

    auto b = NewSettings(file);
    b->LoadSettings();
    // The two accessors differ on purpose: this one gives the stored choice, while UseLivePreview
    // also looks at the view mode. Saving the latter would write false in the tree view and lose
    // the user's choice for good.
    EXPECT_TRUE(b->UseLivePreviewSetting());
    EXPECT_FALSE(b->UseLivePreview());
    b->SetViewMode(vmTable);
    EXPECT_TRUE(b->UseLivePreview());
}

TEST(AppSettings, TheLanguageIsTheTranslationControllers)
{
    // The settings object passes the language on to the controller and reads it back from there,
    // so the controller needs a folder with the test languages before one can be chosen.
    LanguageController().SetLanguagesPath(QStringLiteral(KORVANE_TEST_DATA "/Languages"));
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    s->SetCurrentLanguage(QStringLiteral("de"));
    EXPECT_EQ(LanguageController().CurrentLanguage(), "de");
    EXPECT_EQ(s->CurrentLanguage(), "de");
    s->SaveSettings();
    EXPECT_EQ(ReadIni(file)->ReadString("Preferences", "Language", QString()), "de");

    // Empty hands over the system's language (the controller keeps its
    // language when the system names none, and takes "en" for one it lacks).
    const QString os = AppSettingsPlatform::OSLanguage();
    s->SetCurrentLanguage(QString());
    // The earlier "de" is still in force when the system names no language, and is also right when
    // the system's own is "de". Any other system language is expected to end as "en".
    EXPECT_EQ(s->CurrentLanguage(), os.isEmpty() || os == "de" ? QStringLiteral("de") : QStringLiteral("en"));
}

TEST(AppSettings, EmptyFoldersBecomeTheDocumentsAndLogFolders)
{
    auto s = NewSettings();
    s->SetSaveResultsDirectory(QStringLiteral("/somewhere/"));
    s->SetSaveResultsDirectory(QString());
    EXPECT_EQ(s->SaveResultsDirectory(), AppSettingsPlatform::DocumentsFolder());

    const QString created = MakeTempFolder() + QStringLiteral("/new/logs");
    s->SetLogDirectory(created);
    // The setter creates the folder with its missing parent "new" and keeps the path as it was
    // given.
    EXPECT_EQ(s->LogDirectory(), created);
    EXPECT_TRUE(QFileInfo(created).isDir());

    // A folder below a regular file can never be created.
    const QString blocker = WriteFile(MakeTempFolder() + QStringLiteral("/file"), "x");
    // When the folder can't be created, the setting goes to the standard log folder and not back
    // to the last good value, which here was the folder created above.
    s->SetLogDirectory(blocker + QStringLiteral("/logs"));
    EXPECT_EQ(s->LogDirectory(), AppSettingsPlatform::LogFolder());
    EXPECT_TRUE(QFileInfo(AppSettingsPlatform::LogFolder()).isDir());

    s->SetLogDirectory(QString());
    EXPECT_EQ(s->LogDirectory(), AppSettingsPlatform::LogFolder());
}

TEST(AppSettings, SoundPathsAreKeptOnlyForExistingFiles)
{
    const QString folder = MakeTempFolder();
    const QString sound = WriteFile(folder + QStringLiteral("/ding.mp3"), "ID3");
    // The good path comes first, so the later rows show that a bad path clears the sound set
    // before instead of leaving it. The folder row matters because the path exists but is no file.
    const struct { QString Path; QString Expected; } cases[] = {
        {sound, sound}, {folder + QStringLiteral("/missing.mp3"), QString()}, {folder, QString()}, {QString(), QString()}};
    auto s = NewSettings();
    for (const auto& c : cases) {
        s->SetSoundPathsScanned(c.Path);
        s->SetSoundAllProcessed(c.Path);
        s->SetSoundScanComplete(c.Path);
        EXPECT_EQ(s->SoundPathsScanned(), c.Expected) << c.Path.toStdString();
        EXPECT_EQ(s->SoundAllProcessed(), c.Expected);
        EXPECT_EQ(s->SoundScanComplete(), c.Expected);
    }
}

TEST(AppSettings, DisableMonitorKeepsTheMarkerFileInStep)
{
    auto s = NewSettings();
    const QString marker = MarkerPath();
    // The marker lies in the data folder shared with other tests, so a leftover would make the
    // next check meaningless; the test stops here if there is one.
    ASSERT_FALSE(QFileInfo::exists(marker));   // the reset of a new object removed it

    s->SetDisableMonitor(false);   // missing: nothing to do
    EXPECT_FALSE(QFileInfo::exists(marker));

    s->SetDisableMonitor(true);
    EXPECT_TRUE(QFileInfo(marker).isFile());
    EXPECT_EQ(QFileInfo(marker).size(), 0);

    // Content is put into the normally empty marker so that a setter which creates it anew would
    // be noticed.
    WriteFile(marker, "kept");
    s->SetDisableMonitor(true);   // present: left untouched
    EXPECT_EQ(ReadFile(marker), "kept");
    EXPECT_TRUE(s->DisableMonitor());

    s->SetDisableMonitor(false);
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(s->DisableMonitor());

    // The marker has to exist before the reset, or its absence afterwards would prove nothing.
    s->SetDisableMonitor(true);
    s->ResetToDefaults(false);   // a reset removes the marker too
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(AppSettings, AnIgnoreListEntryWithALineBreakIsRefused)
{
    auto s = NewSettings();
    const QStringList before = s->IgnoreList();
    for (const QString& bad : {QStringLiteral("/a\n/b"), QStringLiteral("/a\r"), QStringLiteral("\r\n")}) {
        // A single bad entry refuses the whole list: the result is false, "/fine/" is not taken
        // over either, and the list held before stays as it was. Callers therefore have to look at
        // the result.
        EXPECT_FALSE(s->SetIgnoreList({QStringLiteral("/fine/"), bad}));
        EXPECT_EQ(s->IgnoreList(), before);
    }
}

TEST(AppSettings, UseDarkThemeFollowsTheTheme)
{
    auto s = NewSettings();
    s->SetAppTheme(TAppThemeMode::Light);
    EXPECT_FALSE(s->UseDarkTheme());
    s->SetAppTheme(TAppThemeMode::Dark);
    EXPECT_TRUE(s->UseDarkTheme());
    s->SetAppTheme(TAppThemeMode::OS);
    // In this mode the answer comes from the desktop's setting, which varies between machines, so
    // it is compared with the platform call and not with a fixed value.
    EXPECT_EQ(s->UseDarkTheme(), AppSettingsPlatform::OSDarkMode());
}

// ---- Reset, version, profile ----------------------------------------------------

TEST(AppSettings, ResetRestoresEveryDefaultButKeepsThePerModeCaches)
{
    // An untouched object supplies the defaults to compare with, so the test need not repeat them.
    auto fresh = NewSettings();
    auto s = NewSettings();
    s->SetShowTips(false);
    s->SetScanMode(cmMusic);
    s->SetSkipTrash(false);
    s->SetIgnoreExternal(QDateTime::currentDateTime());
    s->SetSoundScanComplete(WriteFile(MakeTempFolder() + QStringLiteral("/s.wav"), "x"));
    s->SetIgnoreList({QStringLiteral("/mine/")});
    // Folders and masks are saved per scan mode and kept in the scan settings; these are the
    // caches the reset must leave alone.
    ASSERT_TRUE(s->SaveFolders({QStringLiteral("/photos/")}, QStringLiteral("SHA256.Settings"),
                               QStringLiteral("IncludeFolders")));
    s->SaveMasks(QStringLiteral("*.jpg"), QStringLiteral("SHA256.Settings"), QStringLiteral("IncludeMasks"));
    // The copy is taken after the folders and masks were saved, so it contains both caches, and
    // the expected result is put together from it later. Taken earlier, it would lack them.
    TScanSettings scan = s->ScanSettings();
    scan.SetSimilarityThreshold(50);
    scan.SetMinFileSize(10);
    scan.FImageComparison.SetImageSize(32);
    scan.FMusicScanInfo.FTags.SetYear(true);
    scan.FEmailScanInfo.SetTo(true);
    scan.SetDefaultAutoSelection(3);
    scan.SetAutoSelKeepFolder(QStringLiteral("/keep/"));
    s->SetScanSettings(scan);
    s->RawValues().insert(QStringLiteral("WindowWidth"), 800);

    s->ResetToDefaults(false);
    EXPECT_TRUE(s->ShowTips());
    EXPECT_EQ(s->ScanMode(), cmSHA256);
    EXPECT_EQ(s->FileSearchOptions(), fresh->FileSearchOptions());
    EXPECT_FALSE(s->IgnoreExternal().isValid());
    EXPECT_TRUE(s->SoundScanComplete().isEmpty());
    EXPECT_EQ(s->IgnoreList(), AppSettingsPlatform::ProtectedPaths());
    // The window width is gone with the other raw values, and the reset leaves just the running
    // version behind.
    EXPECT_EQ(s->RawValues().keys(), QStringList{QStringLiteral("AppVersion")});

    const TScanSettings after = s->ScanSettings();
    // The expected result is a fresh object's settings plus what a reset with false keeps: the
    // folder and mask caches and the two automatic selection values. The size limit, threshold and
    // image, music and email choices set above must all be back at their defaults.
    TScanSettings expected = fresh->ScanSettings();
    expected.FFolders = scan.FFolders;
    expected.FMasks = scan.FMasks;
    expected.SetDefaultAutoSelection(3);
    expected.SetAutoSelKeepFolder(QStringLiteral("/keep/"));
    EXPECT_EQ(after, expected);
}

TEST(AppSettings, OnlyAUserResetRemovesTheAutomaticSelectionKeys)
{
    const QString file = NewSettingsFile();
    const QString modes = QStringLiteral("[SHA256.Settings]\nAutoSelDefaultMethod=3\nAutoSelKeepFileType=jpg\n"
                                         "AutoSelKeepFolder=/k/\nAutoSelIncludeSubfolders=1\nIncludeMasks=*.jpg\n"
                                         "[Music.Settings]\nAutoSelDefaultMethod=5\nUseFingerprint=1\n");
    WriteIni(file, modes);
    auto s = NewSettings(file);
    s->ResetToDefaults(false);
    // The keys in the file are not touched by a reset that the user did not ask for.
    EXPECT_EQ(ReadIni(file)->ReadString("SHA256.Settings", "AutoSelDefaultMethod", QString()), "3");

    s->ResetToDefaults(true);
    const auto ini = ReadIni(file);
    // The four keys must go from the section of each mode, not just from that of the current one.
    // The Music section held only the method, so the removal also has to cope with keys that are
    // not there.
    for (const char* section : {"SHA256.Settings", "Music.Settings"})
        for (const char* key : {"AutoSelDefaultMethod", "AutoSelKeepFileType", "AutoSelKeepFolder",
                                "AutoSelIncludeSubfolders"})
            EXPECT_FALSE(ini->ValueExists(section, key)) << section << "/" << key;
    // Other keys in the same sections belong to other settings and must survive the removal.
    EXPECT_EQ(ini->ReadString("SHA256.Settings", "IncludeMasks", QString()), "*.jpg");
    EXPECT_EQ(ini->ReadString("Music.Settings", "UseFingerprint", QString()), "1");
}

TEST(AppSettings, IsNewVersionComparesTheStoredVersionExactly)
{
    const QString running = AppSettingsPlatform::AppVersion();
    // The versions are compared as text, not as numbers: the running version with ".0" added
    // counts as a new one. Section and key names match without regard to case, and a missing or
    // empty version counts as new.
    const struct { QString File; bool Expected; } cases[] = {
        {QStringLiteral("[Preferences]\nShowTips=1\n"), true},
        {QStringLiteral("[Other]\nAppVersion=\n"), true},
        {QStringLiteral("[Other]\nAppVersion=0.0.0.1\n"), true},
        {QStringLiteral("[Other]\nAppVersion=") + running + QStringLiteral(" \n"), false},   // values are trimmed
        {QStringLiteral("[Other]\nAppVersion=") + running + QStringLiteral(".0\n"), true},
        {QStringLiteral("[other]\nappversion=") + running + QStringLiteral("\n"), false},
    };
    for (const auto& c : cases) {
        const QString file = NewSettingsFile();
        WriteIni(file, c.File);
        auto s = NewSettings(file);
        EXPECT_FALSE(s->IsNewVersion());   // a reset stores the running version
        // The object held the running version before this load, yet a file without the key must
        // still report a new version. So a missing version does not keep the current value, as
        // missing keys of other settings do.
        s->LoadSettings();
        EXPECT_EQ(s->IsNewVersion(), c.Expected) << c.File.toStdString();
        s->ResetToDefaults(false);
        EXPECT_FALSE(s->IsNewVersion());
    }
}

TEST(AppSettings, TheWholeDiskProfileSetsItsOptionsAndLeavesTheRest)
{
    auto s = NewSettings();
    // Starting from the opposite of each profile value means that an option the profile forgets to
    // set shows up in the comparison.
    SetOppositeOfProfile(*s);
    s->SetScanMode(cmBBB);
    s->SetShowTips(false);
    s->SetIgnoreList({QStringLiteral("/mine/")});

    s->AdjustForVeskoScan();
    // The expected options start from a default TFileSearchOptions and then take the scan mode
    // chosen above, which the profile must not change, and two values the profile sets.
    TFileSearchOptions expected;
    expected.ScanMode = cmBBB;
    expected.RemoveEmptyFolders = true;
    expected.CacheFileInfo = false;
    EXPECT_EQ(s->FileSearchOptions(), expected);
    // The profile replaces the user's list with the protected paths, so "/mine/" is gone, while a
    // setting outside the scan options such as ShowTips stays.
    EXPECT_EQ(s->IgnoreList(), AppSettingsPlatform::ProtectedPaths());
    EXPECT_FALSE(s->ShowTips());
}

TEST(AppSettings, TheProtectedPathsCoverTheSystemFolders)
{
    const QStringList paths = AppSettingsPlatform::ProtectedPaths();
    for (const char* folder : {"/proc/", "/sys/", "/dev/", "/run/", "/boot/", "/usr/", "/etc/", "/var/", "/bin/",
                               "/sbin/", "/lib/", "/lib64/", "/snap/", "/lost+found/"})
        EXPECT_TRUE(paths.contains(QString::fromLatin1(folder) + u'*')) << folder;
    // Clearing one returned list must not affect the next call, so a caller can change its own
    // without harming the protection of others.
    QStringList copy = AppSettingsPlatform::ProtectedPaths();
    copy.clear();
    EXPECT_EQ(AppSettingsPlatform::ProtectedPaths(), paths);
}

// ---- Snapshot ------------------------------------------------------------------------

TEST(AppSettings, AScanSnapshotIsACopyLaterChangesDoNotReach)
{
    auto s = NewSettings();
    s->SetSkipZeroSize(true);
    // The snapshot has to be taken before the changes below. A scan works on such a copy, so the
    // options, the ignore list and the nested scan settings must all be detached from the object
    // and not just the first of them.
    const TScanSnapshot snapshot = s->ScanSnapshot();

    s->SetSkipZeroSize(false);
    s->SetIgnoreList({});
    TScanSettings scan = s->ScanSettings();
    scan.SetMinFileSize(99);
    s->SetScanSettings(scan);

    EXPECT_TRUE(snapshot.FileSearch.SkipZeroSize);
    EXPECT_EQ(snapshot.IgnoreList, AppSettingsPlatform::ProtectedPaths());
    EXPECT_EQ(snapshot.ScanSettings.MinFileSize(), -1);
}

TEST(AppSettings, WorkersReadWhileTheMainThreadWrites)
{
    auto s = NewSettings();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The threads hold references to the local variables above, so they must be joined before the
    // test leaves this scope.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const TScanSnapshot snap = s->ScanSnapshot();
                const bool trash = s->SkipTrash();
                // MinFileSize starts at -1 and is then set to 0 up to 199, so every value written
                // by the main thread passes and is counted as a read.
                if (snap.ScanSettings.MinFileSize() >= -1 && (trash || !trash))
                    ++reads;
            }
        });
    for (int i = 0; i < 200; ++i) {
        s->SetSkipTrash(i % 2 == 0);
        s->SetIgnoreList({QString::number(i)});
        TScanSettings scan = s->ScanSettings();
        scan.SetMinFileSize(i);
        s->SetScanSettings(scan);
    }
    // The 200 writes may be over before any reader has been scheduled. Waiting for a first read
    // makes sure the readers have done something before they are told to stop.
    WaitWithEvents([&] { return reads.load() > 0; });
    // The flag must be set before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    // The loop's last round wrote 199, so no write was lost to the readers' work.
    EXPECT_EQ(s->ScanSettings().MinFileSize(), 199);
}

// ---- Secrets ---------------------------------------------------------------------------

TEST(AppSettings, ExportedSettingsTextHasTheSecretsRedacted)
{
    auto s = NewSettings();
    // The buffer starts with text of its own, and SaveToStream merges the settings into it:
    // ClientId is kept, the secrets are replaced and the [File Search] section is added. One
    // secret is left empty on purpose.
    QByteArray data("[Dropbox.Settings]\nClientId=abc123\nClientSecret=s3cr3t\n"
                    "[Dropbox.Settings.Data]\nToken=refresh-me\n[OneDrive.Settings]\nClientSecret=\n");
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    s->SaveToStream(&buffer);
    buffer.close();

    const QString text = QString::fromUtf8(data);
    EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(text.contains(QStringLiteral("refresh-me")));
    EXPECT_TRUE(text.contains(QStringLiteral("ClientId=abc123")));
    EXPECT_TRUE(text.contains(QStringLiteral("ClientSecret=") + RedactedValue));
    // An empty secret stays empty and gets no redaction mark, so the exported text still shows
    // that none was set.
    EXPECT_TRUE(text.contains(QStringLiteral("[OneDrive.Settings]\nClientSecret=\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[File Search]")));
    // These three bytes are the UTF-8 byte order mark at the start of the text.
    EXPECT_TRUE(data.startsWith("\xEF\xBB\xBF"));

    // The redaction is also called directly, for a key that the exported text above does not
    // contain. The neighbouring key in the same section must come through unchanged.
    const QByteArray bundle = RedactSettingsText("[GoogleDrive.Settings.Data]\nStorageData=QUJD\nOther=1\n");
    EXPECT_FALSE(bundle.contains("QUJD"));
    EXPECT_TRUE(bundle.contains("Other=1"));
}

TEST(AppSettings, TheCloudCredentialsAreReadFromTheirSection)
{
    const QString file = NewSettingsFile();
    auto s = NewSettings(file);
    EXPECT_EQ(s->ReadString(QStringLiteral("Dropbox.Settings"), QStringLiteral("ClientId")), QString());
    EXPECT_FALSE(QFileInfo::exists(file));   // reading creates nothing

    // The file appears after the object was made and already asked once, and no load follows. The
    // next reads must find the new values, so ReadString has to go to the file and can't answer
    // from what it saw before.
    WriteIni(file, QStringLiteral("[Dropbox.Settings]\nClientId=abc\nClientSecret=def\n"));
    // The section is given in lower case here and is still found; the key missing below yields an
    // empty string.
    EXPECT_EQ(s->ReadString(QStringLiteral("dropbox.settings"), QStringLiteral("ClientSecret")), "def");
    EXPECT_EQ(s->ReadString(QStringLiteral("Dropbox.Settings"), QStringLiteral("RedirectUri")), QString());
}

TEST(AppSettings, TheAccessorReturnsOneInstanceKeptInTheDataFolder)
{
    TAppSettings& a = AppSettings();
    TAppSettings& b = AppSettings();
    EXPECT_EQ(&a, &b);
    // This instance is shared by the whole process, so the check relies on no earlier test having
    // changed its scan mode.
    EXPECT_EQ(a.ScanMode(), cmSHA256);

    a.SaveSettings();
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvane/Korvane.appsettings");
    EXPECT_EQ(a.FileName(), expected);
    EXPECT_TRUE(QFileInfo(expected).isFile());
}
