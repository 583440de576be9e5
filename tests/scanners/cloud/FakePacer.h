#pragma once

// The waits of throttled requests, seen without spending them: a pacer whose
// clock stands still and whose pause only records what was asked; and the
// throttled answers a fake service gives once before it answers as usual.

#include "FakeCloudServer.h"
#include "uRESTClient.h"

#include <QDateTime>
#include <QLocale>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cloud_test {

class TFakePacer final : public IRESTPacer
{
public:
    QDateTime Now() override { return Clock; }
    bool Pause(std::chrono::milliseconds ADelay, const std::function<bool()>& AStopped) override
    {
        Waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(ADelay).count());
        if (OnPause)
            OnPause();
        return !(AStopped && AStopped());
    }

    QDateTime Clock = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::vector<qint64> Waits;  // in seconds, in the order asked
    std::function<void()> OnPause;  // what happens while it waits (a user's stop)
};

// Installs a fake pacer for as long as it lives.
class TPacerScope
{
public:
    TPacerScope() : FPrevious(SetRESTPacer(Pacer)) {}
    ~TPacerScope() { SetRESTPacer(FPrevious); }
    TPacerScope(const TPacerScope&) = delete;
    TPacerScope& operator=(const TPacerScope&) = delete;

    std::shared_ptr<TFakePacer> Pacer = std::make_shared<TFakePacer>();

private:
    std::shared_ptr<IRESTPacer> FPrevious;
};

// A time as an HTTP date (IMF-fixdate) for Retry-After.
inline QByteArray HttpDate(const QDateTime& AUtc)
{
    return QLocale::c().toString(AUtc.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// A throttled answer, with a Retry-After when one is given.
inline TFakeAnswer ThrottledAnswer(int AStatus, const QByteArray& ARetryAfter)
{
    TFakeAnswer answer = TFakeAnswer::Json({{"error", "slow down"}}, AStatus);
    if (!ARetryAfter.isEmpty())
        answer.Headers.append({"Retry-After", ARetryAfter});
    return answer;
}

using TFakeOverride = std::function<std::optional<TFakeAnswer>(const TFakeRequest&)>;

// Answers the first request AMatches picks with the throttled answer; the
// service answers every other request.
inline TFakeOverride ThrottleOnce(std::function<bool(const TFakeRequest&)> AMatches, int AStatus,
                                  const QByteArray& ARetryAfter)
{
    auto done = std::make_shared<bool>(false);
    return [=](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (*done || !AMatches(ARequest))
            return std::nullopt;
        *done = true;
        return ThrottledAnswer(AStatus, ARetryAfter);
    };
}

// The throttling every service's listings are tested with: both statuses,
// without Retry-After, with seconds and with a date (30 s after the fake
// pacer's clock), on the listing's first request and on a later page's.
struct TThrottleCase
{
    const char* Name;
    int Status;
    QByteArray RetryAfter;
    bool OnNextPage;
    qint64 ExpectedWait;  // seconds
};

inline std::vector<TThrottleCase> ThrottleCases()
{
    const QByteArray date = HttpDate(TFakePacer().Clock.addSecs(30));
    std::vector<TThrottleCase> cases;
    for (const bool next : {false, true}) {
        cases.push_back({next ? "429 on a next page" : "429 on the first page", 429, {}, next, 1});
        cases.push_back({next ? "429 for 7 s on a next page" : "429 for 7 s on the first page", 429, "7", next, 7});
        cases.push_back({next ? "429 until a date on a next page" : "429 until a date on the first page", 429, date,
                         next, 30});
        cases.push_back({next ? "503 on a next page" : "503 on the first page", 503, {}, next, 1});
        cases.push_back({next ? "503 for 7 s on a next page" : "503 for 7 s on the first page", 503, "7", next, 7});
        cases.push_back({next ? "503 until a date on a next page" : "503 until a date on the first page", 503, date,
                         next, 30});
    }
    return cases;
}

} // namespace cloud_test
