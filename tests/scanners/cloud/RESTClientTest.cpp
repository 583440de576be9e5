#include "FakeCloudServer.h"
#include "uRESTClient.h"
#include "uScanner.Cloud.h"

#include <gtest/gtest.h>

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
    EXPECT_THROW(request.Execute(), ERESTError);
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

TEST(RESTClient, TheBearerHeaderNeverFollowsARedirectToAnotherOrigin)
{
    struct TBearer final : IRESTAuthenticator
    {
        QByteArray AuthorizationHeader() const override { return "Bearer secret-token"; }
    };
    TFakeCloudServer other([](const TFakeRequest&) { return TFakeAnswer::Text("elsewhere"); });
    TFakeCloudServer origin;
    origin.SetHandler([&](const TFakeRequest& ARequest) {
        TFakeAnswer answer = TFakeAnswer::Text("", 307);
        if (ARequest.Path == QLatin1String("/away"))
            answer.Headers.append(qMakePair(QByteArray("Location"), (other.Base() + "/landing").toLatin1()));
        else if (ARequest.Path == QLatin1String("/near"))
            answer.Headers.append(qMakePair(QByteArray("Location"), QByteArray("/here")));
        else
            return TFakeAnswer::Text("same origin");
        return answer;
    });
    TRESTClient client(origin.Base(), std::make_shared<TBearer>());
    TRESTRequest request(client);
    request.SetJSONBody(QJsonObject{{"a", 1}});

    request.Resource = "/away";
    request.Execute();
    EXPECT_EQ(request.Response.RawBytes, "elsewhere");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_TRUE(other.Requests()[0].Header("Authorization").isEmpty());
    EXPECT_EQ(other.Requests()[0].Method, "POST");  // 307 keeps method and body
    EXPECT_EQ(other.Requests()[0].Json().value("a").toInt(), 1);

    request.Resource = "/near";
    request.Execute();
    EXPECT_EQ(request.Response.RawBytes, "same origin");
    EXPECT_EQ(origin.RequestsTo("/here").at(0).Header("Authorization"), "Bearer secret-token");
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
    };
    const TCase cases[] = {
        {{200}, 2, 1, 200}, {{500, 200}, 2, 2, 200}, {{400, 200}, 2, 1, 400},
        {{500, 503, 200}, 2, 2, 503}, {{200}, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        size_t next = 0;
        TFakeCloudServer server([&](const TFakeRequest&) { return TFakeAnswer::Text("x", c.Statuses.at(next++)); });
        TRESTClient client(server.Base());
        TRESTRequest request(client);
        TryExecute(request, c.Count);
        EXPECT_EQ(static_cast<int>(server.Requests().size()), c.ExpectedRequests) << c.Count;
        EXPECT_EQ(request.Response.StatusCode, c.ExpectedStatus);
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
