#pragma once

// The hand-over of files and folders to the running instance. A file manager's
// action, or any second start of the program with paths, connects to the
// running instance's per-user local socket and hands them over; the running
// instance announces them to the main window as the messages a macOS Finder
// service and open-document request would.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// What a second start hands over. Stored in the wire format: never renumber.
enum class THandOverKind : std::uint8_t {
    hoFindDuplicates = 1,  // paths joined by line feeds: TExternalStringMessage
    hoLoadScan = 2         // one scan file to open: TLoadScanMessage
};

// The socket of this user: RuntimeFolder + "Korvane.socket"; empty without a
// private run-time folder, and then nothing is handed over.
QString FinderServiceSocketPath();

// Announces Paths to the main window: one TExternalStringMessage holding them
// joined by line feeds, delivered at once on the calling thread. Nothing for
// an empty list or an empty joined text.
void findDuplicates(const QStringList& Paths);

// The serving side, kept by the running instance for its whole life. Lives
// on the main thread; messages are announced there.
class TQVLFinderMenu final : public QObject
{
    Q_OBJECT

public:
    // Largest hand-over accepted: a selection of many thousands of paths.
    static constexpr std::uint32_t MaxPayloadBytes = 16 * 1024 * 1024;

    explicit TQVLFinderMenu(QString SocketPath = FinderServiceSocketPath(), QObject* Parent = nullptr);
    ~TQVLFinderMenu() override;

    // Listens on the socket with access for this user only. A socket file that
    // no instance of this user answers on (left by a crash, or another user's)
    // is replaced; one that an instance of this user answers on is left alone
    // and the answer is false. Failures are logged and answer false. Every
    // connection is asked its user: another user's is dropped unheard.
    bool Start();
    bool IsListening() const;
    const QString& SocketPath() const { return FSocketPath; }

private:
    struct TPending;

    void OnNewConnection();
    void OnReadyRead(QLocalSocket* Socket);
    void Deliver(THandOverKind Kind, const QString& Payload);

    QString FSocketPath;
    std::unique_ptr<QLocalServer> FServer;
};

// The client side: hands Payload to the instance that serves SocketPath and
// waits (at most TimeoutMs in all) for its acknowledgement. True only when the
// running instance acknowledged; false when nobody serves the socket, another
// user serves it (told before anything is sent) or the exchange failed, and
// then Failure (when given) says why. Blocking; runs on any thread.
bool HandOverToRunningInstance(THandOverKind Kind, const QString& Payload,
                               const QString& SocketPath = FinderServiceSocketPath(), int TimeoutMs = 5000,
                               QString* Failure = nullptr);

// Why the process at the other end of the connected local socket Descriptor
// is no one to talk to: another user than this process's, by the kernel's
// word (SO_PEERCRED), or one the kernel cannot name. Nothing for this user.
std::optional<QString> WhyPeerNotTrusted(qintptr Descriptor);

// The wire format, exposed for the tests: "KVHO", the kind, the payload's
// length as 32-bit big-endian, the payload in UTF-8.
QByteArray EncodeHandOver(THandOverKind Kind, const QString& Payload);
