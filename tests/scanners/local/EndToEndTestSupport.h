#pragma once

// Whole scans through the engine's scan thread, and what the end-to-end tests
// compare their results with: an answer worked out from the files themselves.

#include "LocalScannerTestSupport.h"
#include "QtTestPrinters.h"

#include "Common.MainThread.h"
#include "uAppSettings.h"
#include "uScanner.Filesystem.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace e2e_test {

using namespace local_test;

// Registers the file-system modes with the process's engine once, and
// takes out the pause between phases.
inline void PrepareEngine()
{
    StartLog();
    ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    static bool registered = false;
    if (!registered) {
        RegisterFilesystemScanModes(ScanEngine());
        registered = true;
    }
}

// Runs one scan in AMode with AConfig to its end.
inline void RunConfiguredScan(TComparisonMode AMode, const TScanConfig& AConfig, bool AExpectFailure = false)
{
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(AMode);
    engine.InitializeScan(AConfig);
    engine.StartScan(AppSettings(), false);
    ASSERT_TRUE(engine.IsScanThreadRunning());
    WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
    EXPECT_EQ(engine.LastScanFailed(), AExpectFailure);
    EXPECT_EQ(engine.Status(), ssFinished);
}

// Runs one scan in AMode to its end: AFolders are scanned (the masters in a
// folder comparison), ACompared only by a mode that scans the second list.
inline void RunScan(TComparisonMode AMode, const QStringList& AFolders, const QStringList& ACompared = {},
                    bool AExpectFailure = false)
{
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*");
    config.SimilarityThreshold = 80;
    config.IncludePaths = AFolders;
    config.ExcludePaths = ACompared;
    RunConfiguredScan(AMode, config, AExpectFailure);
}

// The log lines (as the log writes them) that hold AText.
inline QStringList LogLinesWith(const QString& AText)
{
    QStringList found;
    for (const QString& line : LogText().split(QLatin1Char('\n')))
        if (line.contains(AText))
            found << line;
    return found;
}

// Music scans by audio fingerprint alone, at AThreshold per cent.
inline void UseMusicFingerprints(int AThreshold = 80)
{
    TScanSettings settings = AppSettings().ScanSettings();
    TMusicScanInfo music = settings.MusicScanInfo();
    music.SetUseFingerprint(true);
    music.SetTags(TMusicScanTags{});
    settings.SetMusicScanInfo(music);
    settings.SetSimilarityThreshold(AThreshold);
    AppSettings().SetScanSettings(settings);
}

using TGroups = std::vector<QStringList>;

// The groups as sorted lists of paths relative to ARoot, sorted.
inline TGroups Groups(const QString& ARoot)
{
    TGroups groups;
    for (const auto& group : ScanEngine().GroupList()) {
        QStringList names;
        for (const TFileInfo* item : group->Files())
            names << item->FullName().mid(ARoot.size() + 1);
        names.sort();
        groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

// ASize bytes of a reproducible random content.
inline QByteArray RandomBytes(qsizetype ASize, unsigned ASeed)
{
    std::mt19937 random(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The SHA-256 of a file's bytes, read here rather than by the scanner.
inline QByteArray ContentHash(const QString& APath)
{
    return QCryptographicHash::hash(korvane::test::ReadFile(APath), QCryptographicHash::Sha256).toHex();
}

// The paths that share a content with another, as sorted groups.
inline TGroups SharedGroups(std::map<QByteArray, QStringList> AByContent)
{
    TGroups groups;
    for (auto& [content, names] : AByContent)
        if (names.size() > 1) {
            names.sort();
            groups.push_back(names);
        }
    std::sort(groups.begin(), groups.end());
    return groups;
}

// The files below ARoot (links not followed) that share their bytes with
// another, as sorted groups of paths relative to ARoot.
inline TGroups ContentGroups(const QString& ARoot)
{
    std::map<QByteArray, QStringList> byContent;
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        byContent[ContentHash(path)] << path.mid(ARoot.size() + 1);
    }
    return SharedGroups(std::move(byContent));
}

} // namespace e2e_test
