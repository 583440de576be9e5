/*
 * Checks how paths, mount tables, skip rules, network volumes and desktop requests behave on
 * Linux. Rules that judge by text run over tables of cases, while volume and network questions
 * also go to real folders and mounts. The desktop tests swap the process-wide launcher and notice
 * handler for recording ones, call the show and open functions, compare the recorded calls and
 * messages in order, and then put the previous launcher back. The last test runs the real opener
 * against a script, so its answers come late and need a running event loop.
 */
#include "Common.DesktopLauncher.Linux.h"
#include "Common.MountInfo.Linux.h"
#include "EnvGuard.h"
#include "TestEnvironment.h"
#include "TestMounts.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>

#include <climits>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace korvane::test;

// ---- Paths and folders ---------------------------------------------------------

TEST(PlatformPaths, PathsAreTakenAsTheyAre)
{
    const QString odd = "/x/Dir With Space/ä/";
    EXPECT_EQ(ToPlatformPath(odd), odd);
    // 5000 characters is more than Linux's PATH_MAX of 4096, and still no prefix is asked for.
    EXPECT_FALSE(NeedsLongPathPrefix(QString(5000, 'a')));
    EXPECT_EQ(ExpandFolder(odd), QStringList{odd});
    EXPECT_EQ(GetSystemRootFolder(), "/");
}

TEST(PlatformPaths, ExpandEnvVars)
{
    // The variables are set before the table runs because the expansion reads the process
    // environment. NOPE has no value and EMPTYVAR an empty one; for both the text must stay as
    // written, so a path never silently loses its first part.
    TEnvGuard home("HOME", QString("/home/me"));
    TEnvGuard user("USER", QString("bob"));
    TEnvGuard userName("USERNAME", QString("robert"));
    TEnvGuard nope("NOPE", std::nullopt);
    TEnvGuard empty("EMPTYVAR", QString(""));
    // In "$USER/$USERNAME" the replacement of "$USER" by "bob" hits both places and gives
    // "bob/bobNAME". No "$USERNAME" is left by then, so "robert" never appears.
    const struct { const char* Text; const char* Expected; } cases[] = {
        {"$HOME/Music", "/home/me/Music"},
        {"${HOME}/x", "${HOME}/x"},         // a brace is no name character
        {"$NOPE/x", "$NOPE/x"},
        {"$EMPTYVAR/x", "$EMPTYVAR/x"},
        {"$USER/$USERNAME", "bob/bobNAME"},  // the shorter name is replaced first, inside the longer too
        {"plain text", "plain text"},
        {"HOME/x", "HOME/x"},               // a name without "$" is text
        {"$$", "$$"},
        {"", ""},
        {"a$HOME$HOME", "a/home/me/home/me"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvVars(c.Text), c.Expected) << c.Text;
}

TEST(PlatformPaths, VolumeRootIsTheLongestMountPointHoldingThePath)
{
    // "/" stands first, so taking the first mount that matches would answer "/" for everything.
    // "/mnt/a/c" shares "/mnt/a" with the mount "/mnt/a/b" but does not lie below it, and so falls
    // back to "/".
    const QStringList mounts{"/", "/media/usb", "/media/usb stick", "/home", "/mnt/a/b"};
    const struct { const char* Path; const char* Root; } cases[] = {
        {"/media/usb/Photos/a.jpg", "/media/usb/"},
        {"/media/usb", "/media/usb/"},
        {"/media/usbx/a", "/"},  // a prefix of the text only is no mount
        {"/media/usb stick/a", "/media/usb stick/"},
        {"/home/me/a", "/home/"},
        {"/mnt/a/c", "/"},
        {"/Media/usb/a", "/"},  // exact case
        {"relative/path", "/"},
        {"", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MountInfo::VolumeRootIn(mounts, c.Path), c.Root) << c.Path;
}

TEST(PlatformPaths, VolumeRootOfARealFolderAgreesWithTheSystem)
{
    // The path is made canonical first, since a link on the way to the temporary folder could make
    // the text point to a different mount than the one that really holds it.
    const QString folder = QFileInfo(MakeTempFolder()).canonicalFilePath();
    QString expected = QStorageInfo(folder).rootPath();
    // Qt names a mount point without a closing slash, except "/" itself, while GetVolumeRoot
    // answers with one.
    if (!expected.endsWith('/'))
        expected += '/';
    // Neither the file nor its two parent folders exist: the answer must not depend on the path
    // being there.
    EXPECT_EQ(GetVolumeRoot(folder + "/not/yet/there.txt"), expected);
    EXPECT_EQ(GetVolumeRoot("/"), "/");
}

// Many answers from one reading of the mount table: each the answer
// GetVolumeRoot gives, from the table as it was when the roots were made.
TEST(PlatformPaths, VolumeRootsAnswerFromTheTableTheyRead)
{
    const QString folder = QFileInfo(MakeTempFolder()).canonicalFilePath();
    const QString mounted = folder + "/usb";
    // Has to be made ahead of the mount below, as "after" has to be made behind it: the pair shows
    // that each object answers from the table read at its own making.
    TVolumeRoots before;
    TTestMount mount("tmpfs", mounted, "tmpfs", 0);
    if (!mount.Active())
        GTEST_SKIP() << "tmpfs refused: " << mount.Refusal();
    TVolumeRoots after;
    // The first two paths share a folder and each path is asked twice, so an answer kept from an
    // earlier question must equal a fresh one.
    for (const QString& path : {mounted + "/a/b.jpg", mounted + "/a/c.jpg", folder + "/x.jpg", QString("/")}) {
        EXPECT_EQ(after.RootOf(path), GetVolumeRoot(path)) << path.toStdString();
        EXPECT_EQ(after.RootOf(path), GetVolumeRoot(path)) << "asked again: " << path.toStdString();
    }
    EXPECT_EQ(after.RootOf(mounted + "/a/b.jpg"), mounted + "/");
    // In the older table the file still belongs to the volume that holds the temporary folder, so
    // its root is that of "x.jpg" beside the mount point.
    EXPECT_EQ(before.RootOf(mounted + "/a/b.jpg"), GetVolumeRoot(folder + "/x.jpg"))
        << "the table as it was: the mount came later";
}

TEST(PlatformPaths, MountTableEscapesAreDecoded)
{
    // The first line carries an optional field, "shared:1", and the next two none, so the file
    // system type cannot be found by counting fields from the start; it follows the lone "-". The
    // last line does not parse and must be dropped without spoiling the others, which leaves three
    // entries.
    const QByteArray text = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                            "90 22 0:51 / /media/my\\040disk rw,nosuid - fuse.sshfs me@host:/srv rw\n"
                            "91 22 259:2 /home/a\\040b /mnt/bound rw - ext4 /dev/nvme0n1p2 rw\n"
                            "garbage line\n";
    const auto table = MountInfo::ParseMountInfo(text);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].Id, 22);
    EXPECT_EQ(table[0].Root, "/");
    // A bind mount names the folder it shows, from its file system's root.
    EXPECT_EQ(table[2].Id, 91);
    EXPECT_EQ(table[2].Root, "/home/a b");
    EXPECT_EQ(table[2].MountPoint, "/mnt/bound");
    EXPECT_EQ(table[0].MountPoint, "/");
    EXPECT_EQ(table[0].FsType, "ext4");
    EXPECT_EQ(table[1].MountPoint, "/media/my disk");
    EXPECT_EQ(table[1].FsType, "fuse.sshfs");
    EXPECT_EQ(table[1].Source, "me@host:/srv");
    // "0:51" is joined into one device number, the form in which stat reports a device.
    EXPECT_EQ(table[1].Device, makedev(0, 51));
    // The table of the running system must parse to something too, not just the sample.
    EXPECT_FALSE(MountInfo::ReadMountTable().empty());
}

// An overlay's layers, as the kernel shows them: several lower folders
// separated by ":", a ":" or "," of a name escaped with a backslash (itself
// written "\134"), a space "\040"; "lowerdir+=" and "datadir+=" one each.
TEST(PlatformPaths, MountTableNamesTheLayersOfAnOverlay)
{
    // The first name is decoded in two steps: "/t/l\134\0541" becomes "/t/l\,1" by its octal
    // codes, then "/t/l,1" by its backslash. In "/t/l\134:2" the colon is escaped the same way and
    // does not split the list. "\0403" is the code 040 followed by the digit 3, since a code takes
    // exactly three digits. Splitting at ":" or "," before the backslashes are respected would cut
    // these names apart.
    const QByteArray text =
        "47 27 0:40 / /t/m rw,relatime - overlay overlay rw,lowerdir=/t/l\\134\\0541:/t/l\\134:2:/t/l\\0403,"
        "upperdir=/t/u,workdir=/t/w,uuid=on\n"
        "48 27 0:41 / /t/n rw - overlay overlay rw,lowerdir+=/t/a,lowerdir+=/t/b,datadir+=/t/d,redirect_dir=on\n"
        "49 27 0:42 / /t/x rw - ext4 /dev/sda1 rw,lowerdir=/not/a/layer\n";
    const auto table = MountInfo::ParseMountInfo(text);
    ASSERT_EQ(table.size(), 3u);
    // The lower folders keep the order of the options and the upper folder comes last. The work
    // folder is no layer and stays out.
    EXPECT_EQ(table[0].Layers, (QStringList{"/t/l,1", "/t/l:2", "/t/l 3", "/t/u"}));
    EXPECT_EQ(table[1].Layers, (QStringList{"/t/a", "/t/b", "/t/d"}));
    // The option names a layer only on an overlay; the same text on ext4 is ignored.
    EXPECT_TRUE(table[2].Layers.isEmpty());
}

TEST(PlatformPaths, ProtectedPathsAreLinuxsAndANewListEachTime)
{
    // The comparison is exact, so the order counts as well as the entries.
    const QStringList expected{"/proc/*", "/sys/*",  "/dev/*",   "/run/*",    "/boot/*", "/usr/*",
                               "/etc/*",  "/var/*",  "/bin/*",   "/sbin/*",   "/lib/*",  "/lib32/*",
                               "/lib64/*", "/libx32/*", "/snap/*", "/lost+found/*"};
    QStringList first = GetProtectedPaths();
    EXPECT_EQ(first, expected);
    // Emptying the list one caller received must not reach the list the next caller gets.
    first.clear();
    EXPECT_EQ(GetProtectedPaths(), expected);
}

// Many distributions mount removable drives below /run/media: the protected
// pattern of /run leaves them to the user, and only that pattern does.
TEST(PlatformPaths, TheProtectedPatternOfRunLeavesRemovableDrivesOut)
{
    // The cases below pass this pattern by hand. If it were no longer in the list, they would go
    // on passing without saying anything about the paths really protected.
    ASSERT_TRUE(GetProtectedPaths().contains("/run/*"));
    const struct { const char* Folder; const char* Entry; bool LeftOut; } cases[] = {
        {"/run/media/", "/run/*", true},
        {"/run/media/me/USB STICK/", "/run/*", true},
        {"/run/media/me/USB/photos/2024/", "/run/*", true},
        {"/run/", "/run/*", false},
        {"/run/user/1000/", "/run/*", false},
        {"/run/lock/", "/run/*", false},
        {"/run/mediax/", "/run/*", false},
        {"/run/mediaplayer/me/", "/run/*", false},
        {"/RUN/media/me/USB/", "/run/*", false},
        {"/media/me/USB/", "/run/*", false},
        {"/run/media/me/USB/", "/run/media/me/*", false},
        {"/run/media/me/USB/", "*", false},
        {"/run/media/me/USB/", "/usr/*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLeftOutOfProtectedPattern(c.Folder, c.Entry), c.LeftOut) << c.Folder << " " << c.Entry;
}

TEST(PlatformPaths, SpecialFoldersFollowTheXdgUserFolders)
{
    // The expected names are the English ones, so the test needs a home folder whose user folders
    // are called that. Each answer ends with "/", ready for a file name to be added.
    const QString home = QDir::homePath();
    EXPECT_EQ(GetDocumentsFolder(), home + "/Documents/");
    EXPECT_EQ(GetMusicFolder(), home + "/Music/");
    EXPECT_EQ(GetPicturesFolder(), home + "/Pictures/");
    EXPECT_EQ(GetMoviesFolder(), home + "/Videos/");
}

TEST(PlatformPaths, OSLanguageIsACodeOrEmpty)
{
    const QString language = GetOSLanguage();
    // An empty answer is allowed because a locale such as "C" names no language.
    EXPECT_TRUE(language.isEmpty() || (language.size() >= 2 && language.size() <= 3 && language == language.toLower()))
        << language.toStdString();
}

TEST(PlatformPaths, FixedAnswers)
{
    // The file is named ".tmp" on purpose: the ending alone must not make it a temporary file.
    const QString file = WriteFile(MakeTempFolder() + "/a.tmp", "x");
    EXPECT_FALSE(IsFileLocked(file));
    EXPECT_EQ(GetLockingProcess(file), "");
    EXPECT_FALSE(IsTempFile(file));
    EXPECT_FALSE(IsDataRecall(file));
    EXPECT_FALSE(IsCompressed(file));
    // The scan trusts this to leave the three tests above unasked.
    EXPECT_FALSE(HasFileStateMarks());
    EXPECT_FALSE(IsJunctionPoint(file));
    EXPECT_FALSE(HasImageCodec(".jpg"));
    // There is no result to compare; the call only has to return.
    RefreshTrash();
}

// ---- Skip tests ----------------------------------------------------------------

TEST(SkipTests, SystemFiles)
{
    // Only the last part of the path is compared, without regard to case: "/x/.DS_Store/y" is an
    // ordinary file in a folder of that name. "/x/dESKTOP.ino" is as long as "desktop.ini" and
    // differs in its last letter alone, so a match by length or beginning would be caught here.
    const struct { const char* Path; bool Expected; } cases[] = {
        {"/x/.DS_Store", true},   {"/x/.ds_store", true},      {"/x/.Spotlight-V100", true},
        {"/x/.directory", true},  {"/x/Thumbs.db", true},      {"/x/desktop.ini", true},
        {"/x/.bashrc", true},     {".profile", true},          {"/x/.DS_Store.bak", false},
        {"/x/DS_Store", false},   {"/x/.DS_Store/y", false},   {"", false},
        {"/x/THUMBS.DB", true},   {"/x/Desktop.INI", true},    {"/x/.XAUTHORITY", true},
        {"/x/f000118.bin", false}, {"/x/dESKTOP.ino", false},  {"/x/tHUMBS.db", true},
        {"/x/", false},           {"/x/d", false},             {"/x/.DocumentRevisions-V100", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSysFile(c.Path), c.Expected) << c.Path;
}

TEST(SkipTests, SystemFolders)
{
    // These variables must be set while the test runs. With XDG_CONFIG_HOME empty, the case built
    // from it would ask about "/app/" instead of a folder in the user's configuration.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A folder is expected with its closing "/", so "/usr" is refused where "/usr/local/" is
    // accepted. "lost+found" counts at any depth, even on a removable drive below "/run/media/",
    // which is otherwise left to the user.
    const struct { QString Path; bool Expected; } cases[] = {
        {"/usr/local/", true},         {"/etc/", true},              {"/proc/1/", true},
        {"/sys/class/", true},         {"/lib64/x/", true},          {"/var/tmp/", true},
        {"/run/user/1000/", true},     {"/snap/core/", true},        {"/lost+found/", true},
        {"/media/disk/lost+found/", true},
        {"/run/", true},               {"/run/mediax/", true},       {"/run/media/me/USB/", false},
        {"/run/media/", false},        {"/run/media/me/USB/lost+found/", true},
        {config + "/app/", true},      {cache + "/thumbnails/", true},
        {data + "/Trash/", true},      {state + "/", true},
        {"/USR/local/", false},        {"/usr", false},              {"/usrx/", false},
        {"/home/me/usr/", false},      {"/tmp/", false},             {"/opt/app/", false},
        {QDir::homePath() + "/Documents/", false},                   {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSysFolder(c.Path), c.Expected) << c.Path.toStdString();
}

TEST(SkipTests, ApplicationFolders)
{
    const QString home = QDir::homePath();
    // Under "/usr" the program folders count but "/usr/share/doc/" does not. An ".app" folder is
    // recognised anywhere on the way, in exact case and only when a "/" follows it:
    // "Editor.app/Contents/" matches, "Editor.app" at the end of the text does not.
    const struct { QString Path; bool Expected; } cases[] = {
        {"/opt/google/chrome/", true},        {"/usr/bin/", true},
        {"/usr/local/bin/", true},            {"/sbin/x/", true},
        {"/var/lib/flatpak/app/", true},      {"/snap/firefox/", true},
        {home + "/Applications/", true},      {home + "/.local/bin/", true},
        {"/home/me/Tools/Editor.app/Contents/", true},
        {"/home/me/Tools/Editor.APP/Contents/", false},
        {"/home/me/Tools/Editor.app", false}, {"/usr/share/doc/", false},
        {"/optional/", false},                {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAppFolder(c.Path), c.Expected) << c.Path.toStdString();
}

TEST(SkipTests, TemporaryFolders)
{
    // The folder Qt reports is tested as well, since TMPDIR can move it away from "/tmp". A folder
    // that merely bears the name, such as "/home/u/tmp/", is the user's own.
    const struct { QString Path; bool Expected; } cases[] = {
        {"/tmp/", true},       {"/tmp/x/y/", true}, {"/var/tmp/a/", true},
        {QDir::tempPath() + "/sub/", true},
        {"/tmpx/", false},     {"/TMP/", false},    {"/home/u/tmp/", false},
        {"/tmp", false},       {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTempFolder(c.Path), c.Expected) << c.Path.toStdString();
}

TEST(SkipTests, TrashFolders)
{
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    // On a mounted drive the name is ".Trash-" followed by a user number: "-1000" and "-0" match,
    // while an empty number or "-abc" does not. Everything below a trash folder belongs to it too,
    // and a missing closing "/" means no match, even for the user's own Trash.
    const struct { QString Path; bool Expected; } cases[] = {
        {trash + "/", true},                    {trash + "/files/old/", true},
        {"/media/usb/.Trash-1000/", true},      {"/media/usb/.Trash-0/files/", true},
        {"/media/usb/.Trash/1000/files/", true}, {"/home/me/.Trash/", true},
        {trash, false},                         {"/media/usb/.Trash-1000", false},
        {"/media/usb/.Trash-/", false},         {"/media/usb/.Trash-abc/", false},
        {"/media/usb/.Trashes/501/", false},    {"/media/usb/.trash/", false},
        {"/home/me/Trash/", false},             {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTrashFolder(c.Path), c.Expected) << c.Path.toStdString();
}

TEST(SkipTests, HiddenItems)
{
    // The last part decides, with a closing slash ignored: "/x/.config/" is hidden, but "visible"
    // inside it is not. "." and ".." begin with a dot as well and must not count, or ordinary
    // relative paths would be skipped.
    const struct { const char* Path; bool Expected; } cases[] = {
        {".profile", true},       {"/x/.hidden-file", true}, {"/x/.config/", true},
        {"/x/.config/visible", false}, {"/x/visible.txt", false}, {"/x/./", false},
        {"/x/../", false},        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHidden(c.Path), c.Expected) << c.Path;
}

TEST(SkipTests, PseudoFileSystems)
{
    EXPECT_TRUE(IsPseudoFileSystem("/proc"));
    EXPECT_TRUE(IsPseudoFileSystem("/proc/self/"));
    // Some containers run without "/sys", so this is asked only where the folder exists.
    if (QFileInfo("/sys/kernel").isDir()) {
        EXPECT_TRUE(IsPseudoFileSystem("/sys/kernel"));
    }
    EXPECT_FALSE(IsPseudoFileSystem(MakeTempFolder()));
    // A path that cannot be examined is answered with false, not with an exception.
    EXPECT_FALSE(IsPseudoFileSystem(MakeTempFolder() + "/missing"));
}

// ---- Network volumes -----------------------------------------------------------

TEST(NetworkPath, LocalFoldersAndFilesAreNotOnTheNetwork)
{
    const QString folder = MakeTempFolder();
    EXPECT_FALSE(IsNetworkPath(folder));
    EXPECT_FALSE(IsNetworkPath(WriteFile(folder + "/a.txt", "x")));
    // "/proc" has no disk behind it, which must not be mistaken for a network volume.
    EXPECT_FALSE(IsNetworkPath("/proc"));
}

// Deeper than PATH_MAX: the hash cache asks this for the first file of a
// batch, and a refusal left the whole device uncached.
TEST(NetworkPath, AFolderDeeperThanTheSystemsLimitIsAskedToo)
{
    const QString root = MakeTempFolder();
    // The tree is built level by level through a descriptor, because the system refuses a path of
    // PATH_MAX bytes or more in a single call, and the whole path grows past that.
    int folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    QString deep = root;
    const QByteArray level(200, 'd');
    // Each level adds 201 bytes, the "/" and 200 letters. With a root of 20 bytes, 21 levels give
    // 4241, still below 4296, so a 22nd is made and the path ends at 4442 bytes.
    while (QFile::encodeName(deep).size() < PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(folder, level.constData(), 0755), 0);
        // The next folder is opened relative to the current one, so the current descriptor can be
        // closed only afterwards. One descriptor stays open however deep the tree gets.
        const int next = ::openat(folder, level.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        deep += QLatin1Char('/') + QString::fromLatin1(level);
    }
    const int file = ::openat(folder, "a.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(folder);
    EXPECT_FALSE(IsNetworkPath(deep));
    EXPECT_FALSE(IsNetworkPath(deep + "/a.txt"));
    // Calls that take the whole path would fail here for its length, so the tree is given to rm by
    // its short root.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root});
}

TEST(NetworkPath, MissingFolderRaises)
{
    // Unlike the pseudo file system question above, this one throws when neither the file nor its
    // folder exists, so callers have to be ready to catch it.
    EXPECT_THROW(IsNetworkPath(MakeTempFolder() + "/missing/a.txt"), EInOutError);
}

// ---- Showing things ------------------------------------------------------------

namespace {

// Records what the desktop was asked, and answers as told.
class TRecordingLauncher final : public TDesktopLauncher
{
public:
    // One entry for each URL, made of the kind of request, a space and the encoded URL, in the
    // order asked.
    QStringList Calls;
    // A single answer for items, folders and properties: the file manager either takes all three
    // kinds of request or none.
    bool FileManagerAnswers = true;
    bool OpenerAnswers = true;

    // The verdict is given before the call returns, so the fixture's tests can compare results at
    // once, without an event loop.
    void OpenUrl(const QUrl& Url, TOpenerVerdict Verdict) override { Verdict(Record("open", {Url}, OpenerAnswers)); }
    bool ShowItems(const QList<QUrl>& Items) override { return Record("items", Items, FileManagerAnswers); }
    bool ShowFolders(const QList<QUrl>& Folders) override { return Record("folders", Folders, FileManagerAnswers); }
    bool ShowItemProperties(const QList<QUrl>& Items) override { return Record("properties", Items, FileManagerAnswers); }

private:
    // The request is noted before it is answered, so refused attempts appear in Calls too and the
    // whole chain of fallbacks can be read from it.
    bool Record(const QString& What, const QList<QUrl>& Urls, bool Answer)
    {
        for (const QUrl& url : Urls)
            Calls << What + " " + QString::fromLatin1(url.toEncoded());
        return Answer;
    }
};

// Replaces the launcher and the notice handler for the length of one test. Both are shared by the
// whole process, so a test that left them behind would change the ones after it.
class Desktop : public ::testing::Test
{
protected:
    Desktop()
    {
        auto launcher = std::make_unique<TRecordingLauncher>();
        // The raw pointer is taken before the launcher is moved away. Replace then owns the
        // object, and the pointer stays good until the destructor installs the previous one.
        FLauncher = launcher.get();
        FPrevious = TDesktopLauncher::Replace(std::move(launcher));
        SetDesktopNotice([this](const QString& AText) { FTold << AText; });
    }
    ~Desktop() override
    {
        // The handler holds a pointer to this fixture, so it is removed before the fixture's
        // members go.
        SetDesktopNotice({});
        TDesktopLauncher::Replace(std::move(FPrevious));
    }

    // Encodes a path just as the recorder does, so names with spaces, quotes or "#" compare equal:
    // "#1" becomes "%231" on both sides.
    static QString Url(const QString& Path) { return QString::fromLatin1(QUrl::fromLocalFile(Path).toEncoded()); }

    TRecordingLauncher* FLauncher = nullptr;
    std::unique_ptr<TDesktopLauncher> FPrevious;
    QString FFolder = MakeTempFolder("shown");
    QStringList FTold;   // what the user was told
};

} // namespace

TEST_F(Desktop, FileLocationSelectsTheFileInItsFolder)
{
    // Quotes, "$" and "#" mean something to a shell or in a URL; the name must still arrive as one
    // item, unchanged.
    const QString file = WriteFile(FFolder + "/a \"quoted\" $name #1.txt", "x");
    ShowFileLocation(file);
    ShowFileLocation(FFolder);
    // Neither the missing file nor the empty path leads to a request, so only the first two calls
    // are in the expected list.
    ShowFileLocation(FFolder + "/missing.txt");
    ShowFileLocation("");
    EXPECT_EQ(FLauncher->Calls, QStringList({"items " + Url(file), "folders " + Url(FFolder + "/")}));
}

TEST_F(Desktop, WithoutAFileManagerTheFolderIsOpened)
{
    FLauncher->FileManagerAnswers = false;
    const QString file = WriteFile(FFolder + "/a.txt", "x");
    ShowFileLocation(file);
    // The steps go from best to least: select the file, show its folder in a file manager, and
    // last hand the folder to the general opener.
    EXPECT_EQ(FLauncher->Calls, QStringList({"items " + Url(file), "folders " + Url(FFolder + "/"),
                                             "open " + Url(FFolder + "/")}));
}

TEST_F(Desktop, ShowLocationDecidesLikeShowFileLocation)
{
    const QString file = WriteFile(FFolder + "/a.txt", "x");
    ShowLocation(file);
    ShowLocation(FFolder + "/");
    ShowLocation(FFolder + "/missing");
    EXPECT_EQ(FLauncher->Calls, QStringList({"items " + Url(file), "folders " + Url(FFolder + "/")}));
}

TEST_F(Desktop, OpeningPropertiesAndTrash)
{
    const QString file = WriteFile(FFolder + "/say \"hi\".txt", "x");
    OpenFile(file);
    // Expected to ask for exactly what OpenFile asks for.
    OpenFileWith(file);
    ShowFileProperties(file);
    ShowTrash();
    // The folder is given without a closing "/", and the request carries one.
    RevealFolder(FFolder);
    // From here on the paths are empty, and an empty path must ask for nothing at all.
    OpenFile("");
    ShowFileProperties("");
    RevealFolder("");
    EXPECT_EQ(FLauncher->Calls, QStringList({"open " + Url(file), "open " + Url(file), "properties " + Url(file),
                                             "open trash:///", "folders " + Url(FFolder + "/")}));
}

// Nothing the desktop is asked ends in nothing visible: where it refuses, the
// folder is opened instead, and the user is told what could not be shown.
TEST_F(Desktop, WhatTheDesktopCannotShowIsToldAndItsFolderOpenedInstead)
{
    const QString file = WriteFile(FFolder + "/say \"hi\".txt", "x");
    const QString folder = FFolder + "/";
    const QString trashFiles = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    const QString f = Url(file);
    const QString d = Url(folder);
    const QString t = Url(trashFiles + "/");
    struct TCase
    {
        const char* Name;
        // The actions capture the names above by reference, which holds because they run in the
        // loop below, inside the same scope.
        std::function<void()> Act;
        bool FileManager;
        bool Opener;
        QStringList Calls;
        QString Told;   // empty: nothing to tell
    };
    // Each case lists the whole chain of requests. With no file manager but a working opener, the
    // properties of a file go through "properties", "items", "folders" and "open", and the notice
    // says the folder was opened instead. With both refusing, the same four are tried and the
    // notice names the failure. The Trash shown through its folder brings no notice, since the
    // user still sees what was asked for.
    const TCase cases[] = {
        {"properties shown", [&] { ShowFileProperties(file); }, true, true, {"properties " + f}, ""},
        {"properties: the folder instead", [&] { ShowFileProperties(file); }, false, true,
         {"properties " + f, "items " + f, "folders " + d, "open " + d},
         "No file manager could show the properties of \"" + file + "\". Its folder has been opened instead."},
        {"properties: nothing answers", [&] { ShowFileProperties(file); }, false, false,
         {"properties " + f, "items " + f, "folders " + d, "open " + d},
         "Korvane could not show the properties of \"" + file
             + "\": no file manager or other program answered."},
        {"location: nothing answers", [&] { ShowFileLocation(file); }, false, false,
         {"items " + f, "folders " + d, "open " + d},
         "Korvane could not open the folder \"" + FFolder + "\": no file manager or other program answered."},
        {"folder: nothing answers", [&] { RevealFolder(FFolder); }, false, false, {"folders " + d, "open " + d},
         "Korvane could not open the folder \"" + FFolder + "\": no file manager or other program answered."},
        {"file: its folder instead", [&] { OpenFile(file); }, true, false, {"open " + f, "folders " + d},
         "No program could open \"" + file + "\". Its folder has been opened instead."},
        {"file: nothing answers", [&] { OpenFile(file); }, false, false, {"open " + f, "folders " + d, "open " + d},
         "Korvane could not open \"" + file + "\": no program answered."},
        {"trash: its folder instead", [&] { ShowTrash(); }, true, false, {"open trash:///", "folders " + t}, ""},
        {"trash: nothing answers", [&] { ShowTrash(); }, false, false,
         {"open trash:///", "folders " + t, "open " + t},
         "Korvane could not open the Trash (\"" + trashFiles + "\"): no file manager or other program answered."},
    };
    for (const TCase& c : cases) {
        // One fixture serves every case, so requests and notices of the case before have to go
        // first.
        FLauncher->Calls.clear();
        FTold.clear();
        FLauncher->FileManagerAnswers = c.FileManager;
        FLauncher->OpenerAnswers = c.Opener;
        c.Act();
        EXPECT_EQ(FLauncher->Calls, c.Calls) << c.Name;
        // The whole list is compared, so a failure that passes through several fallbacks must
        // still give one notice and not one for each step.
        EXPECT_EQ(FTold, c.Told.isEmpty() ? QStringList() : QStringList{c.Told}) << c.Name;
    }
    EXPECT_TRUE(QFileInfo(trashFiles).isDir()) << "the Trash's folder is made as any Trash user makes it";
}

TEST_F(Desktop, AFileThatIsGoneIsToldAndNothingIsAsked)
{
    const QString gone = FFolder + "/gone.txt";
    for (const auto& act : std::initializer_list<std::function<void(const QString&)>>{
             [](const QString& p) { OpenFile(p); }, [](const QString& p) { ShowFileLocation(p); },
             [](const QString& p) { ShowLocation(p); }, [](const QString& p) { ShowFileProperties(p); }})
        act(gone);
    EXPECT_TRUE(FLauncher->Calls.isEmpty()) << FLauncher->Calls.join(", ").toStdString();
    // One notice from each of the four functions, all in the same words. The empty path differs:
    // it does nothing.
    EXPECT_EQ(FTold, QStringList(4, "\"" + gone + "\" does not exist any more."));
}

// The desktop's own opener, with a stand-in xdg-open first on the PATH that
// takes four seconds to refuse what lies under "refused" (as xdg-open does on
// a loaded machine, with its status for "no method": 3), runs a program for
// what lies under "failing" that ends with an error two seconds later (its
// status for "the action failed": 4), and opens everything else at once: a
// refusal that comes late is told, and a file's folder is still opened in its
// place; a program that opened the file and failed is told as that, and no
// folder opens for it.
TEST(DesktopLateVerdict, ARefusalThatComesLateIsToldAndTheFolderOpenedInstead)
{
    const QString bin = MakeTempFolder("bin");
    const QString asked = bin + "/asked";
    // The script writes down its argument before it sleeps or exits, so refused requests are
    // logged too. "/refused" matches both the folder "refused-logs" and the file "refused.txt",
    // but not the folder "kept" that holds the file, which is therefore opened at once when its
    // turn comes.
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + asked.toUtf8()
                                     + "'\ncase \"$1\" in */refused*) sleep 4; exit 3;; */failing*) sleep 2; exit 4;; esac\n"
                                       "exit 0\n");
    // Without the execute permission the search along PATH would pass over the script.
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The old PATH stays behind the new folder because the script itself needs "sleep".
    TEnvGuard path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    TEnvGuard bus("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent"));   // no file manager
    // The launcher in use is kept so that it can be put back at the end; this test has no fixture
    // to do that.
    std::unique_ptr<TDesktopLauncher> previous = TDesktopLauncher::Replace(nullptr);
    QStringList told;
    SetDesktopNotice([&told](const QString& AText) { told << AText; });

    const QString logs = MakeTempFolder("refused-logs");
    const QString file = WriteFile(MakeTempFolder("kept") + "/refused.txt", "x");
    const QString report = WriteFile(MakeTempFolder("sheets") + "/failing.xlsx", "x");
    RevealFolder(logs);
    OpenFile(file);
    OpenFile(report);
    // The three calls return without waiting for the script, so no notice can be there yet.
    EXPECT_TRUE(told.isEmpty()) << "nothing is decided while the opener still runs";
    // The wait keeps the event loop running, which lets the late verdicts come in. The script
    // needs about four seconds; the limit of sixty leaves room for a loaded machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() == 3; }, 60000)) << told.join("\n").toStdString();
    // The handler refers to the local list "told", so it must be gone before this function ends.
    SetDesktopNotice({});
    TDesktopLauncher::Replace(std::move(previous));
    // The failing program ends after two seconds and the refusals after four, in no fixed order
    // between them, so the notices are sorted before they are compared.
    told.sort();
    EXPECT_EQ(told, (QStringList{"Korvane could not open the folder \"" + logs
                                     + "\": no file manager or other program answered.",
                                 "No program could open \"" + file + "\". Its folder has been opened instead.",
                                 "The program that opened \"" + report + "\" ended with an error."}));
    // The openers run side by side and log in varying order, hence the sort. The expected list is
    // written in sorted order, so the folder names "kept", "refused-logs" and "sheets" must go on
    // sorting this way if they are renamed.
    QStringList opened = QString::fromUtf8(ReadFile(asked)).split('\n', Qt::SkipEmptyParts);
    opened.sort();
    EXPECT_EQ(opened, (QStringList{QFileInfo(file).absolutePath() + "/", file, logs + "/", report}))
        << "the failed program's folder is not opened";
}
