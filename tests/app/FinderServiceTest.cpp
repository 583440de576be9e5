/*
 * Exercises the local socket through which a second start hands paths or a scan file to the
 * running instance. A TQVLFinderMenu listens in the test process, while HandOverWhileServing sends
 * from another thread and keeps this thread's events running. The service then announces the
 * payload as a message, which a TTexts subscriber collects; it records only what arrives during
 * its lifetime, so it has to exist before the announcement. The refusal tests look at both ends:
 * no bytes come back to the sender, and no message reaches a subscriber.
 */
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "ForeignUser.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "uAppMessaging.h"
#include "uFinderService.Linux.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

// Every text a message class delivered, in order.
template <typename M>
class TTexts
{
public:
    TTexts()
    {
        // The handler captures this, so the object has to stay at its address until the destructor
        // unsubscribes.
        FId = TMessageManager::DefaultManager().SubscribeToMessage<M>(
            [this](const void*, const M& Msg) { FTexts.append(Msg.Value()); });
    }
    ~TTexts() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    const QStringList& Texts() const { return FTexts; }

private:
    TMessageManager::TSubscriptionId FId = 0;
    QStringList FTexts;
};

// Runs the client on another thread, as a second process would, while this
// thread's event loop serves.
bool HandOverWhileServing(THandOverKind Kind, const QString& Payload, const QString& Socket)
{
    // The lambda borrows the arguments by reference; they outlive it because get() below waits for
    // the result before this function returns.
    auto result = std::async(std::launch::async, [&] { return HandOverToRunningInstance(Kind, Payload, Socket); });
    // A wait of zero seconds only polls. Calling get() right away would block the thread on which
    // the service answers, and the client would wait for a reply that cannot come.
    WaitWithEvents([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

// Lets the queued announcement run.
void DrainEvents(const std::function<bool()>& Done)
{
    WaitWithEvents(Done);
}

} // namespace

TEST(FinderService, FindDuplicatesJoinsPathsWithLineFeeds)
{
    TTexts<TExternalStringMessage> texts;
    findDuplicates({"/a/one", "/a/two", "/b/three"});
    // Neither an empty list nor a list holding just an empty path may send a message: the one
    // expected text comes from the first call.
    findDuplicates({});
    findDuplicates({""});
    EXPECT_EQ(texts.Texts(), QStringList({"/a/one\n/a/two\n/b/three"}));
}

TEST(FinderService, HandOverRoundTripAnnouncesTheItems)
{
    TQVLFinderMenu service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.IsListening());
    TTexts<TExternalStringMessage> paths;
    TTexts<TLoadScanMessage> scans;

    // The non-ASCII letters show that the text survives the trip in both directions of its
    // encoding, and the line feed that one payload can carry two paths.
    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoFindDuplicates, "/x/één\n/y/two", service.SocketPath()));
    DrainEvents([&] { return !paths.Texts().isEmpty(); });
    EXPECT_EQ(paths.Texts(), QStringList({"/x/één\n/y/two"}));

    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoLoadScan, "/x/last.qvlscan", service.SocketPath()));
    DrainEvents([&] { return !scans.Texts().isEmpty(); });
    EXPECT_EQ(scans.Texts(), QStringList({"/x/last.qvlscan"}));
    // Still one: the scan hand-over must not be announced as paths as well.
    EXPECT_EQ(paths.Texts().size(), 1);
}

TEST(FinderService, SocketIsForThisUserOnly)
{
    TQVLFinderMenu service;
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(service.SocketPath(), FinderServiceSocketPath());
    EXPECT_TRUE(service.SocketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(service.SocketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 keeps the bits of group and others. A mode of 0600 gives 0 here, while 0660
    // would give 060 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
}

TEST(FinderService, WithoutARunningInstanceTheHandOverFails)
{
    const QString socket = MakeTempFolder("sock") + "/none.socket";
    // Called directly rather than through HandOverWhileServing, since no service in this thread
    // has to answer.
    EXPECT_FALSE(HandOverToRunningInstance(THandOverKind::hoFindDuplicates, "/a", socket, 1000));
}

TEST(FinderService, ASecondServiceLeavesTheRunningOneAlone)
{
    TQVLFinderMenu first;
    ASSERT_TRUE(first.Start());
    TQVLFinderMenu second;
    // Both use the default path, and first still listens there. The hand-over below proves that
    // the refused start did not remove or take over its socket.
    EXPECT_FALSE(second.Start());
    TTexts<TExternalStringMessage> paths;
    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoFindDuplicates, "/a", first.SocketPath()));
    DrainEvents([&] { return !paths.Texts().isEmpty(); });
    EXPECT_EQ(paths.Texts(), QStringList({"/a"}));
}

TEST(FinderService, AStaleSocketFileIsReplaced)
{
    const QString socket = FinderServiceSocketPath();
    {
        // A crashed instance leaves its socket file behind.
        auto crashed = std::make_unique<TQVLFinderMenu>();
        ASSERT_TRUE(crashed->Start());
    }
    // A local socket cannot be bound to a path that already exists, so Start succeeds only once
    // this plain file is out of the way.
    WriteFile(socket, "left over");
    ASSERT_TRUE(QFileInfo::exists(socket));
    TQVLFinderMenu service;
    EXPECT_TRUE(service.Start());
}

TEST(FinderService, MalformedHandOversAreRefused)
{
    TQVLFinderMenu service;
    ASSERT_TRUE(service.Start());
    TTexts<TExternalStringMessage> paths;
    // The cases below rely on the encoded layout: four leading bytes, the kind at index 4, then a
    // length of four bytes.
    const QByteArray good = EncodeHandOver(THandOverKind::hoFindDuplicates, "/a");
    QByteArray badKind = good;
    badKind[4] = 9;
    // Keeps the first five bytes and declares a length with all bits set, 4294967295 when read as
    // unsigned, with no payload behind it.
    QByteArray tooLong = good.left(5) + QByteArray("\xFF\xFF\xFF\xFF", 4);
    const QByteArray cases[] = {QByteArray("HELLO WORLD"), badKind, tooLong};
    for (const QByteArray& data : cases) {
        // The socket is created inside the worker because a Qt socket belongs to the thread that
        // makes it. Its blocking waits then leave the service's thread free.
        auto answer = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(service.SocketPath());
            // Returning a text makes the emptiness check below fail; an empty result would pass
            // for a refusal.
            if (!socket.waitForConnected(2000))
                return QByteArray("no connection");
            socket.write(data);
            socket.waitForBytesWritten(2000);
            socket.waitForReadyRead(2000);
            const QByteArray reply = socket.readAll();
            socket.waitForDisconnected(2000);
            return reply;
        });
        WaitWithEvents([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(answer.get().isEmpty()) << data.toHex().toStdString();
    }
    // Announcements are queued, not delivered at once, so the list is checked for emptiness only
    // after one more wait that handles events.
    WaitWithEvents([] { return true; });
    EXPECT_TRUE(paths.Texts().isEmpty());
}

// ---- Only this user is talked to ----

// On a shared run-time folder another user's socket once received every
// folder a second start was given and acknowledged them, and the start ended
// without a word. The peer's user is asked before anything is sent.
TEST(FinderService, AnotherUsersSocketHearsNothing)
{
    if (!CanActAsAnotherUser())
        GTEST_SKIP() << "needs root to play another user";
    const QString socket = MakeTempFolder("shared") + "/Korvane.socket";
    TForeignListener other(socket);
    ASSERT_TRUE(other.Listening());
    QString failure;
    EXPECT_FALSE(HandOverToRunningInstance(THandOverKind::hoFindDuplicates, "/home/me/private", socket, 3000,
                                           &failure));
    // Zero means that a connection came and closed without a byte. No connection at all would be
    // an empty optional, which does not equal 0 and would fail too.
    EXPECT_EQ(other.NextConnection(5000), 0) << "not one byte reached it";
    EXPECT_TRUE(failure.contains("belongs to user " + QString::number(NobodyUid()))) << failure.toStdString();
}

// Another user's socket in our place is no instance of ours: it is replaced,
// and the hand-over reaches us.
TEST(FinderService, AnotherUsersSocketInOurPlaceIsReplaced)
{
    if (!CanActAsAnotherUser())
        GTEST_SKIP() << "needs root to play another user";
    // The foreign listener takes the default path first, so Start finds the place occupied.
    TForeignListener other(FinderServiceSocketPath());
    ASSERT_TRUE(other.Listening());
    StartTestLog();
    TQVLFinderMenu service;
    ASSERT_TRUE(service.Start());
    // Start tests the occupied socket by connecting; the listener sees that as one connection
    // carrying no bytes.
    EXPECT_EQ(other.NextConnection(5000), 0) << "the probe says nothing";
    TTexts<TExternalStringMessage> paths;
    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoFindDuplicates, "/a", service.SocketPath()));
    DrainEvents([&] { return !paths.Texts().isEmpty(); });
    EXPECT_EQ(paths.Texts(), QStringList({"/a"}));
    // An empty optional is wanted here: a second connection would mean that the hand-over still
    // went to the old socket.
    EXPECT_FALSE(other.NextConnection(200).has_value()) << "nothing more went to the other user";
    EXPECT_TRUE(TestLogText().contains("Replaced a hand-over socket that is not this user's"));
}

// Root passes any socket's access rights: a connection of another user is
// dropped unheard, whatever it sends.
TEST(FinderService, AConnectionOfAnotherUserIsDroppedUnheard)
{
    if (!CanActAsAnotherUser())
        GTEST_SKIP() << "needs root to play another user";
    // Outside the private test home, and opened up, so that the other user's
    // process reaches the socket at all.
    const QTemporaryDir served(QDir::tempPath() + "/korvane-served-XXXXXX");
    ASSERT_TRUE(served.isValid());
    const QString folder = served.path();
    // Declared after the temporary folder, so the service is destroyed first, while the folder
    // that holds its socket still exists.
    TQVLFinderMenu service(folder + "/Korvane.socket");
    ASSERT_TRUE(service.Start());
    // The folder needs search permission for others, and on Linux connecting needs write
    // permission on the socket itself. Both are set after Start, which creates the socket with
    // narrower rights.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(service.SocketPath()).constData(), 0777), 0);
    StartTestLog();
    TTexts<TExternalStringMessage> paths;
    // The callback handles this thread's events, so the service can react while the other user's
    // side is connected.
    const auto answered = DialAsUser(service.SocketPath(), EncodeHandOver(THandOverKind::hoFindDuplicates, "/etc"),
                                     NobodyUid(), [] { QCoreApplication::processEvents(); });
    ASSERT_TRUE(answered.has_value()) << "the other user could not connect";
    // The optional tells whether the connection was made; its value counts the bytes that came
    // back.
    EXPECT_EQ(*answered, 0) << "no acknowledgement";
    WaitWithEvents([] { return true; });
    EXPECT_TRUE(paths.Texts().isEmpty());
    EXPECT_TRUE(TestLogText().contains("Refused a hand-over from another start: it belongs to user "
                                       + QString::number(NobodyUid())));
    // This user is still served.
    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoFindDuplicates, "/a", service.SocketPath()));
}
