#include "Common.ThreadStop.h"
#include "EndlessServer.h"
#include "FakeCloudServer.h"
#include "FakePacer.h"
#include "uRESTClient.h"
#include "uScanner.Cloud.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cloud_test;

TEST(RESTClient, HeaderJsonIsAsciiWithEveryOtherCharacterEscaped)
{
    const QJsonObject arg{{"path", QStringLiteral("/Fotos/Äpfel 😀.jpg")}, {"size", "w256h256"}};
    const QByteArray text = JsonToAsciiText(arg);
    for (const char ch : text)
        EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << text.constData();
    EXPECT_TRUE(text.contains("\\u00c4pfel \\ud83d\\ude00.jpg")) << text.constData();
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), arg);
}

TEST(RESTClient, FormValuesArePercentEncodedPlusIncluded)
{
    EXPECT_EQ(EncodeFormFields({{"code", "a+b c&d=e/ü"}, {"grant_type", "authorization_code"}}),
              "code=a%2Bb%20c%26d%3De%2F%C3%BC&grant_type=authorization_code");
}

TEST(RESTClient, PostsJsonWithTheAuthenticatorsHeaderAndReadsTheAnswer)
{
    TFakeCloudServer server([](const TFakeRequest&) { return TFakeAnswer::Json({{"name", "x"}, {"size", 12}}); });
    TRESTClient client(server.Base() + "/2/", std::make_shared<THTTPBasicAuthenticator>("id", "secret"));
    TRESTRequest request(client);
    request.Resource = "/files/get_metadata";
    request.SetJSONBody(QJsonObject{{"path", "/a"}});
    request.Execute();
    ASSERT_EQ(server.Requests().size(), 1u);
    const TFakeRequest& sent = server.Requests()[0];
    EXPECT_EQ(sent.Method, "POST");
    EXPECT_EQ(sent.Path, "/2/files/get_metadata");
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.Header("Authorization"), "Basic " + QByteArray("id:secret").toBase64());
    EXPECT_EQ(sent.Json().value("path").toString(), "/a");
    EXPECT_EQ(request.Response.StatusCode, 200);
    EXPECT_EQ(request.Response.ContentType, "application/json");
    EXPECT_EQ(request.Response.GetSimpleValue("name"), "x");
    EXPECT_EQ(request.Response.GetSimpleValue("size"), "12");
    EXPECT_EQ(request.Response.GetSimpleValue("missing"), "");
}

TEST(RESTClient, ASilentServerTimesOut)
{
    TFakeCloudServer server([](const TFakeRequest&) {
        TFakeAnswer answer;
        answer.Silent = true;
        return answer;
    });
    TRESTClient client(server.Base());
    client.Limits.TimeoutMs = 300;
    TRESTRequest request(client);
    try {
        request.Execute();
        ADD_FAILURE() << "no error";
    } catch (const ERESTError& e) {
        // What timed out, and after how long.
        EXPECT_STREQ(e.what(), "timed out (no answer from 127.0.0.1 within 0.3 s)");
    }
}

TEST(RESTClient, AnAnswerOverTheCapIsRefused)
{
    TFakeCloudServer server([](const TFakeRequest&) { return TFakeAnswer::Text(QByteArray(8192, 'x')); });
    TRESTClient client(server.Base());
    client.Limits.MaxBytes = 1024;
    TRESTRequest request(client);
    EXPECT_THROW(request.Execute(), ERESTError);
    EXPECT_TRUE(request.Response.RawBytes.isEmpty());
}

// A server that never ends its answer: the request ends the moment the
// answer passes the cap, with why, and the answer is never read far ahead of
// the client. The client takes its time (its stop is asked every 50 ms and
// answers slowly), so whatever Qt's network thread read ahead meanwhile is
// what the server could send.
TEST(RESTClient, AnEndlessAnswerEndsAtTheCapAndIsNeverReadAhead)
{
    constexpr qint64 cap = 4 * 1024 * 1024;
    constexpr qint64 limit = 256 * 1024 * 1024;
    // A listing is asked for with GET (Drive, OneDrive) or with a POST of a
    // body (Dropbox), which Qt starts another way.
    for (const TRESTMethod method : {TRESTMethod::Get, TRESTMethod::Post}) {
        SCOPED_TRACE(method == TRESTMethod::Get ? "GET" : "POST");
        TEndlessServer server(limit);
        TRESTClient client(server.Base());
        client.Limits.MaxBytes = cap;
        client.Stopped = [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        };
        TRESTRequest request(client);
        request.Method = method;
        if (method == TRESTMethod::Post)
            request.SetJSONBody(QJsonObject{{"path", "/a"}});
        try {
            request.Execute();
            ADD_FAILURE() << "no error";
        } catch (const ERESTError& e) {
            EXPECT_STREQ(e.what(), "the answer is larger than 4194304 bytes");
        }
        EXPECT_TRUE(request.Response.RawBytes.isEmpty());
        EXPECT_EQ(server.Requests(), 1);
        // The cap, a slice held by Qt and what the kernel's socket buffers of
        // both ends hold (a few MB on the loopback); never the server's 256 MB.
        EXPECT_LT(server.Sent(), cap + 24 * 1024 * 1024) << server.Sent() << " bytes sent";
    }
}

namespace {

struct TBearer final : IRESTAuthenticator
{
    QByteArray AuthorizationHeader() const override { return "Bearer secret-token"; }
};

// Answers "/away" and "/near" with AStatus to another origin and to "/here";
// everything else with "same origin".
void RedirectFrom(TFakeCloudServer& AOrigin, const TFakeCloudServer& AOther, int AStatus)
{
    AOrigin.SetHandler([&AOther, AStatus](const TFakeRequest& ARequest) {
        TFakeAnswer answer = TFakeAnswer::Text("", AStatus);
        if (ARequest.Path == QLatin1String("/away"))
            answer.Headers.append(qMakePair(QByteArray("Location"), (AOther.Base() + "/landing").toLatin1()));
        else if (ARequest.Path == QLatin1String("/near"))
            answer.Headers.append(qMakePair(QByteArray("Location"), QByteArray("/here")));
        else
            return TFakeAnswer::Text("same origin");
        return answer;
    });
}

} // namespace

TEST(RESTClient, TheBearerHeaderNeverFollowsARedirectToAnotherOrigin)
{
    TFakeCloudServer other([](const TFakeRequest&) { return TFakeAnswer::Text("elsewhere"); });
    TFakeCloudServer origin;
    RedirectFrom(origin, other, 307);
    TRESTClient client(origin.Base(), std::make_shared<TBearer>());
    TRESTRequest request(client);
    request.Method = TRESTMethod::Get;

    request.Resource = "/away";
    request.Execute();
    EXPECT_EQ(request.Response.RawBytes, "elsewhere");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_TRUE(other.Requests()[0].Header("Authorization").isEmpty());

    request.Resource = "/near";
    request.Execute();
    EXPECT_EQ(request.Response.RawBytes, "same origin");
    EXPECT_EQ(origin.RequestsTo("/here").at(0).Header("Authorization"), "Bearer secret-token");
}

TEST(RESTClient, ABodyNeverFollowsARedirectToAnotherOrigin)
{
    struct TCase
    {
        int Status;
        TRESTMethod Method;
        bool Refused;  // else followed as a GET without body
    };
    // 307 and 308 keep method and body; 301 and 302 turn a POST into a GET
    // (and keep other methods); 303 always asks with GET.
    const TCase cases[] = {
        {307, TRESTMethod::Post, true},  {308, TRESTMethod::Post, true},   {307, TRESTMethod::Patch, true},
        {301, TRESTMethod::Patch, true}, {302, TRESTMethod::Delete, true}, {301, TRESTMethod::Post, false},
        {302, TRESTMethod::Post, false}, {303, TRESTMethod::Post, false},  {303, TRESTMethod::Patch, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        TFakeCloudServer other([](const TFakeRequest&) { return TFakeAnswer::Text("elsewhere"); });
        TFakeCloudServer origin;
        RedirectFrom(origin, other, c.Status);
        TRESTClient client(origin.Base(), std::make_shared<THTTPBasicAuthenticator>("id", "secret"));
        TRESTRequest request(client);
        request.Method = c.Method;
        request.Resource = "/away";
        request.AddFormField("refresh_token", "the-refresh-token");
        if (c.Refused) {
            EXPECT_THROW(request.Execute(), ERESTError);
            EXPECT_TRUE(other.Requests().empty()) << "the other origin received the request";
        } else {
            request.Execute();
            ASSERT_EQ(other.Requests().size(), 1u);
            EXPECT_EQ(other.Requests()[0].Method, "GET");
            EXPECT_TRUE(other.Requests()[0].Body.isEmpty());
            EXPECT_TRUE(other.Requests()[0].Header("Authorization").isEmpty());
        }
        // Within the origin the body goes along.
        request.Resource = "/near";
        request.Execute();
        EXPECT_EQ(request.Response.RawBytes, "same origin");
        const TFakeRequest here = origin.RequestsTo("/here").at(0);
        if (c.Refused) {
            EXPECT_EQ(here.Form("refresh_token"), "the-refresh-token");
        }
    }
}

TEST(RESTClient, NoHeaderOfOursFollowsARedirectToAnotherOrigin)
{
    // A thumbnail request: a POST without a body whose header holds the
    // user's path; 301 and 302 turn it into a GET, 307 keeps the POST.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        TFakeCloudServer other([](const TFakeRequest&) { return TFakeAnswer::Text("elsewhere"); });
        TFakeCloudServer origin;
        RedirectFrom(origin, other, status);
        TRESTClient client(origin.Base(), std::make_shared<TBearer>());
        TRESTRequest request(client);
        request.AddHeader("Content-Type", "text/plain");
        request.AddHeader("Dropbox-API-Arg", R"({"path":"/Private/tax 2025.pdf"})");
        request.AddHeader("X-Custom", "ours");

        request.Resource = "/away";
        request.Execute();
        EXPECT_EQ(request.Response.RawBytes, "elsewhere");
        ASSERT_EQ(other.Requests().size(), 1u);
        for (const QByteArray name : {"Authorization", "Dropbox-API-Arg", "X-Custom", "Content-Type"})
            EXPECT_TRUE(other.Requests()[0].Header(name).isEmpty()) << name.constData() << " reached the other origin";

        // Within the origin they all go along.
        request.Resource = "/near";
        request.Execute();
        const TFakeRequest here = origin.RequestsTo("/here").at(0);
        EXPECT_EQ(here.Header("Dropbox-API-Arg"), R"({"path":"/Private/tax 2025.pdf"})");
        EXPECT_EQ(here.Header("X-Custom"), "ours");
        EXPECT_EQ(here.Header("Authorization"), "Bearer secret-token");
    }
}

namespace {

// A server that takes every request and never answers, and a stop that comes
// once it has one.
struct TSilentServer
{
    TSilentServer()
        : Server([](const TFakeRequest&) {
              TFakeAnswer answer;
              answer.Silent = true;
              return answer;
          })
    {
    }
    std::function<bool()> StopOnceAsked() const
    {
        return [this] { return !Server.Requests().empty(); };
    }
    TFakeCloudServer Server;
};

} // namespace

TEST(RESTClient, AStopEndsARequestToAServerThatNeverAnswersAndNoTryFollows)
{
    TSilentServer silent;
    TRESTClient client(silent.Server.Base());
    // Only the stop ends it long before this: the watchdog of the test.
    client.Limits.TimeoutMs = 30000;
    client.Stopped = silent.StopOnceAsked();
    for (const int tries : {1, 2}) {
        SCOPED_TRACE(tries);
        silent.Server.ClearRequests();
        TRESTRequest request(client);
        request.Method = TRESTMethod::Get;
        try {
            TryExecute(request, tries);
            ADD_FAILURE() << "no error";
        } catch (const ERESTError& e) {
            EXPECT_STREQ(e.what(), "stopped");
        }
        EXPECT_EQ(silent.Server.Requests().size(), 1u);
    }
    // A request of a client that is stopped already is not sent at all.
    silent.Server.ClearRequests();
    client.Stopped = [] { return true; };
    TRESTRequest request(client);
    EXPECT_THROW(request.Execute(), ERESTError);
    EXPECT_TRUE(silent.Server.Requests().empty());
}

// The work a thread runs for may be given up (a closed picker, a preview no
// longer wanted): its stop ends a pending request and a throttled wait as the
// client's own stop does.
TEST(RESTClient, AStopOfTheThreadsWorkEndsItsRequestAndItsThrottledWait)
{
    TSilentServer silent;
    TRESTClient client(silent.Server.Base());
    client.Limits.TimeoutMs = 30000;  // the test's watchdog
    {
        const TThreadStopScope stop(silent.StopOnceAsked());
        TRESTRequest request(client);
        request.Method = TRESTMethod::Get;
        EXPECT_THROW(request.Execute(), ERESTStopped);
        EXPECT_EQ(silent.Server.Requests().size(), 1u);
    }

    TPacerScope pacing;
    TFakeCloudServer busy([](const TFakeRequest&) { return ThrottledAnswer(429, "30"); });
    TRESTClient busyClient(busy.Base());
    bool stopped = false;
    pacing.Pacer->OnPause = [&stopped] { stopped = true; };
    const TThreadStopScope stop([&stopped] { return stopped; });
    TRESTRequest request(busyClient);
    request.Execute();
    EXPECT_EQ(request.Response.StatusCode, 429);
    EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{30});
}

TEST(RESTClient, ARedirectLoopEnds)
{
    TFakeCloudServer server([](const TFakeRequest&) {
        TFakeAnswer answer = TFakeAnswer::Text("", 302);
        answer.Headers.append(qMakePair(QByteArray("Location"), QByteArray("/again")));
        return answer;
    });
    TRESTClient client(server.Base());
    TRESTRequest request(client);
    EXPECT_THROW(request.Execute(), ERESTError);
    EXPECT_LE(server.Requests().size(), 6u);
}

TEST(RESTClient, AnErrorStatusIsAnAnswerNotAnException)
{
    TFakeCloudServer server([](const TFakeRequest&) { return TFakeAnswer::Json({{"error_summary", "path/not_found/"}}, 409); });
    TRESTClient client(server.Base());
    TRESTRequest request(client);
    request.Execute();
    EXPECT_EQ(request.Response.StatusCode, 409);
    EXPECT_EQ(request.Response.GetSimpleValue("error_summary"), "path/not_found/");
}

TEST(CloudRequests, TryExecuteStopsAtSuccessOrBadRequestAndRetriesOtherwise)
{
    struct TCase
    {
        std::vector<int> Statuses;
        int Count;
        int ExpectedRequests;
        int ExpectedStatus;
        std::vector<qint64> ExpectedWaits;
    };
    // A throttled answer is waited out inside the request, not a try of its own.
    const TCase cases[] = {
        {{200}, 2, 1, 200, {}},           {{500, 200}, 2, 2, 200, {}}, {{400, 200}, 2, 1, 400, {}},
        {{500, 503, 200}, 2, 3, 200, {1}}, {{200}, 0, 0, 0, {}},
        {{429, 429, 429, 429, 429, 500}, 2, 5, 429, {1, 2, 4, 8}},
    };
    for (const TCase& c : cases) {
        TPacerScope pacing;
        size_t next = 0;
        TFakeCloudServer server([&](const TFakeRequest&) { return TFakeAnswer::Text("x", c.Statuses.at(next++)); });
        TRESTClient client(server.Base());
        TRESTRequest request(client);
        TryExecute(request, c.Count);
        EXPECT_EQ(static_cast<int>(server.Requests().size()), c.ExpectedRequests) << c.Count;
        EXPECT_EQ(request.Response.StatusCode, c.ExpectedStatus);
        EXPECT_EQ(pacing.Pacer->Waits, c.ExpectedWaits);
    }
}

TEST(CloudRequests, TryGetValueReadsMembersAndDottedPaths)
{
    const QJsonObject object = QJsonDocument::fromJson(
        R"({"name":"a\"b","n":5,"t":true,"z":null,"metadata":{"rev":"r1"},"o":{"k":[1]},".tag":"file"})").object();
    EXPECT_EQ(TryGetValue(object, "name"), "a\"b");
    EXPECT_EQ(TryGetValue(object, "n"), "5");
    EXPECT_EQ(TryGetValue(object, "t"), "true");
    EXPECT_EQ(TryGetValue(object, "z"), "null");
    EXPECT_EQ(TryGetValue(object, "metadata.rev"), "r1");
    EXPECT_EQ(TryGetValue(object, "o"), R"({"k":[1]})");
    EXPECT_EQ(TryGetValue(object, ".tag"), "file");
    EXPECT_EQ(TryGetValue(object, "missing.rev"), "");
    EXPECT_EQ(TryGetValue(object, "metadata.rev", false), "");
}

TEST(RESTClient, TheWaitAfterAThrottledAnswer)
{
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    struct TCase
    {
        QByteArray RetryAfter;
        int Retry;
        qint64 Seconds;
    };
    const TCase cases[] = {
        // Without a readable Retry-After: 1, 2, 4, 8 s, and 8 s from then on.
        {"", 0, 1}, {"", 1, 2}, {"", 2, 4}, {"", 3, 8}, {"", 6, 8}, {"soon", 1, 2}, {"-5", 0, 1}, {"1.5", 0, 1},
        // Seconds, cut to 60.
        {"7", 3, 7}, {" 7 ", 0, 7}, {"0", 2, 0}, {"60", 0, 60}, {"61", 0, 60}, {"99999999999999999999", 0, 60},
        // HTTP dates, measured from now; a past one asks for no wait.
        {HttpDate(now.addSecs(30)), 0, 30}, {HttpDate(now.addSecs(-30)), 0, 0}, {HttpDate(now.addSecs(3600)), 3, 60},
        {"Fri, 01 May 2026 12:00:45 +0000", 0, 45},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ThrottleWait(c.RetryAfter, c.Retry, now, 60).count(), c.Seconds)
            << c.RetryAfter.constData() << " retry " << c.Retry;
}

TEST(RESTClient, AThrottledRequestIsAskedAgainAfterTheWaitsItNames)
{
    struct TCase
    {
        const char* Name;
        std::vector<std::pair<int, QByteArray>> Answers;  // status, Retry-After
        int ExpectedStatus;
        std::vector<qint64> ExpectedWaits;
    };
    const QByteArray date = HttpDate(TFakePacer().Clock.addSecs(20));
    const TCase cases[] = {
        {"429 once", {{429, ""}, {200, ""}}, 200, {1}},
        {"503 with seconds", {{503, "3"}, {200, ""}}, 200, {3}},
        {"429 until a date", {{429, date}, {200, ""}}, 200, {20}},
        {"a minute and more", {{429, "3600"}, {200, ""}}, 200, {60}},
        {"throttled every time", {{429, ""}, {503, ""}, {429, ""}, {429, ""}, {429, ""}, {200, ""}}, 429, {1, 2, 4, 8}},
        {"other errors are no throttling", {{500, "5"}, {200, ""}}, 500, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        size_t next = 0;
        TFakeCloudServer server([&](const TFakeRequest&) {
            const auto& [status, retryAfter] = c.Answers.at(next++);
            return ThrottledAnswer(status, retryAfter);
        });
        TRESTClient client(server.Base());
        TRESTRequest request(client);
        request.AddFormField("a", "1");
        request.Execute();
        EXPECT_EQ(request.Response.StatusCode, c.ExpectedStatus);
        EXPECT_EQ(pacing.Pacer->Waits, c.ExpectedWaits);
        EXPECT_EQ(server.Requests().size(), c.ExpectedWaits.size() + 1);
        // Each time the same request, body included.
        for (const TFakeRequest& sent : server.Requests())
            EXPECT_EQ(sent.Form("a"), "1");
    }
}

TEST(RESTClient, AStopEndsTheWaitOfAThrottledRequest)
{
    TPacerScope pacing;
    TFakeCloudServer server([](const TFakeRequest&) { return ThrottledAnswer(429, "30"); });
    TRESTClient client(server.Base());
    bool stopped = false;
    client.Stopped = [&stopped] { return stopped; };
    pacing.Pacer->OnPause = [&stopped] { stopped = true; };
    TRESTRequest request(client);
    request.Execute();
    EXPECT_EQ(request.Response.StatusCode, 429);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{30});

    // The system's pause ends at a stop without spending the wait, and
    // spends a wait of none at once.
    const std::shared_ptr<IRESTPacer> system = SetRESTPacer(nullptr);
    EXPECT_FALSE(RESTPacer()->Pause(std::chrono::seconds(60), [] { return true; }));
    EXPECT_TRUE(RESTPacer()->Pause(std::chrono::milliseconds(0), {}));
    SetRESTPacer(system);
}
