#pragma once

// What a scan leaves out, tallied while it runs, so that its end can say so:
// how many entries each skip rule left out, in the words of the log lines,
// and which folders the user listed it did not scan, with why.

#include "uScanTypes.Records.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TLeftOutTally final
{
public:
    TLeftOutTally();
    ~TLeftOutTally();
    TLeftOutTally(const TLeftOutTally&) = delete;
    TLeftOutTally& operator=(const TLeftOutTally&) = delete;

    // Forgets everything (a new scan). Not while a scan runs.
    void Reset();

    // One entry left out. AText is the log line's text before the entry's
    // name ("File skipped (include masks): "). Any thread.
    void Count(QStringView AText);
    // A folder the user listed that the scan did not scan, with the words of
    // the log line that says why (ADetail: what the line says after the
    // path, such as the reason a folder cannot be read). The first reason
    // given for a folder stands.
    void NameFolder(const QString& APath, QStringView AText, const QString& ADetail = QString());
    // The same, with the reason in words of the caller's own.
    void NameFolderWithReason(const QString& APath, const QString& AReason);

    // Of the files a loaded scan listed: how many, and how many are gone.
    // The scan thread, once a scan.
    void CountListedFiles(std::int64_t AListed, std::int64_t AMissing);

    TScanLeftOut Result() const;
    // How many entries were left out: the folders named and the entries of
    // every cause together, the one number of skipped entries the progress,
    // the end of the scan and the runner show. Any thread.
    std::int64_t Total() const;

private:
    struct TCounts;
    const std::unique_ptr<TCounts> FCounts;
    std::atomic<std::int64_t> FListed{0};
    std::atomic<std::int64_t> FMissing{0};
    mutable std::mutex FLock;  // guards FFolders
    std::vector<TLeftOutFolder> FFolders;  // in the order the walk met them: the order listed
};
