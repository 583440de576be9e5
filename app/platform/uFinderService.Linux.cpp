/*
 * Passes paths from a second start of the program to the running instance over a per-user local
 * socket, as one framed message answered by one byte. The client encodes, sends and blocks until
 * that byte arrives; the server gathers bytes per connection, decodes them, acknowledges, and
 * announces the payload later from its event loop. Both ends ask the kernel who the other is
 * before any payload is sent or read. A connection carries a single message, and both sides hold
 * to the same payload limit.
 */
#include "uFinderService.Linux.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.Linux.h"
#include "Common.Guard.h"
#include "Common.Messaging.h"
#include "uAppMessaging.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// No terminating zero, so the length 4 has to be given wherever this becomes a QByteArray.
constexpr char kMagic[4] = {'K', 'V', 'H', 'O'};
// Magic, one byte of kind, four bytes of length: the payload starts at offset 9.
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

// Judges everything received so far, not just the newest piece, and fills Out only for dsDone.
// With the payload "/a" the whole message is 9 + 2 = 11 bytes: 10 bytes give dsNeedMore, 11
// dsDone, 12 dsInvalid.
TDecodeState Decode(const QByteArray& Buffer, std::optional<TDecoded>& Out)
{
    // A short buffer is compared with as much of the magic as it could hold: "KV" waits for more,
    // "GE" is refused at once instead of idling until the timeout.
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
    // Tested before waiting for the payload, so an announced length over the limit is refused from
    // the header alone and never buffered.
    if (length > TQVLFinderMenu::MaxPayloadBytes)
        return TDecodeState::dsInvalid;
    if (Buffer.size() < kHeaderSize + static_cast<qsizetype>(length))
        return TDecodeState::dsNeedMore;
    // Bytes after the payload mean the sender does not speak this format, since a second message
    // per connection is not allowed.
    if (Buffer.size() > kHeaderSize + static_cast<qsizetype>(length))
        return TDecodeState::dsInvalid;
    Out = TDecoded{static_cast<THandOverKind>(kind), QString::fromUtf8(Buffer.constData() + kHeaderSize, length)};
    return TDecodeState::dsDone;
}

} // namespace

std::optional<QString> WhyPeerNotTrusted(qintptr Descriptor)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // The size the kernel writes back is checked too, so a partly filled structure never passes
    // for an answer.
    if (Descriptor < 0 || ::getsockopt(static_cast<int>(Descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || size != sizeof peer)
        return QStringLiteral("its user cannot be told");
    if (peer.uid != ::geteuid())
        return QStringLiteral("it belongs to user ") + QString::number(peer.uid);
    return std::nullopt;
}

QString FinderServiceSocketPath()
{
    // Joined without a separator, so the folder must already end with "/".
    const QString folder = AppRuntimeLinux::RuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("Korvane.socket");
}

void findDuplicates(const QStringList& Paths)
{
    if (Paths.isEmpty())
        return;
    // A list holding one empty string joins to an empty text, which the next test drops.
    const QString text = Paths.join(QLatin1Char('\n'));
    if (text.isEmpty())
        return;
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(text));
}

QByteArray EncodeHandOver(THandOverKind Kind, const QString& Payload)
{
    // The length field counts UTF-8 bytes, not characters: "é" is written with length 2.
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

bool TQVLFinderMenu::Start()
{
    try {
        // A repeated call while listening changes nothing; without this the probe below would find
        // our own socket.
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
            // Someone of this user answering means another instance serves
            // this user; another user's socket in our place is replaced.
            QLocalSocket probe;
            probe.connectToServer(FSocketPath);
            if (probe.waitForConnected(500)) {
                const std::optional<QString> untrusted = WhyPeerNotTrusted(probe.socketDescriptor());
                // The probe sends nothing; the instance at the other end just sees a connection
                // close.
                probe.abort();
                if (!untrusted)
                    return false;
                AppLog().WriteLog(QStringLiteral("Replaced a hand-over socket that is not this user's: ") + FSocketPath
                                      + QStringLiteral(": ") + *untrusted,
                                  TLogLevel::Warnings);
            }
        }
        // listen fails on a path that already exists. Removing it must come after the probe, or a
        // living instance would lose its socket file.
        QLocalServer::removeServer(FSocketPath);
        FServer = std::make_unique<QLocalServer>();
        // Takes effect only when set before listen.
        FServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (!FServer->listen(FSocketPath)) {
            AppLog().WriteLogException(QStringLiteral("Failed to start the hand-over service"),
                                       FSocketPath + QStringLiteral(": ") + FServer->errorString());
            // Without a server object IsListening answers false, and Start can be tried again.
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
    while (FServer && FServer->hasPendingConnections()) {
        QLocalSocket* socket = FServer->nextPendingConnection();
        if (socket == nullptr)
            break;
        // Root passes the socket's access rights: only this user may hand over.
        if (const std::optional<QString> untrusted = WhyPeerNotTrusted(socket->socketDescriptor())) {
            AppLog().WriteLog(QStringLiteral("Refused a hand-over from another start: ") + *untrusted,
                              TLogLevel::Warnings);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Runs once from the moment of acceptance and is not restarted by arriving data, so it
        // bounds the whole exchange. With the socket as its context, it lapses when the socket is
        // deleted.
        QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
        // Data that came in before readyRead was connected may not be signalled again.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

// May run several times for one message. The bytes so far are kept as a property of the socket, so
// they vanish with it and clients never mix.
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
        Socket->setProperty("korvaneBuffer", QVariant());
        // Acknowledges receipt of a well-formed message, not its handling: the announcement comes
        // afterwards and its failure does not reach the client.
        Socket->write(&kAck, 1);
        Socket->flush();
        // Unlike abort, this lets bytes still waiting go out before closing, so the
        // acknowledgement is not lost.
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

void TQVLFinderMenu::Deliver(THandOverKind Kind, const QString& Payload)
{
    Guarded("Failed to hand over the items of another start", [&] {
        // A scan is a single path and is passed on whole; only the other kind is split at line
        // feeds.
        if (Kind == THandOverKind::hoLoadScan) {
            if (!Payload.isEmpty())
                HandleOpenDocumentRequest(Payload);
            return;
        }
        QStringList paths = Payload.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        findDuplicates(paths);
    });
}

// ---- Client side -------------------------------------------------------------

bool HandOverToRunningInstance(THandOverKind Kind, const QString& Payload, const QString& SocketPath, int TimeoutMs,
                               QString* Failure)
{
    const auto failed = [Failure](const QString& AReason) {
        if (Failure != nullptr)
            *Failure = AReason;
        return false;
    };
    try {
        if (SocketPath.isEmpty())
            return failed(QStringLiteral("no private run-time folder"));
        const QByteArray data = EncodeHandOver(Kind, Payload);
        // Checked here so that the caller gets a clear reason; the server would drop such a
        // message without an answer.
        if (data.size() - kHeaderSize > static_cast<qsizetype>(TQVLFinderMenu::MaxPayloadBytes))
            return failed(QStringLiteral("too many paths"));
        // One budget for all the waits: if connecting uses 1200 of 5000 ms, 3800 remain for
        // sending and for the answer.
        QDeadlineTimer deadline(TimeoutMs);
        QLocalSocket socket;
        socket.connectToServer(SocketPath);
        if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            return failed(QStringLiteral("no instance answers on ") + SocketPath + QStringLiteral(": ")
                          + socket.errorString());
        // Nothing is said to a socket another user serves.
        if (const std::optional<QString> untrusted = WhyPeerNotTrusted(socket.socketDescriptor())) {
            socket.abort();
            return failed(QStringLiteral("the socket ") + SocketPath + QStringLiteral(" is not this user's: ")
                          + *untrusted);
        }
        socket.write(data);
        // One wait may cover only part of a large payload, hence the loop until nothing is left to
        // write.
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                return failed(QStringLiteral("the running instance did not take the paths: ") + socket.errorString());
        }
        while (socket.bytesAvailable() < 1) {
            if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return failed(QStringLiteral("the running instance did not answer"));
        }
        char answer = 0;
        if (socket.read(&answer, 1) != 1 || answer != kAck)
            return failed(QStringLiteral("the running instance refused the paths"));
        return true;
    } catch (const std::exception& e) {
        return failed(QString::fromUtf8(e.what()));
    }
}
