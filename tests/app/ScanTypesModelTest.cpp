/*
 * Checks the scan enums, the flag sets and records built on them, and the messages that carry
 * them. Enum values are compared with numbers written out by hand, so a moved enumerator fails
 * here. The flag tests load a known bit pattern, change fields through setters and compare the
 * whole pattern, which exposes a write to a neighbouring bit. The message test uses the shared
 * default manager, so it subscribes, sends and unsubscribes within one test.
 */
#include "uScanTypes.Enums.h"
#include "uScanTypes.Messages.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"

#include <gtest/gtest.h>

#include <typeindex>

// Ordinals are stored in the settings file and compared as numbers.
TEST(ScanTypesModel, OrdinalsKeepTheirStoredValues)
{
    struct TCase { int Ordinal; int Expected; };
    // The long enums are pinned at chosen points, and each point also guards what comes before it:
    // in an implicitly numbered enum, a new entry between sfFileMask (31) and sfScanArchives (39)
    // would push the latter to 40.
    const TCase cases[] = {
        {cmSHA256, 0}, {cmBBB, 1}, {cmFAST, 2}, {cmMusic, 3}, {cmOutlook, 4},
        {cmFolderComparison, 5}, {cmGoogleDrive, 6}, {cmMacMail, 7}, {cmDropBox, 8},
        {cmEmptyFolders, 9}, {cmITunes, 10}, {cmOneDrive, 11}, {cmMacMusic, 12},
        {cmStandard, 13}, {cmPhotos, 14}, {ComparisonModeCount, 15},
        {ssIdle, 0}, {ssStarted, 1}, {ssScanFolders, 2}, {ssAnalysing, 3}, {ssProcessing, 4},
        {ssComparing, 5}, {ssStopping, 6}, {ssFinishing, 7}, {ssFinished, 8}, {ssSorting, 9},
        {atGroup, 0}, {atModified, 4}, {atYear, 12}, {atMaster, 18}, {atURL, 19},
        {raDeletePermanently, 0}, {raReplaceWithHardLink, 6}, {raRemoveByFolder, 9},
        {soAsc, 0}, {soDesc, 1}, {vmTable, 0}, {vmTree, 1}, {csmBefore, 0}, {csmAfter, 1},
        {ssUnknown, 0}, {ssSafe, 1}, {ssUnsafe, 2}, {ltSymLink, 0}, {ltHardLink, 1},
        {spmDataSize, 0}, {spmScanCount, 1},
        {sfSkipSysAppFolders, 0}, {sfSkipRecycler, 9}, {sfExcludeContainer, 10},
        {sfShowMediaLibraries, 19}, {sfCacheFileInfo, 20}, {sfLocalFS, 22}, {sfAudioFingerprint, 29},
        {sfCompareMusic, 30}, {sfFileMask, 31}, {sfScanArchives, 39}, {sfThreadSafe, 40},
        {sfDelete, 41}, {sfTrash, 47}, {sfUndo, 48}, {sfThreshold, 49},
        {ffChecked, 0}, {ffVisible, 4}, {ffAutoRemoved, 6},
        {mfAlbum, 0}, {mfYear, 7}, {efTo, 0}, {efFrom, 4}, {efContent, 7},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Ordinal, c.Expected);
}

TEST(ScanTypesModel, StatusTextsAndRunningRange)
{
    // Indexed by status ordinal, so the order must follow the enum. The loop reads ScanStatusCount
    // entries; a status added without a text here would make it read past the array.
    const char* expected[] = {"Idle", "Started", "Scanning folders", "Analyzing files", "Processing files",
                              "Comparing files", "Stopping", "Finishing", "Finished", "Sorting"};
    for (int i = 0; i < ScanStatusCount; ++i) {
        const auto status = static_cast<TScanStatus>(i);
        EXPECT_EQ(ScanStatusText(status), QString::fromLatin1(expected[i]));
        // Running covers ssStarted (1) to ssFinishing (7). ssSorting (9) comes after ssFinished
        // (8) and does not count, so a plain test for non-idle would be wrong.
        EXPECT_EQ(IsRunningScanStatus(status), i >= 1 && i <= 7) << i;
    }
}

TEST(ScanTypesModel, ScannerFeaturesHoldBit49)
{
    // Bit 49 lies above the 32-bit range, so a mask built by shifting a plain int could not hold
    // it.
    TScannerFeatures features{sfThreshold};
    EXPECT_TRUE(features.Contains(sfThreshold));
    EXPECT_FALSE(features.Contains(sfSkipSysAppFolders));
    EXPECT_EQ(features.Bits(), std::uint64_t{1} << 49);
    features.Include(sfSkipSysAppFolders);
    features.Exclude(sfThreshold);
    EXPECT_EQ(features.Bits(), 1u);
    EXPECT_EQ(sizeof(TScannerFeatures), 8u);
    EXPECT_EQ(sizeof(TFileFlags), 1u);
}

TEST(ScanTypesModel, MusicTagWriteTouchesOnlyItsBit)
{
    TMusicScanTags tags;
    // All eight bits start set, from mfAlbum (0) to mfYear (7); clearing the album alone must turn
    // 0xFF into 0xFE.
    tags.FFlags = TMusicFlags::FromBits(0xFF);
    tags.SetAlbum(false);
    EXPECT_EQ(tags.FFlags.Bits(), 0xFE);
    EXPECT_TRUE(tags.AnyTag());

    using TSetter = void (TMusicScanTags::*)(bool);
    // SetAlbum has already run, and SetYear waits until after the loop, because the year must
    // remain the one set flag that holds AnyTag true through the last pass.
    const TSetter setters[] = {&TMusicScanTags::SetArtist, &TMusicScanTags::SetBitRate,
                               &TMusicScanTags::SetDuration, &TMusicScanTags::SetGenre,
                               &TMusicScanTags::SetTitle, &TMusicScanTags::SetTrack};
    for (TSetter setter : setters) {
        (tags.*setter)(false);
        EXPECT_TRUE(tags.AnyTag());
    }
    EXPECT_TRUE(tags.Year());
    tags.SetYear(false);
    EXPECT_FALSE(tags.AnyTag());
    tags.SetTitle(true);
    EXPECT_EQ(tags.FFlags.Bits(), 1u << mfTitle);
}

TEST(ScanTypesModel, EmailFieldsMapToTheirBits)
{
    using TGetter = bool (TEmailScanInfo::*)() const;
    using TSetter = void (TEmailScanInfo::*)(bool);
    struct TCase { TGetter Get; TSetter Set; TEmailFlag Bit; };
    const TCase cases[] = {
        {&TEmailScanInfo::To, &TEmailScanInfo::SetTo, efTo},
        {&TEmailScanInfo::BodySize, &TEmailScanInfo::SetBodySize, efBodySize},
        {&TEmailScanInfo::Attachments, &TEmailScanInfo::SetAttachments, efAttachments},
        {&TEmailScanInfo::TimeReceived, &TEmailScanInfo::SetTimeReceived, efTimeReceived},
        {&TEmailScanInfo::From, &TEmailScanInfo::SetFrom, efFrom},
        {&TEmailScanInfo::Subject, &TEmailScanInfo::SetSubject, efSubject},
        {&TEmailScanInfo::TimeSent, &TEmailScanInfo::SetTimeSent, efTimeSent},
        {&TEmailScanInfo::Content, &TEmailScanInfo::SetContent, efContent},
    };
    for (const TCase& c : cases) {
        TEmailScanInfo info;
        // 0x55 is 01010101 in binary, so even bits start set and odd bits clear, and the cases
        // cover switching flags both off and on. For efFrom (4) the getter gives true, and setting
        // false leaves 0x55 ^ 0x10 = 0x45.
        info.FFlags = TEmailFlags::FromBits(0x55);
        const bool was = (0x55 >> c.Bit) & 1;
        EXPECT_EQ((info.*c.Get)(), was);
        (info.*c.Set)(!was);
        EXPECT_EQ(info.FFlags.Bits(), 0x55 ^ (1u << c.Bit));
    }
}

TEST(ScanTypesModel, SettingsRecordsAndEmptyParams)
{
    EXPECT_TRUE(EmptyAutoSelectParams.Key.isEmpty());
    EXPECT_TRUE(EmptyAutoSelectParams.Value.isEmpty());

    TScanConfig config;
    EXPECT_EQ(config.MaxFileSize, -1);
    EXPECT_EQ(config.MinFileSize, -1);
    config.SetScanData({"Token=1", "User=a"});
    EXPECT_EQ(config.ScanData, QStringList({"Token=1", "User=a"}));
}

TEST(ScanTypesModel, MessagesCarryTheirValues)
{
    auto& manager = TMessageManager::DefaultManager();
    TScanStatus seen = ssIdle;
    TChangeScanModeEvent event = csmBefore;
    int resultSets = 0;
    // The handlers hold references to this test's locals, while the shared manager outlives the
    // test, so all three must be unsubscribed before returning. EXPECT checks go on after a
    // failure and still reach that cleanup.
    const auto a = manager.SubscribeToMessage<TScanStatusMessage>(
        [&](const void*, const TScanStatusMessage& m) { seen = m.Value(); });
    const auto b = manager.SubscribeToMessage<TChangeScanModeMessage>(
        [&](const void*, const TChangeScanModeMessage& m) { event = m.Value(); });
    const auto c = manager.SubscribeToMessage<TResultSetChanged>(
        [&](const void*, const TResultSetChanged&) { ++resultSets; });

    manager.Send<TScanStatusMessage>(nullptr, ssComparing);
    manager.Send<TChangeScanModeMessage>(nullptr, csmAfter);
    manager.Send<TResultSetChanged>(nullptr);
    // Nothing in this test listens for TSelectionChanged; the count staying at 1 shows that
    // delivery goes by message type.
    manager.Send<TSelectionChanged>(nullptr);
    EXPECT_EQ(seen, ssComparing);
    EXPECT_EQ(event, csmAfter);
    EXPECT_EQ(resultSets, 1);
    manager.Unsubscribe(a);
    manager.Unsubscribe(b);
    manager.Unsubscribe(c);
}
