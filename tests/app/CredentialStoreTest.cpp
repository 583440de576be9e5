#include "Common.CredentialStore.h"
#include "Common.MainThread.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <functional>
#include <thread>

namespace {

constexpr const char* SessionMark = "KORVANE_KEYRING_SESSION";

// Runs ABody on a worker thread while this (main) thread keeps its events
// going, as a cloud client's worker calls the store.
void OnAWorker(const std::function<void()>& ABody)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ABody();
        done = true;
    });
    WaitWithEvents([&] { return done.load(); });
    worker.join();
}

} // namespace

// The real store needs a session bus with a Secret Service: the test runs
// itself again under a private bus with an unlocked gnome-keyring.
TEST(KeychainCredentialStore, StoresReadsAndDeletesAnEntry)
{
    if (qEnvironmentVariableIsEmpty(SessionMark)) {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty())
            GTEST_SKIP() << "no session bus can be started: dbus-run-session or gnome-keyring-daemon is missing";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(SessionMark), QStringLiteral("1"));
        env.insert(QString::fromLatin1(korvane::test::PrivateSessionBusMark), QStringLiteral("1"));
        const QString runtime = korvane::test::MakeTempFolder(QStringLiteral("runtime"));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(dbus, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("eval $(printf test-password | gnome-keyring-daemon --unlock --components=secrets) "
                                          ">/dev/null; exec \"$0\" --gtest_filter=KeychainCredentialStore.*"),
                           QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (!output.contains(QLatin1String("[==========]")))
            GTEST_SKIP() << "no session bus could be started: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    TKeychainCredentialStore store;
    const QString key = QStringLiteral("Dropbox");
    EXPECT_TRUE(store.Read(key).Ok);
    EXPECT_TRUE(store.Read(key).Value.isEmpty());
    const TCredentialResult written = store.Write(key, QStringLiteral("refresh-ÄÖ-1"));
    ASSERT_TRUE(written.Ok) << written.Error.toStdString();
    EXPECT_EQ(store.Read(key).Value, QStringLiteral("refresh-ÄÖ-1"));
    // An empty value deletes the entry.
    EXPECT_TRUE(store.Write(key, QString()).Ok);
    EXPECT_TRUE(store.Read(key).Value.isEmpty());
    EXPECT_TRUE(store.Write(key, QStringLiteral("again")).Ok);
    EXPECT_TRUE(store.Delete(key).Ok);
    EXPECT_TRUE(store.Read(key).Value.isEmpty());

    // The same from a worker thread.
    OnAWorker([&] {
        EXPECT_TRUE(store.Write(key, QStringLiteral("from-a-worker")).Ok);
        EXPECT_EQ(store.Read(key).Value, QStringLiteral("from-a-worker"));
        EXPECT_TRUE(store.Delete(key).Ok);
    });
    EXPECT_TRUE(store.Read(key).Value.isEmpty());
}

TEST(MemoryCredentialStore, HoldsEntriesUntilDeleted)
{
    TMemoryCredentialStore store;
    EXPECT_TRUE(store.Write("a", "1").Ok);
    EXPECT_EQ(store.Read("a").Value, "1");
    store.Write("a", "");
    EXPECT_TRUE(store.Read("a").Value.isEmpty());
    auto installed = std::make_shared<TMemoryCredentialStore>();
    const auto previous = SetCredentialStore(installed);
    EXPECT_EQ(&CredentialStore(), installed.get());
    SetCredentialStore(previous);
}

// Without a keyring (or without a session bus) a worker's calls fail with a
// reason and leave the process running; they used to crash inside the
// keychain library when a worker ran its jobs.
TEST(CredentialStoreThreads, AWorkersCallsAnswerWithOrWithoutAKeyring)
{
    TKeychainCredentialStore store;
    OnAWorker([&] {
        for (int i = 0; i < 3; ++i) {
            const TCredentialResult written = store.Write(QStringLiteral("KorvaneTest"), QStringLiteral("v"));
            EXPECT_TRUE(written.Ok || !written.Error.isEmpty());
            const TCredentialResult removed = store.Delete(QStringLiteral("KorvaneTest"));
            EXPECT_TRUE(removed.Ok || !removed.Error.isEmpty());
        }
    });
}
