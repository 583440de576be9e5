#include "Common.HttpGet.h"
#include "Common.PlatformUtils.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace {

// An HTTP server on 127.0.0.1 inside the test process, served by the event
// loop that HttpGet runs while it waits. Each request gets Answer's bytes;
// an empty answer leaves the connection open and silent.
class THttpFake
{
public:
    using TAnswer = std::function<QByteArray(const QByteArray& Request)>;

    explicit THttpFake(TAnswer Answer) : FAnswer(std::move(Answer))
    {
        // No port is named, so the system picks a free one, which Url reads back. EXPECT is used
        // because ASSERT returns from the function and cannot stand in a constructor.
        EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost));
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                // A request may arrive in several pieces. Each connection has its own buffer,
                // which the lambda keeps alive between its calls.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A blank line ends the headers, and a GET request has no body after it.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // Holds the latest request only: after a redirect it is the second one.
                    FRequest = *buffer;
                    const QByteArray answer = FAnswer(FRequest);
                    if (answer.isEmpty())
                        return;
                    socket->write(answer);
                    // Qt closes the connection only after the pending bytes are written, so the
                    // answer is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString Url(const QString& Path = "/file") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path);
    }
    const QByteArray& Request() const { return FRequest; }

private:
    QTcpServer FServer;
    TAnswer FAnswer;
    QByteArray FRequest;
};

// Without a length the end of the body shows only in the closing of the connection, so the client
// cannot know the size beforehand.
QByteArray Response(int Status, const QByteArray& Body, bool WithLength = true)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(Status) + " X\r\nConnection: close\r\n";
    if (WithLength)
        head += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n";
    return head + "\r\n" + Body;
}

} // namespace

TEST(HttpGet, TwoHundredAnswersAreContent)
{
    THttpFake server([](const QByteArray&) { return Response(200, "thumbnail bytes"); });
    const THttpGetResult result = HttpGet(server.Url());
    EXPECT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Status, 200);
    EXPECT_EQ(result.Body, "thumbnail bytes");
    EXPECT_TRUE(server.Request().startsWith("GET /file HTTP/1.1"));
    EXPECT_TRUE(server.Request().contains("Content-Type: */*"));
    EXPECT_EQ(HttpGetStream(server.Url()), "thumbnail bytes");
}

TEST(HttpGet, AnErrorPageIsNoContent)
{
    THttpFake server([](const QByteArray&) { return Response(404, "<html>not found</html>"); });
    const THttpGetResult result = HttpGet(server.Url());
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Status, 404);
    // The status is reported, but the body of the error page is withheld so that it cannot be
    // taken for the file.
    EXPECT_TRUE(result.Body.isEmpty());
    EXPECT_TRUE(HttpGetStream(server.Url()).isEmpty());
}

TEST(HttpGet, RedirectsAreFollowed)
{
    std::unique_ptr<THttpFake> server;
    server = std::make_unique<THttpFake>([&](const QByteArray& Request) {
        // The space after the path makes the match exact. Location is relative, so the client has
        // to resolve it against the first address; its request for /new gets the content.
        if (Request.startsWith("GET /old "))
            return QByteArray("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
        return Response(200, "moved content");
    });
    const THttpGetResult result = HttpGet(server->Url("/old"));
    EXPECT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(result.Body, "moved content");
}

TEST(HttpGet, ASilentServerTimesOut)
{
    THttpFake server([](const QByteArray&) { return QByteArray(); });
    THttpGetOptions options;
    options.TimeoutMs = 300;
    const THttpGetResult result = HttpGet(server.Url(), options);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Body.isEmpty());
    EXPECT_EQ(result.Error, "timed out");
}

TEST(HttpGet, AnswersLargerThanTheCapAreRefused)
{
    THttpGetOptions options;
    options.MaxBytes = 1024;
    const QByteArray large(4096, 'x');
    // With a length the client can refuse 4096 bytes from the header alone; without one it has to
    // notice while receiving that 1024 is passed.
    for (const bool withLength : {true, false}) {
        THttpFake server([&](const QByteArray&) { return Response(200, large, withLength); });
        const THttpGetResult result = HttpGet(server.Url(), options);
        EXPECT_FALSE(result.Ok) << withLength;
        EXPECT_TRUE(result.Body.isEmpty()) << withLength;
    }
    // The cap is inclusive: an answer of exactly 1024 bytes is delivered whole.
    THttpFake exact([&](const QByteArray&) { return Response(200, large.left(1024)); });
    EXPECT_EQ(HttpGet(exact.Url(), options).Body.size(), 1024);
}

TEST(HttpGet, OnlyHttpAndHttpsAddressesAreFetched)
{
    // Local files, inline data, another protocol and texts that are no complete address must all
    // end without a body.
    for (const char* address : {"file:///etc/hostname", "data:,hello", "ftp://127.0.0.1/x", "", "not a url"}) {
        const THttpGetResult result = HttpGet(QString::fromLatin1(address));
        EXPECT_FALSE(result.Ok) << address;
        EXPECT_TRUE(result.Body.isEmpty()) << address;
    }
}

TEST(HttpGet, AnUnreachableHostGivesAnEmptyAnswer)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Read before close(), after which the server reports port 0. Once closed, the port has no
    // listener and the connection is refused.
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_TRUE(HttpGetStream(QStringLiteral("http://127.0.0.1:%1/").arg(port)).isEmpty());
}
