/*
 * Each connection gathers bytes until they form a whole request, which is recorded, handed to the
 * test's handler and answered in one write before the connection closes. The request and answer
 * structs are plain values passed between the socket code and the handler. The work hangs on
 * socket signals, so nothing is answered until an event loop runs on the owning thread. Recording
 * comes before the handler call, so a handler that looks at the record finds its own request last.
 * A silent answer leaves the connection open and is counted instead.
 */
#pragma once

// An HTTP server on 127.0.0.1 inside the test process for the cloud clients.
// It answers from the event loop that the client runs while it waits, so the
// client and the server share the test's thread.


#include <QHash>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <stdexcept>
#include <memory>
#include <vector>

namespace cloud_test {

struct TFakeRequest
{
    QByteArray Method;
    QString Path;  // without the query
    QString Query;  // after "?", as sent
    QHash<QByteArray, QByteArray> Headers;  // names in lower case
    QByteArray Body;

    // A body that is not a JSON object gives an empty object, so handlers read absent fields as
    // empty strings, zeros or false.
    QJsonObject Json() const { return QJsonDocument::fromJson(Body).object(); }
    QString Form(const QString& Name) const
    {
        return QUrlQuery(QString::fromLatin1(Body)).queryItemValue(Name, QUrl::FullyDecoded);
    }
    // Parse stores the names in lower case, so the asked name is lowered too; an absent header
    // gives an empty value.
    QByteArray Header(const QByteArray& Name) const { return Headers.value(Name.toLower()); }
};

struct TFakeAnswer
{
    int Status = 200;
    QByteArray ContentType = "application/json";
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool Silent = false;  // keep the connection open and say nothing

    static TFakeAnswer Json(const QJsonObject& AObject, int AStatus = 200)
    {
        TFakeAnswer answer;
        answer.Status = AStatus;
        answer.Body = QJsonDocument(AObject).toJson(QJsonDocument::Compact);
        return answer;
    }
    static TFakeAnswer Text(const QByteArray& ABody, int AStatus = 200)
    {
        TFakeAnswer answer;
        answer.Status = AStatus;
        answer.ContentType = "text/plain";
        answer.Body = ABody;
        return answer;
    }
};

// The token endpoint's answer to a refresh: a new access token while the
// refresh token is the one issued.
inline TFakeAnswer RefreshTokenAnswer(const TFakeRequest& ARequest, const QString& ARefreshToken,
                                      QSet<QString>& AAccessTokens, int& AIssued)
{
    if (ARequest.Form("grant_type") != QLatin1String("refresh_token") || ARequest.Form("refresh_token") != ARefreshToken)
        return TFakeAnswer::Json({{"error", "invalid_grant"}}, 400);
    // Counted up before use: from 0 the first token is "access-1". Earlier tokens stay in the set
    // and go on being accepted until a test removes them.
    const QString access = "access-" + QString::number(++AIssued);
    AAccessTokens.insert(access);
    return TFakeAnswer::Json({{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3600},
                              {"refresh_token", ARefreshToken}});
}

class TFakeCloudServer
{
public:
    using THandler = std::function<TFakeAnswer(const TFakeRequest&)>;

    explicit TFakeCloudServer(THandler AHandler = {}) : FHandler(std::move(AHandler))
    {
        // No port is given, so the system picks a free one, which Base() reads back.
        if (!FServer.listen(QHostAddress::LocalHost))
            throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied here.
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                // TCP may deliver a request in pieces; this buffer keeps them between calls of the
                // readyRead lambda, one buffer per connection.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    TFakeRequest request;
                    if (!Parse(*buffer, request))
                        return;
                    buffer->clear();
                    FRequests.push_back(request);
                    const TFakeAnswer answer = FHandler ? FHandler(request) : TFakeAnswer::Text("no handler", 500);
                    if (answer.Silent) {
                        // Counted until the client gives up on it.
                        ++*FSilentOpen;
                        // The lambda holds the counter itself and not this: FSilentOpen is
                        // destroyed before FServer, whose sockets may still signal a disconnect
                        // while they are torn down.
                        QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                         [open = FSilentOpen] { --*open; });
                        return;
                    }
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + " X\r\nConnection: close\r\n";
                    head += "Content-Type: " + answer.ContentType + "\r\n";
                    head += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n";
                    for (const auto& [name, value] : answer.Headers)
                        head += name + ": " + value + "\r\n";
                    socket->write(head + "\r\n" + answer.Body);
                    // Closes only once the bytes queued by write() have gone out.
                    socket->disconnectFromHost();
                });
            }
        });
    }

    void SetHandler(THandler AHandler) { FHandler = std::move(AHandler); }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }
    const std::vector<TFakeRequest>& Requests() const { return FRequests; }
    std::vector<TFakeRequest> RequestsTo(const QString& APath) const
    {
        std::vector<TFakeRequest> result;
        for (const TFakeRequest& request : FRequests)
            if (request.Path == APath)
                result.push_back(request);
        return result;
    }
    void ClearRequests() { FRequests.clear(); }
    // Requests answered with silence whose connection the client still holds.
    int SilentOpen() const { return *FSilentOpen; }

private:
    // Gives false until the head and the whole body are in. ARequest may then be partly filled, so
    // the caller passes a fresh one at each try.
    static bool Parse(const QByteArray& ABuffer, TFakeRequest& ARequest)
    {
        const qsizetype end = ABuffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = ABuffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        ARequest.Method = first.value(0);
        // The target "/a?b=1" gives the path "/a" and the query "b=1". Neither is percent-decoded;
        // that is left to the handler.
        ARequest.Path = QString::fromLatin1(first.value(1)).section(u'?', 0, 0);
        ARequest.Query = QString::fromLatin1(first.value(1)).section(u'?', 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                ARequest.Headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = ARequest.Headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a Content-Length
        // of 20, 124 bytes must be there; without that header the body counts as empty.
        if (ABuffer.size() < end + 4 + length)
            return false;
        ARequest.Body = ABuffer.mid(end + 4, length);
        return true;
    }

    QTcpServer FServer;
    THandler FHandler;
    std::vector<TFakeRequest> FRequests;
    std::shared_ptr<int> FSilentOpen = std::make_shared<int>(0);
};

} // namespace cloud_test
