/*
 * Tests where the program keeps its folders and documents, what it calls itself, and how it tells
 * that another instance runs. Expected paths are built from the XDG variables of the test
 * environment, and a test that needs other values sets them through a TEnvGuard held for its
 * scope. The run-time folder tests place a folder, link or file at a candidate path with
 * MakeFolderState, then compare the folder the program picks and the socket path derived from it.
 * The instance lock belongs to the whole process, so it outlives a single test.
 */
#include "Common.AppRuntime.Linux.h"
#include "Common.FileOps.Linux.h"
#include "EnvGuard.h"
#include "KorvaneBuildInfo.h"
#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "uAppRuntime.h"
#include "uAppVersion.h"
#include "uFinderService.Linux.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type, so a
// private folder's 040700 compares equal to 0700. stat follows links, so a link yields its
// target's mode. When stat fails the test is marked failed but goes on, with mode 0 from the
// zeroed struct.
mode_t ModeOf(const QString& Path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(Path).constData(), &st), 0) << Path.toStdString();
    return st.st_mode & 07777;
}

// What stands at a path where a private folder is looked for.
enum class TState { Free, Private, OpenToAll, GroupReadable, GroupWritable, OtherUsers, Link, File };

// Puts AState at APath (its parent made first); a link points at Elsewhere.
void MakeFolderState(const QString& APath, TState AState, const QString& Elsewhere)
{
    const QByteArray native = QFile::encodeName(APath);
    // The order matters: removing the path as a file takes away a link itself, while a recursive
    // removal through a link left by the previous state would empty Elsewhere. On a real folder
    // the first call fails without harm and the second does the work.
    QFile::remove(APath);
    QDir(APath).removeRecursively();
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // path half prepared and a recorded failure.
    ASSERT_EQ(FileOps::MakePrivateFolders(FileOps::ParentOf(APath)), 0);
    // Free, Link and File have no entry, so no folder is made for them. OtherUsers has the same
    // 0700 as Private, which leaves the owner as the one difference between the two.
    const std::map<TState, mode_t> modes = {{TState::Private, 0700},       {TState::OpenToAll, 0777},
                                            {TState::GroupReadable, 0750}, {TState::GroupWritable, 0770},
                                            {TState::OtherUsers, 0700}};
    if (const auto mode = modes.find(AState); mode != modes.end()) {
        ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
        // mkdir takes the umask off the mode it is given: 0777 under a umask of 022 would become
        // 0755. chmod sets the bits exactly.
        ASSERT_EQ(::chmod(native.constData(), mode->second), 0);
    }
    if (AState == TState::OtherUsers) {
        // Linux lets only a privileged process give a folder away, so this state needs the tests
        // to run with such rights. The target uid just has to differ from our own.
        ASSERT_EQ(::chown(native.constData(), ::getuid() + 4242, ::getgid()), 0);
    }
    if (AState == TState::Link) {
        ASSERT_EQ(::symlink(QFile::encodeName(Elsewhere).constData(), native.constData()), 0);
    }
    if (AState == TState::File)
        WriteFile(APath, "x");
}

} // namespace

TEST(AppFolders, DataFolderIsThePrivateProductFolderUnderXdgDataHome)
{
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + "/Korvane/";
    EXPECT_EQ(GetAppDataFolder(), expected);
    EXPECT_EQ(GetAppDataFolder("Korvane"), expected);
    ASSERT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(ModeOf(expected), 0700u);
}

// Neither "deeper" nor "share" exists yet, so asking for the folder has to create the data home as
// well. The parent gets 0700 too, not just the product folder in it.
TEST(AppFolders, MissingDataHomeIsCreatedPrivateToo)
{
    const QString dataHome = MakeTempFolder() + "/deeper/share";
    TEnvGuard env("XDG_DATA_HOME", dataHome);
    EXPECT_EQ(GetAppDataFolder("Other"), dataHome + "/Other/");
    EXPECT_EQ(ModeOf(dataHome), 0700u);
    EXPECT_EQ(ModeOf(dataHome + "/Other"), 0700u);
}

// Callers that append a file name must mind the ending: the default folder and the system folders
// end in a slash, while the folder asked for by product name does not. A kind that is neither
// "Logs" nor "Caches" lands in the data home, with the kind before the name.
TEST(AppFolders, LogFolders)
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(GetLogFolder(), state + "/Korvane/");
    EXPECT_EQ(GetLogFolder("Korvane"), data + "/Korvane/Logs");
    EXPECT_EQ(GetSystemLogFolder("korvane", "Logs"), state + "/korvane/");
    EXPECT_EQ(GetSystemLogFolder("korvane", "Caches"), qEnvironmentVariable("XDG_CACHE_HOME") + "/korvane/");
    EXPECT_EQ(GetSystemLogFolder("korvane", "Other"), data + "/Other/korvane/");
}

TEST(AppFolders, RelativeOrMissingStateHomeFallsBackToTheHome)
{
    // The empty optional stands for an unset variable. A relative value counts as no value, as the
    // XDG base directory rules ask, so both rounds expect the same default below the home.
    for (const std::optional<QString>& value : {std::optional<QString>("relative/state"), std::optional<QString>()}) {
        TEnvGuard env("XDG_STATE_HOME", value);
        EXPECT_EQ(GetLogFolder(), QDir::homePath() + "/.local/state/Korvane/");
    }
}

TEST(AppFolders, ResourcesFolder)
{
    EXPECT_EQ(GetResourcesFolder(), QStringLiteral(KORVANE_SOURCE_RESOURCES "/"))
        << "a test binary is not installed, so the source tree's resources count";
    // The variable wins over the source tree's resources, and the slash is added to a value that
    // comes without one.
    const QString configured = MakeTempFolder("res");
    TEnvGuard env("KORVANE_RESOURCES", configured);
    EXPECT_EQ(GetResourcesFolder(), configured + "/");
}

TEST(AppFolders, TheHelpDocumentIsTheInstalledReadmeElseTheSourceTreesOne)
{
    // Run from the build tree: the README at the top of the sources.
    const QString fromBuild = GetHelpDocument();
    // An empty path here would let the later comparisons with fromBuild pass although no document
    // was found, so the test stops.
    ASSERT_FALSE(fromBuild.isEmpty());
    EXPECT_EQ(QFileInfo(fromBuild).fileName(), "README.md");
    EXPECT_TRUE(ReadFile(fromBuild).startsWith("# Korvane\n")) << fromBuild.toStdString();
    EXPECT_EQ(QFileInfo(fromBuild).absolutePath() + "/resources/", GetResourcesFolder())
        << "the README beside the resources the program uses";

    // Installed: <prefix>/bin/korvane finds <prefix>/share/doc/korvane/README.md.
    const QString prefix = MakeTempFolder("prefix");
    const QString installed = WriteFile(prefix + "/share/doc/korvane/README.md", "# Korvane\n");
    // HelpDocument works from the path of the executable alone: no bin/korvane is ever created
    // under these prefixes.
    EXPECT_EQ(AppRuntimeLinux::HelpDocument(prefix + "/bin/korvane"), installed);
    // A prefix without it falls back to the sources.
    EXPECT_EQ(AppRuntimeLinux::HelpDocument(MakeTempFolder("bare") + "/bin/korvane"), fromBuild);
    // A folder of that name is no document.
    const QString odd = MakeTempFolder("odd");
    // This makes a folder called README.md, which a plain check for existence would accept.
    QDir().mkpath(odd + "/share/doc/korvane/README.md");
    EXPECT_EQ(AppRuntimeLinux::HelpDocument(odd + "/bin/korvane"), fromBuild);
}

// Downloads have a folder of their own: a name of ours there can never be
// one of our other files.
TEST(AppFolders, UpdateInstallerLiesInTheDownloadsOwnFolder)
{
    EXPECT_EQ(GetUpdateInstallerPath(), GetAppDataFolder() + "updates/Korvane-update");
}

TEST(AppIdentity, VersionAndTitle)
{
    EXPECT_EQ(GetAppVersion(), QStringLiteral(KORVANE_VERSION_STRING));
    EXPECT_EQ(GetProductName(), "Korvane");
    EXPECT_FALSE(GetOSVersionText().isEmpty());
    const QString title = "Korvane v" + GetAppVersion() + " - " + GetOSVersionText();
    // The suffix depends on the effective user, so the expectation is worked out at run time and
    // the test holds for root and for ordinary users.
    EXPECT_EQ(GetAppTitle(), ::geteuid() == 0 ? title + " - Administrator" : title);
    EXPECT_EQ(IsElevated(), ::geteuid() == 0);
}

TEST(AppIdentity, PlatformCapabilities)
{
    EXPECT_TRUE(CanCreateSymLinks());
    EXPECT_TRUE(CanCreateHardLinks());
    EXPECT_FALSE(NamedObjectExists("Korvane"));
}

// The question is asked twice because the first answer leaves the lock with this process. Its own
// lock must not be taken for another instance the second time.
TEST(SingleInstance, AloneThisInstanceHoldsTheLock)
{
    EXPECT_TRUE(IsSingleInstance());
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Korvane.lock"));
    EXPECT_TRUE(IsSingleInstance());
}

TEST(SingleInstance, AnotherHolderMeansAnotherInstanceRuns)
{
    // This process may hold the lock from an earlier test: it lets go first.
    AppRuntimeLinux::ReleaseInstanceLock();
    QLockFile other(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Korvane.lock");
    // A second QLockFile object on the same path is shut out even within one process, so it can
    // play the other instance. With a timeout of 0 it tries once and does not wait, which is why
    // our own lock had to be released before.
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_FALSE(IsSingleInstance());
    other.unlock();
    EXPECT_TRUE(IsSingleInstance()) << "the lock is taken over once the other instance ends";
}

// Without XDG_RUNTIME_DIR the lock and the hand-over socket would lie in the
// shared temporary folder, where another user can create our folder first.
// The fallback in the data folder is held to the same rule; when neither
// passes, nothing is handed over, served or locked anywhere.
TEST(RuntimeFolder, WithoutXdgRuntimeDirOnlyAPrivateFolderIsUsed)
{
    const QString tmp = MakeTempFolder("tmp");
    const QString elsewhere = MakeTempFolder("elsewhere");
    // The target of the link cases is itself private, so they can be refused for one reason only,
    // that the path is a link.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    TEnvGuard runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The temporary folder is moved to one of the test's own, so the states below are never built
    // in the machine's real one.
    TEnvGuard tmpdir("TMPDIR", tmp);
    const QString shared = tmp + "/korvane-" + QString::number(::getuid());
    const QString own = qEnvironmentVariable("XDG_DATA_HOME") + "/Korvane/Runtime";
    const auto make = [&](const QString& APath, TState AState) { MakeFolderState(APath, AState, elsewhere); };
    // The shared folder is tried first, then our own, and an empty string means neither passed.
    // For "open to everyone" the shared folder has mode 0777 and is refused, the missing own
    // folder is created, and the result is own + "/". With both open to all the result is empty.
    const struct
    {
        const char* Name;
        TState Shared;
        TState Own;
        QString Expected;
    } cases[] = {
        {"made by us", TState::Free, TState::Free, shared + "/"},
        {"ours, private", TState::Private, TState::Free, shared + "/"},
        {"open to everyone", TState::OpenToAll, TState::Free, own + "/"},
        {"readable by the group", TState::GroupReadable, TState::Free, own + "/"},
        {"another user's", TState::OtherUsers, TState::Free, own + "/"},
        {"a link to a private folder", TState::Link, TState::Free, own + "/"},
        {"a file", TState::File, TState::Free, own + "/"},
        {"the fallback open to everyone", TState::OpenToAll, TState::OpenToAll, QString()},
        {"the fallback writable by the group", TState::OpenToAll, TState::GroupWritable, QString()},
        {"the fallback another user's", TState::OpenToAll, TState::OtherUsers, QString()},
        {"the fallback a link to a private folder", TState::OpenToAll, TState::Link, QString()},
        {"the fallback a file", TState::OpenToAll, TState::File, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both places are rebuilt for each row, since the lookup of the row before may have
        // created a folder in either.
        make(shared, c.Shared);
        make(own, c.Own);
        EXPECT_EQ(AppRuntimeLinux::RuntimeFolder(), c.Expected);
        if (!c.Expected.isEmpty()) {
            EXPECT_EQ(FinderServiceSocketPath(), c.Expected + "Korvane.socket");
            // For the rows that start from Free this also shows that the folder was created with
            // mode 0700.
            EXPECT_EQ(ModeOf(c.Expected), 0700u);
            continue;
        }
        EXPECT_EQ(FinderServiceSocketPath(), QString());
        TQVLFinderMenu service(FinderServiceSocketPath());
        EXPECT_FALSE(service.Start());
        EXPECT_FALSE(HandOverToRunningInstance(THandOverKind::hoFindDuplicates, "/a", FinderServiceSocketPath(), 500));
        // The working folder is on the list because an empty folder joined with a file name gives
        // a relative path, which would end up there.
        for (const QString& place : {shared, own, elsewhere, tmp, QDir::currentPath()})
            for (const char* name : {"/Korvane.socket", "/Korvane.lock"})
                EXPECT_FALSE(QFileInfo::exists(place + name)) << (place + name).toStdString();
    }
    // This path lies in the data folder that other tests use, and the last row left a regular file
    // on it.
    make(own, TState::Free);
}

// A run-time folder that is not this user's alone once let another user's
// socket take a second start's folders and another user's lock (naming pid 1)
// pass for a running instance. It is passed over for our own, and the log
// says why.
TEST(RuntimeFolder, XdgRuntimeDirIsUsedOnlyWhenItIsThisUsersAlone)
{
    const QString tmp = MakeTempFolder("tmp");
    const QString elsewhere = MakeTempFolder("elsewhere");
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    // The folder under test is a child of the temporary one, so that it can also be missing, a
    // link or a file.
    const QString runtime = MakeTempFolder("run") + "/user";
    TEnvGuard tmpdir("TMPDIR", tmp);
    const QString own = tmp + "/korvane-" + QString::number(::getuid()) + "/";
    StartTestLog();
    // Each reason is the tail of the expected log line. The one for another user stops before the
    // uid, and the modes repeat those MakeFolderState sets.
    const struct
    {
        const char* Name;
        TState State;
        const char* Why;   // in the log; empty: used
    } cases[] = {
        {"this user's alone", TState::Private, ""},
        {"open to everyone", TState::OpenToAll, "open to others (mode 0777)"},
        {"readable by the group", TState::GroupReadable, "open to others (mode 0750)"},
        {"writable by the group", TState::GroupWritable, "open to others (mode 0770)"},
        {"another user's", TState::OtherUsers, "owned by user "},
        {"a link to a private folder", TState::Link, "a symbolic link"},
        {"a file", TState::File, "not a folder"},
        {"missing", TState::Free, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeFolderState(runtime, c.State, elsewhere);
        TEnvGuard env("XDG_RUNTIME_DIR", runtime);
        const bool used = QString(c.Why).isEmpty();
        // The "missing" row differs from the fallback folders: a missing XDG_RUNTIME_DIR is not
        // created but passed over, while our own folder in the temporary folder is made when
        // needed.
        EXPECT_EQ(AppRuntimeLinux::RuntimeFolder(), used ? runtime + "/" : own);
        EXPECT_EQ(FinderServiceSocketPath(), (used ? runtime + "/" : own) + "Korvane.socket");
        if (!used) {
            EXPECT_TRUE(TestLogText().contains("XDG_RUNTIME_DIR is not used, as it is no private folder of this user: "
                                               + runtime + ": " + c.Why));
        }
    }
    // A relative value is passed over even when nothing else is wrong with the environment.
    TEnvGuard relative("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(AppRuntimeLinux::RuntimeFolder(), own);
    MakeFolderState(runtime, TState::Free, elsewhere);
}
