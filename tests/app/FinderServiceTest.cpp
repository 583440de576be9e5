#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "uAppMessaging.h"
#include "uFinderService.Linux.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>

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
    auto result = std::async(std::launch::async, [&] { return HandOverToRunningInstance(Kind, Payload, Socket); });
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

    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoFindDuplicates, "/x/één\n/y/two", service.SocketPath()));
    DrainEvents([&] { return !paths.Texts().isEmpty(); });
    EXPECT_EQ(paths.Texts(), QStringList({"/x/één\n/y/two"}));

    EXPECT_TRUE(HandOverWhileServing(THandOverKind::hoLoadScan, "/x/last.qvlscan", service.SocketPath()));
    DrainEvents([&] { return !scans.Texts().isEmpty(); });
    EXPECT_EQ(scans.Texts(), QStringList({"/x/last.qvlscan"}));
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
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
}

TEST(FinderService, WithoutARunningInstanceTheHandOverFails)
{
    const QString socket = MakeTempFolder("sock") + "/none.socket";
    EXPECT_FALSE(HandOverToRunningInstance(THandOverKind::hoFindDuplicates, "/a", socket, 1000));
}

TEST(FinderService, ASecondServiceLeavesTheRunningOneAlone)
{
    TQVLFinderMenu first;
    ASSERT_TRUE(first.Start());
    TQVLFinderMenu second;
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
    const QByteArray good = EncodeHandOver(THandOverKind::hoFindDuplicates, "/a");
    QByteArray badKind = good;
    badKind[4] = 9;
    QByteArray tooLong = good.left(5) + QByteArray("\xFF\xFF\xFF\xFF", 4);
    const QByteArray cases[] = {QByteArray("HELLO WORLD"), badKind, tooLong};
    for (const QByteArray& data : cases) {
        auto answer = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(service.SocketPath());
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
    WaitWithEvents([] { return true; });
    EXPECT_TRUE(paths.Texts().isEmpty());
}
