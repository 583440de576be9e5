/*
 * Passes a request from a newly started process to the instance already running, over a local
 * socket. The client sends one frame (magic, kind, big-endian length, UTF-8 payload) and waits for
 * a single acknowledging byte. The server gathers the bytes of each socket until Decode finds a
 * whole frame, acknowledges it and then queues Deliver, which opens a document or broadcasts the
 * paths. The acknowledgement therefore means received, not handled.
 */
#include "uFinderService.Linux.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.Linux.h"
#include "Common.Messaging.h"
#include "uAppMessaging.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <optional>

namespace {

constexpr char kMagic[4] = {'K', 'V', 'H', 'O'};
// Magic, kind byte and 32-bit length: the payload starts at offset 9.
constexpr int kHeaderSize = 4 + 1 + 4;
constexpr char kAck = 0x06;
// A client that connects and then says nothing is dropped after this.
constexpr int kIdleClientMs = 10000;

struct TDecoded
{
    THandOverKind Kind;
    QString Payload;
};

enum class TDecodeState { dsNeedMore, dsDone, dsInvalid };

// Judges the whole buffer from its start on each call and sets Out just for dsDone. A payload of
// "/a" makes a frame of 11 bytes: 10 bytes need more, 12 are invalid.
TDecodeState Decode(const QByteArray& Buffer, std::optional<TDecoded>& Out)
{
    // A short buffer is compared with as much of the magic as it could hold: "KV" waits for more,
    // "KX" is refused at once.
    if (Buffer.size() < kHeaderSize)
        return Buffer.startsWith(QByteArray(kMagic, 4).left(Buffer.size())) ? TDecodeState::dsNeedMore
                                                                             : TDecodeState::dsInvalid;
    if (!Buffer.startsWith(QByteArray(kMagic, 4)))
        return TDecodeState::dsInvalid;
    const auto kind = static_cast<std::uint8_t>(Buffer.at(4));
    if (kind != static_cast<std::uint8_t>(THandOverKind::hoFindDuplicates)
        && kind != static_cast<std::uint8_t>(THandOverKind::hoLoadScan))
        return TDecodeState::dsInvalid;
    const std::uint32_t length = qFromBigEndian<std::uint32_t>(Buffer.constData() + 5);
    // Checked before waiting for the payload, so an oversized announcement is refused without
    // buffering its bytes.
    if (length > TQVLFinderMenu::MaxPayloadBytes)
        return TDecodeState::dsInvalid;
    if (Buffer.size() < kHeaderSize + static_cast<qsizetype>(length))
        return TDecodeState::dsNeedMore;
    // A connection carries exactly one frame; bytes after it make the whole invalid.
    if (Buffer.size() > kHeaderSize + static_cast<qsizetype>(length))
        return TDecodeState::dsInvalid;
    Out = TDecoded{static_cast<THandOverKind>(kind), QString::fromUtf8(Buffer.constData() + kHeaderSize, length)};
    return TDecodeState::dsDone;
}

} // namespace

QString FinderServiceSocketPath()
{
    const QString folder = AppRuntimeLinux::RuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("Korvane.socket");
}

void findDuplicates(const QStringList& Paths)
{
    if (Paths.isEmpty())
        return;
    const QString text = Paths.join(QLatin1Char('\n'));
    // A list with one empty string passes the first test but joins to an empty text.
    if (text.isEmpty())
        return;
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(text));
}

// The length counts UTF-8 bytes, not characters: "é" is announced as 2. The layout must stay in
// step with Decode and kHeaderSize.
QByteArray EncodeHandOver(THandOverKind Kind, const QString& Payload)
{
    const QByteArray utf8 = Payload.toUtf8();
    QByteArray data(kMagic, 4);
    data.append(static_cast<char>(Kind));
    char length[4];
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(utf8.size()), length);
    data.append(length, 4);
    data.append(utf8);
    return data;
}

// ---- Serving side ------------------------------------------------------------

TQVLFinderMenu::TQVLFinderMenu(QString SocketPath, QObject* Parent)
    : QObject(Parent), FSocketPath(std::move(SocketPath))
{
}

TQVLFinderMenu::~TQVLFinderMenu()
{
    if (FServer)
        FServer->close();  // also removes the socket file
}

bool TQVLFinderMenu::IsListening() const
{
    return FServer && FServer->isListening();
}

// True means that this object is listening, also when it already was. False covers a missing
// folder, another instance that answers and a failed listen; the first and last are logged, the
// second is an ordinary case.
bool TQVLFinderMenu::Start()
{
    try {
        if (IsListening())
            return true;
        // Without a private folder there is no socket only this user reaches
        // (a bare name would even land in the shared temporary folder).
        if (FSocketPath.isEmpty()) {
            AppLog().WriteLog(QStringLiteral("Failed to start the hand-over service: no private run-time folder"),
                              TLogLevel::Warnings);
            return false;
        }
        {
            // Someone answering means another instance serves this user.
            QLocalSocket probe;
            probe.connectToServer(FSocketPath);
            if (probe.waitForConnected(500)) {
                probe.disconnectFromServer();
                return false;
            }
        }
        // Must follow the probe: nobody answered, so a socket file still there is a leftover that
        // would make listen fail. Removed earlier, it could cut off a running instance.
        QLocalServer::removeServer(FSocketPath);
        FServer = std::make_unique<QLocalServer>();
        // Has to be set before listen, which creates the socket with these access rights.
        FServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (!FServer->listen(FSocketPath)) {
            AppLog().WriteLogException(QStringLiteral("Failed to start the hand-over service"),
                                       FSocketPath + QStringLiteral(": ") + FServer->errorString());
            // Leaves no half-started server behind, so a later Start begins afresh.
            FServer.reset();
            return false;
        }
        connect(FServer.get(), &QLocalServer::newConnection, this, &TQVLFinderMenu::OnNewConnection);
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to start the hand-over service"), e);
        FServer.reset();
        return false;
    }
}

void TQVLFinderMenu::OnNewConnection()
{
    // Takes every waiting client in one pass, as several may have queued up before this slot runs.
    while (FServer && FServer->hasPendingConnections()) {
        QLocalSocket* socket = FServer->nextPendingConnection();
        if (socket == nullptr)
            break;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Counts from the connection and is not restarted by data, so a frame must be complete
        // within 10 seconds. With the socket as context, the timer dies with it.
        QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected would raise no signal here, so they are
        // read at once.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

// An unfinished frame is kept in a property of its socket, so clients never mix and the bytes
// vanish with the connection. May run several times for one frame, once for each piece that
// arrives.
void TQVLFinderMenu::OnReadyRead(QLocalSocket* Socket)
{
    try {
        QByteArray buffer = Socket->property("korvaneBuffer").toByteArray();
        buffer.append(Socket->readAll());
        std::optional<TDecoded> decoded;
        switch (Decode(buffer, decoded)) {
        case TDecodeState::dsNeedMore:
            Socket->setProperty("korvaneBuffer", buffer);
            return;
        case TDecodeState::dsInvalid:
            AppLog().WriteLog(QStringLiteral("Refused a malformed hand-over from another start"), TLogLevel::Warnings);
            Socket->abort();
            return;
        case TDecodeState::dsDone:
            break;
        }
        // The frame is complete; the stored pieces must not be joined to anything read later.
        Socket->setProperty("korvaneBuffer", QVariant());
        // Answered before the request is handled, since the client waits against a deadline and
        // must not depend on how long a window stays open.
        Socket->write(&kAck, 1);
        Socket->flush();
        // Closes after pending bytes are written; the disconnected signal then deletes the socket.
        Socket->disconnectFromServer();
        // Announced from the event loop, not from inside the socket's signal:
        // the main window may open a modal window for it.
        QMetaObject::invokeMethod(
            this, [this, d = std::move(*decoded)] { Deliver(d.Kind, d.Payload); }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to receive a hand-over from another start"), e);
        Socket->abort();
    }
}

// Runs from the event loop, so exceptions end here in the log. A hoLoadScan payload is passed on
// whole, while the other kind is a list with one path per line.
void TQVLFinderMenu::Deliver(THandOverKind Kind, const QString& Payload)
{
    try {
        if (Kind == THandOverKind::hoLoadScan) {
            if (!Payload.isEmpty())
                HandleOpenDocumentRequest(Payload);
            return;
        }
        // Blank lines are dropped: "/a\n\n/b" gives two paths. An empty payload gives an empty
        // list, which findDuplicates ignores.
        QStringList paths = Payload.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        findDuplicates(paths);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to hand over the items of another start"), e);
    }
}

// ---- Client side -------------------------------------------------------------

bool HandOverToRunningInstance(THandOverKind Kind, const QString& Payload, const QString& SocketPath, int TimeoutMs)
{
    try {
        if (SocketPath.isEmpty())
            return false;
        const QByteArray data = EncodeHandOver(Kind, Payload);
        // The same limit as in Decode, applied before connecting because the receiver would refuse
        // the frame anyway.
        if (data.size() - kHeaderSize > static_cast<qsizetype>(TQVLFinderMenu::MaxPayloadBytes))
            return false;
        // One deadline spans connecting, writing and the answer: of 2000 ms, 500 spent on
        // connecting leave 1500 for the rest.
        QDeadlineTimer deadline(TimeoutMs);
        QLocalSocket socket;
        socket.connectToServer(SocketPath);
        if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            return false;
        socket.write(data);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                return false;
        }
        while (socket.bytesAvailable() < 1) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
        }
        // Success needs the acknowledging byte itself. A refused frame has its connection aborted
        // without one, so the wait above fails and the caller gets false.
        char answer = 0;
        return socket.read(&answer, 1) == 1 && answer == kAck;
    } catch (const std::exception&) {
        return false;
    }
}
