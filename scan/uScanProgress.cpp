#include "uScanProgress.h"

#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uScanEngine.Internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ScanEngineInternal;

namespace
{
int ClampToInt(std::int64_t AValue)
{
    return static_cast<int>(std::clamp<std::int64_t>(AValue, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}
}

// ---- TScanStopwatch ----

std::int64_t TScanStopwatch::NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TScanStopwatch::Start()
{
    FStoppedNs.store(-1);
    FStartNs.store(NowNs());
}

void TScanStopwatch::Stop()
{
    if (FStoppedNs.load() < 0 && FStartNs.load() != 0)
        FStoppedNs.store(NowNs());
}

std::chrono::milliseconds TScanStopwatch::Elapsed() const
{
    const std::int64_t start = FStartNs.load();
    if (start == 0)
        return std::chrono::milliseconds(0);
    const std::int64_t stopped = FStoppedNs.load();
    const std::int64_t end = stopped >= 0 ? stopped : NowNs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(std::max<std::int64_t>(0, end - start)));
}

// ---- TScanProgress ----

TScanProgress::TScanProgress(const void* ASender, TETAPredictor::TMillisecondClock AClock)
    : FSender(ASender), FETAPredictor(std::move(AClock))
{
}

void TScanProgress::SetStatus(TScanStatus AValue)
{
    const auto old = static_cast<TScanStatus>(FScannerStatus.exchange(AValue) & 0xFF);
    AnnounceStatus(old, AValue);
}

bool TScanProgress::SetStatusUnlessStopping(TScanStatus AValue)
{
    // A plain exchange could overwrite a stop that arrived just before a
    // phase began, and the scan would run on as if never stopped.
    std::int64_t current = FScannerStatus.load();
    do {
        if ((current & 0xFF) == ssStopping)
            return false;
    } while (!FScannerStatus.compare_exchange_weak(current, AValue));
    AnnounceStatus(static_cast<TScanStatus>(current & 0xFF), AValue);
    return true;
}

std::optional<TScanStatus> TScanProgress::MarkStopping()
{
    std::int64_t current = FScannerStatus.load();
    while (IsRunningScanStatus(static_cast<TScanStatus>(current & 0xFF)))
        if (FScannerStatus.compare_exchange_weak(current, ssStopping))
            return static_cast<TScanStatus>(current & 0xFF);
    return std::nullopt;
}

void TScanProgress::AnnounceStatus(TScanStatus AOld, TScanStatus ANew) const
{
    if (AOld == ANew)
        return;
    LogInfo(QStringLiteral("Scanner status: ") + ScanStatusText(ANew));
    const void* sender = FSender;
    auto send = [sender, ANew] { TMessageManager::DefaultManager().SendMessage(sender, TScanStatusMessage(ANew)); };
    if (IsMainThread())
        send();
    else
        Queue(std::move(send));
}

void TScanProgress::ResetResultTotals()
{
    FTotalFilesSize.store(0);
    FDuplicatesSize.store(0);
    FDuplicateCount.store(0);
}

void TScanProgress::StartProcessing(std::int64_t ACount, std::int64_t ASize)
{
    FSizeToProcess.store(ASize);
    FProcessedSize.store(0);
    FCountToProcess.store(ACount);
    FProcessedCount.store(0);
}

QString TScanProgress::CurrentPath() const
{
    std::lock_guard lock(FPathLock);
    return FCurrentPathValue;
}

void TScanProgress::SetCurrentPath(const QString& AValue)
{
    std::lock_guard lock(FPathLock);
    FCurrentPathValue = AValue;
}

void TScanProgress::ResetTimeRemaining()
{
    std::lock_guard lock(FETALock);
    FETAPredictor.Reset();
    FLastETA = std::chrono::milliseconds(0);
}

TScannerProgressInfo TScanProgress::Info(std::int64_t ASkippedCount)
{
    TScannerProgressInfo info;
    info.Status = Status();
    info.TotalCount = ClampToInt(FTotalCount.load());
    info.SkippedCount = ClampToInt(ASkippedCount);
    info.DuplicateCount = ClampToInt(FDuplicateCount.load());
    info.PercentComplete = FPercentComplete.load();
    info.TimeElapsed = FStopWatch.Elapsed();
    {
        // A zero or unknown estimate keeps the last positive one on screen.
        std::lock_guard lock(FETALock);
        const double left = FETAPredictor.Update(info.PercentComplete / 100.0);
        if (left > 0)
            FLastETA = std::chrono::milliseconds(std::llround(left));
        info.TimeRemaining = FLastETA;
    }
    info.CurrentPath = CurrentPath();
    return info;
}

void TScanProgress::Report(double APercent)
{
    FPercentComplete.store(static_cast<float>(APercent));
    FDuplicateCount.store(TFileInfo::DuplicateCount());
}
