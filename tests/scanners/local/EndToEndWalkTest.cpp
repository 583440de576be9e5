// Whole scans of what the user listed and of what the walk meets on its way:
// folders named through links, folders missing or unreadable, folders that
// change under the walk, files mounted onto a second name, overlay layers.
// Each scan runs with the settings a user has (the hash cache on, links
// skipped, a second scan after the first), is checked against an answer
// worked out from the files by sha256sum, and says what it left out.

#include "EndToEndTestSupport.h"

#include "Common.FileOps.Linux.h"
#include "uAppSettings.h"

#include "TestProcess.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include <cstring>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// Runs a shell command; its standard output.
QString Shell(const QString& ACommand)
{
    return QString::fromUtf8(korvane::test::RunTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ACommand}).Output);
}

QString Quoted(const QString& APath)
{
    return QLatin1Char('\'') + QString(APath).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// The regular files below ARoot (links not followed), each as its path
// relative to ARoot and its device and inode ("D:I"), in path order.
std::vector<std::pair<QString, QString>> FilesWithInodes(const QString& ARoot)
{
    std::vector<std::pair<QString, QString>> files;
    const QString lines = Shell(QStringLiteral("cd %1 && find . -type f -printf '%D:%i %p\\n' | sort -k2")
                                    .arg(Quoted(ARoot)));
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        files.emplace_back(line.mid(space + 3), line.left(space));  // the name without "./"
    }
    return files;
}

// The regular files below ARoot that share their content with another file,
// by sha256sum, as sorted groups of paths relative to ARoot. The names of one
// file (one device and inode) count once, as the first in path order.
TGroups Sha256Groups(const QString& ARoot)
{
    std::map<QByteArray, QStringList> byContent;
    std::set<QString> inodes;
    for (const auto& [name, inode] : FilesWithInodes(ARoot)) {
        if (!inodes.insert(inode).second)
            continue;
        const QString sum = Shell(QStringLiteral("sha256sum %1").arg(Quoted(ARoot + "/" + name)));
        byContent[sum.left(64).toLatin1()] << name;
    }
    return SharedGroups(std::move(byContent));
}

// Each group with every name of one file replaced by the first of its names
// in path order, as Sha256Groups names them.
TGroups ByFirstName(const QString& ARoot, TGroups AGroups)
{
    std::map<QString, QString> first;
    for (const auto& [name, inode] : FilesWithInodes(ARoot))
        first.emplace(inode, name);
    for (QStringList& group : AGroups) {
        for (QString& name : group) {
            struct stat st {};
            if (::stat(QFile::encodeName(ARoot + "/" + name).constData(), &st) == 0)
                name = first[QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino)];
        }
        group.sort();
    }
    std::sort(AGroups.begin(), AGroups.end());
    return AGroups;
}

// The names of every item found, relative to ARoot.
QStringList ItemNames(const QString& ARoot)
{
    QStringList names;
    for (const auto& group : ScanEngine().GroupList())
        for (const TFileInfo* item : group->Files())
            names << item->FullName().mid(ARoot.size() + 1);
    names.sort();
    return names;
}

// The settings a user has: the hash cache on, links skipped.
class EndToEndWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);
        AppSettings().SetSkipSymbolicLinks(true);
        AppSettings().SetScanSubdirectories(true);
    }
};

// ---- What the user listed ----------------------------------------------------

// A folder in the list whose path goes through a link (the folder itself, or
// a folder above it) is scanned with the default settings, under the path
// the user gave; "Skip symbolic links" still skips the links met inside.
TEST_F(EndToEndWalk, AListedFolderReachedThroughALinkIsScannedAndTheLinksInsideAreNot)
{
    const QString root = MakeTree();
    const QString music = root + "/data/music";
    WriteFile(music + "/a.bin", "the song\n");
    WriteFile(music + "/b.bin", "the song\n");
    WriteFile(music + "/sub/c.bin", "the song\n");
    WriteFile(music + "/d.bin", "another\n");
    WriteFile(root + "/data/other/x.bin", "the song\n");
    ASSERT_TRUE(MakeSymlink(root + "/data/other", music + "/inner-link"));
    ASSERT_TRUE(MakeSymlink(music + "/a.bin", music + "/file-link.bin"));
    QDir().mkpath(root + "/home");
    ASSERT_TRUE(MakeSymlink("../data/music", root + "/home/Music"));
    ASSERT_TRUE(MakeSymlink("data", root + "/alias"));

    const TGroups expected = Sha256Groups(music);
    ASSERT_EQ(expected, (TGroups{{"a.bin", "b.bin", "sub/c.bin"}}));
    for (const QString& listed : {root + "/home/Music", root + "/alias/music"}) {
        SCOPED_TRACE(listed.toStdString());
        for (const char* run : {"first scan", "second scan, from the cache"}) {
            SCOPED_TRACE(run);
            RunScan(cmSHA256, {listed});
            EXPECT_EQ(Groups(listed), expected);
            EXPECT_TRUE(ScanEngine().LeftOut().Folders.empty());
        }
    }
    for (const QString& line : LogLinesWith("Folder skipped (symbolic link): "))
        EXPECT_FALSE(line.endsWith("/home/Music/") || line.endsWith("/alias/music/")) << line.toStdString();
    EXPECT_FALSE(LogLinesWith("Folder skipped (symbolic link): " + root + "/home/Music/inner-link/").isEmpty());
    EXPECT_FALSE(LogLinesWith("File skipped (symbolic link): " + root + "/home/Music/file-link.bin").isEmpty());
}

// A listed folder that is missing or cannot be read is named, with why, in
// what the scan says it left out; the other folders are scanned.
TEST_F(EndToEndWalk, AListedFolderMissingOrUnreadableIsNamedWithItsReason)
{
    const QString root = MakeTree();
    WriteFile(root + "/ok/a.txt", "twins\n");
    WriteFile(root + "/ok/b.txt", "twins\n");
    WriteFile(root + "/locked/c.txt", "twins\n");
    TFileOpsFaults faults;
    faults.OnListFolder = [&root](const QString& APath) { return APath == root + "/locked/" ? EACCES : 0; };
    const TFileOpsFaults::TScope scope(faults);

    RunScan(cmSHA256, {root + "/ok", root + "/My Pictures", root + "/locked"});
    EXPECT_EQ(Groups(root), (TGroups{{"ok/a.txt", "ok/b.txt"}}));
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    ASSERT_EQ(leftOut.Folders.size(), 2u);
    EXPECT_EQ(leftOut.Folders[0].Path, root + "/My Pictures/");
    EXPECT_EQ(leftOut.Folders[0].Reason, "does not exist");
    EXPECT_EQ(leftOut.Folders[1].Path, root + "/locked/");
    EXPECT_EQ(leftOut.Folders[1].Reason, "cannot be read: Permission denied");
    EXPECT_TRUE(leftOut.Causes.empty()) << "a listed folder is named, not counted";
}

// Include masks left from another scan leave every file out: the scan says
// how many, in the words the log uses for each.
TEST_F(EndToEndWalk, MasksThatLeaveEveryFileOutSayHowManyAndByWhat)
{
    const QString root = MakeTree();
    for (const char* name : {"a.txt", "b.txt", "c.doc", "d.doc"})
        WriteFile(root + "/" + name, "same words\n");
    TScanConfig config;
    config.IncludePaths = {root};
    config.IncludeMasks = QStringLiteral("*.jpg;*.png");
    RunConfiguredScan(cmSHA256, config);
    EXPECT_TRUE(ScanEngine().GroupList().empty());
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    ASSERT_EQ(leftOut.Causes.size(), 1u);
    EXPECT_EQ(leftOut.Causes[0].Cause, "File skipped (include masks)");
    EXPECT_EQ(leftOut.Causes[0].Count, 4);
    EXPECT_EQ(LogLinesWith("File skipped (include masks): " + root + "/").size(), 4);
    EXPECT_TRUE(leftOut.Folders.empty());

    // The next scan starts its count afresh.
    RunScan(cmSHA256, {root});
    EXPECT_TRUE(ScanEngine().LeftOut().IsEmpty());
    EXPECT_EQ(ScanEngine().GroupList().size(), 1u);
}

// Pipes, sockets and devices (and links to them) hold no content to compare:
// they are left out, and the end of every scan says how many, in the words of
// the log. The files beside them are still grouped.
TEST_F(EndToEndWalk, PipesSocketsAndDevicesAreLeftOutWithAWord)
{
    const QString root = MakeTree();
    WriteFile(root + "/a.txt", "one content\n");
    WriteFile(root + "/sub/b.txt", "one content\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.jpg").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/sub/pipe.mp3").constData(), 0600), 0);
    ASSERT_TRUE(MakeSymlink("/dev/null", root + "/device.bin"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(root + "/s.sock");
    ASSERT_LT(std::size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    const QStringList leftOut = {root + "/device.bin", root + "/pipe.jpg", root + "/s.sock", root + "/sub/pipe.mp3"};
    for (const int scan : {1, 2}) {
        SCOPED_TRACE(scan == 1 ? "first scan" : "second scan, from the cache");
        RunScan(cmSHA256, {root});
        EXPECT_EQ(Groups(root), Sha256Groups(root));
        EXPECT_EQ(Groups(root), TGroups({{"a.txt", "sub/b.txt"}}));
        const TScanLeftOut tally = ScanEngine().LeftOut();
        ASSERT_EQ(tally.Causes.size(), 1u);
        EXPECT_EQ(tally.Causes[0].Cause, "File skipped (not a regular file)");
        EXPECT_EQ(tally.Causes[0].Count, leftOut.size());
    }
    for (const QString& path : leftOut)
        EXPECT_EQ(LogLinesWith("File skipped (not a regular file): " + path).size(), 2) << path.toStdString();
}

// ---- Folders the walk cannot read or that change under it --------------------

// A folder that can be listed but not searched (mode 0444, another user's):
// each examination of an entry fails with EACCES (root searches every folder,
// so the seam answers as the system would). Its files are never dropped
// without a word: the folder is counted and logged as unreadable, once.
TEST_F(EndToEndWalk, AFolderThatCanBeListedButNotSearchedIsCountedAsUnreadable)
{
    for (const bool withSubfolder : {false, true}) {
        SCOPED_TRACE(withSubfolder ? "it holds a folder" : "it holds files only");
        const QString root = MakeTree();
        WriteFile(root + "/open/a.txt", "seen twice\n");
        WriteFile(root + "/open/b.txt", "seen twice\n");
        WriteFile(root + "/noexec/a.txt", "never read\n");
        WriteFile(root + "/noexec/b.txt", "never read\n");
        if (withSubfolder)
            WriteFile(root + "/noexec/inner/c.txt", "seen twice\n");
        TFileOpsFaults faults;
        faults.OnSearchFolder = [&root](const QString& APath) { return APath == root + "/noexec/" ? EACCES : 0; };
        const TFileOpsFaults::TScope scope(faults);

        RunScan(cmSHA256, {root});
        EXPECT_EQ(Groups(root), (TGroups{{"open/a.txt", "open/b.txt"}}));
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
        EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (cannot be read): " + root + "/noexec/: Permission denied")
                      .size(),
                  1);
        const TScanLeftOut leftOut = ScanEngine().LeftOut();
        ASSERT_EQ(leftOut.Causes.size(), 1u);
        EXPECT_EQ(leftOut.Causes[0].Cause, "Folder skipped (cannot be read)");
        EXPECT_EQ(leftOut.Causes[0].Count, 1);
    }
}

// A folder replaced (by a link to another tree, or by another folder) after
// the walk listed it and before it entered it is not entered: the other
// tree's files never appear under the names the scan listed, where an action
// would act on them.
TEST_F(EndToEndWalk, AFolderReplacedAfterItsListingIsNotEntered)
{
    for (const bool byLink : {true, false}) {
        SCOPED_TRACE(byLink ? "replaced by a link" : "replaced by another folder");
        const QString base = MakeTree();
        const QString root = base + "/tree";
        WriteFile(root + "/keep/k1.txt", "kept pair\n");
        WriteFile(root + "/keep/k2.txt", "kept pair\n");
        WriteFile(root + "/victim/v1.txt", "listed pair\n");
        WriteFile(root + "/victim/v2.txt", "listed pair\n");
        WriteFile(base + "/outside/o1.txt", "outside pair\n");
        WriteFile(base + "/outside/o2.txt", "outside pair\n");
        bool swapped = false;
        TFileOpsFaults faults;
        // Just before the walk opens the folder it listed.
        faults.OnListFolder = [&](const QString& APath) {
            if (APath != root + "/victim/" || std::exchange(swapped, true))
                return 0;
            EXPECT_TRUE(QDir().rename(root + "/victim", base + "/victim-before"));
            if (byLink) {
                EXPECT_TRUE(MakeSymlink(base + "/outside", root + "/victim"));
            } else {
                WriteFile(root + "/victim/o1.txt", "outside pair\n");
                WriteFile(root + "/victim/o2.txt", "outside pair\n");
            }
            return 0;
        };
        const TFileOpsFaults::TScope scope(faults);

        RunScan(cmSHA256, {root});
        EXPECT_TRUE(swapped);
        EXPECT_EQ(Groups(root), (TGroups{{"keep/k1.txt", "keep/k2.txt"}}));
        EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (replaced during the scan): " + root + "/victim/").size(), 1);
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
    }
}

// ---- One file under two names ---------------------------------------------------

// A file bind-mounted onto a second name is one file: never its own
// duplicate, alone or beside a real copy; scanned from one root or from
// overlapping ones, in the exact modes.
TEST_F(EndToEndWalk, AFileMountedOntoASecondNameIsOneItem)
{
    const QString root = MakeTree();
    WriteFile(root + "/one/a.bin", "the content of a\n");
    WriteFile(root + "/two/b.bin", "");
    WriteFile(root + "/three/c.bin", "the content of a\n");
    WriteFile(root + "/solo/s.bin", "only this file\n");
    WriteFile(root + "/solo/t.bin", "");
    const TBindMount file(root + "/one/a.bin", root + "/two/b.bin");
    const TBindMount solo(root + "/solo/s.bin", root + "/solo/t.bin");
    if (!file.Active() || !solo.Active())
        GTEST_SKIP() << "bind mounts are refused here";

    const TGroups expected = Sha256Groups(root);
    ASSERT_EQ(expected, (TGroups{{"one/a.bin", "three/c.bin"}}));
    const struct
    {
        const char* Name;
        TComparisonMode Mode;
        QStringList Roots;
    } cases[] = {
        {"SHA-256, one root", cmSHA256, {root}},
        {"byte by byte, one root", cmBBB, {root}},
        {"SHA-256, overlapping roots", cmSHA256, {root + "/two", root + "/solo", root}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* run : {"first scan", "second scan, from the cache"}) {
            SCOPED_TRACE(run);
            RunScan(c.Mode, c.Roots);
            const TGroups found = Groups(root);
            ASSERT_EQ(found.size(), 1u);
            ASSERT_EQ(found[0].size(), 2) << "one name of the mounted file beside its copy";
            EXPECT_EQ(ByFirstName(root, found), expected);
            EXPECT_FALSE(ItemNames(root).contains("solo/s.bin") || ItemNames(root).contains("solo/t.bin"));
            EXPECT_EQ(LogLinesWith("File skipped (already scanned): " + root + "/").size() > 0, true);
        }
    }
}

// A folder that is a layer of an overlay mount the scan walks too is left
// out with a log line: the merged folder shows each of its files under
// another device number, and a file would be grouped with itself.
TEST_F(EndToEndWalk, TheLayersOfAnOverlayMountInTheScanAreLeftOut)
{
    const QString root = MakeTree();
    WriteFile(root + "/lower/f.bin", "layered content\n");
    WriteFile(root + "/lower/g.bin", "layered content\n");
    WriteFile(root + "/lower2/h.bin", "layered content\n");
    WriteFile(root + "/upper/u.bin", "layered content\n");
    QDir().mkpath(root + "/work");
    QDir().mkpath(root + "/merged");
    const QByteArray options = QFile::encodeName(QStringLiteral("lowerdir=%1/lower:%1/lower2,upperdir=%1/upper,workdir=%1/work")
                                                     .arg(root));
    const QByteArray merged = QFile::encodeName(root + "/merged");
    if (::mount("overlay", merged.constData(), "overlay", 0, options.constData()) != 0)
        GTEST_SKIP() << "overlayfs cannot be mounted here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&merged] { ::umount2(merged.constData(), MNT_DETACH); });

    for (const char* run : {"first scan", "second scan, from the cache"}) {
        SCOPED_TRACE(run);
        RunScan(cmSHA256, {root});
        EXPECT_EQ(Groups(root), (TGroups{{"merged/f.bin", "merged/g.bin", "merged/h.bin", "merged/u.bin"}}));
        for (const char* layer : {"lower", "lower2", "upper"})
            EXPECT_FALSE(LogLinesWith(QStringLiteral("[Warning]: Folder skipped (overlay layer): %1/%2/").arg(root, layer))
                             .isEmpty())
                << layer;
        bool counted = false;
        for (const TLeftOutCause& cause : ScanEngine().LeftOut().Causes)
            counted = counted || (cause.Cause == "Folder skipped (overlay layer)" && cause.Count == 3);
        EXPECT_TRUE(counted);
    }
    // Without the overlay in the scan, its layers are scanned as any folder.
    RunScan(cmSHA256, {root + "/lower", root + "/upper"});
    EXPECT_EQ(Groups(root), (TGroups{{"lower/f.bin", "lower/g.bin", "upper/u.bin"}}));
}

// The groups by content of the files below ARoot on its own file system (the
// overlay views below it are not its files), each file counted once, with
// the names below ALayer written as the overlay on AMerged shows them.
TGroups LayeredAnswer(const QString& ARoot, const QString& ALayer, const QString& AMerged)
{
    std::map<QByteArray, QStringList> byContent;
    const QString lines = Shell(QStringLiteral("cd %1 && find . -xdev -type f -exec sha256sum {} + | sort -k2").arg(Quoted(ARoot)));
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString name = line.mid(64 + 2 + 2);  // the sum, two blanks and "./"
        if (name.startsWith(ALayer + "/"))
            name = AMerged + name.mid(ALayer.size());
        byContent[line.left(64).toLatin1()] << name;
    }
    return SharedGroups(std::move(byContent));
}

bool CountedOnce(const char* ACause, std::int64_t ACount)
{
    for (const TLeftOutCause& cause : ScanEngine().LeftOut().Causes)
        if (cause.Cause == ACause)
            return cause.Count == ACount;
    return false;
}

// A layer named in the mount table by another name than the one the walk
// meets it by (a bind mount of it elsewhere, a link to it) is the same
// folder: it is left out, and none of its files is grouped with its own
// overlay view.
TEST_F(EndToEndWalk, ALayerNamedByAnotherPathIsStillRecognisedByItsIdentity)
{
    for (const bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "the layer given through a link" : "the layer given through a bind mount");
        const QString root = MakeTree();
        const QString elsewhere = MakeTree("elsewhere");
        WriteFile(root + "/photos/sub/f.bin", "a picture in the layer\n");
        WriteFile(root + "/photos/sub/g.bin", "another picture in the layer\n");
        WriteFile(root + "/photos/own.bin", "beside the layer\n");
        WriteFile(root + "/x/c.bin", "a picture in the layer\n");
        WriteFile(root + "/x/d.bin", "beside the layer\n");
        const QString layerName = elsewhere + (byLink ? "/link" : "/bound");
        std::optional<TBindMount> bound;
        if (byLink) {
            ASSERT_TRUE(MakeSymlink(root + "/photos/sub", layerName));
        } else {
            QDir().mkpath(layerName);
            bound.emplace(root + "/photos/sub", layerName);
            if (!bound->Active())
                GTEST_SKIP() << "bind mounts are refused here";
        }
        const TTestOverlay overlay({layerName}, elsewhere + "/upper", elsewhere + "/work", root + "/merged");
        if (!overlay.Active())
            GTEST_SKIP() << "overlayfs cannot be mounted here: " << overlay.Refusal();

        const TGroups expected = LayeredAnswer(root, "photos/sub", "merged");
        ASSERT_EQ(expected, (TGroups{{"merged/f.bin", "x/c.bin"}, {"photos/own.bin", "x/d.bin"}}));
        for (const int scan : {1, 2}) {
            SCOPED_TRACE(scan == 1 ? "first scan" : "second scan, from the cache");
            RunScan(cmSHA256, {root});
            EXPECT_EQ(Groups(root), expected);
            EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (overlay layer): " + root + "/photos/sub/").size(), scan);
            EXPECT_TRUE(CountedOnce("Folder skipped (overlay layer)", 1));
        }
    }
}

// The groups by content of the regular files below ARoot, sha256sum over
// what find lists (other mounts included), the folder ALeftOut pruned.
TGroups AnswerWithout(const QString& ARoot, const QString& ALeftOut)
{
    std::map<QByteArray, QStringList> byContent;
    const QString lines = Shell(QStringLiteral("cd %1 && find . -path ./%2 -prune -o -type f -exec sha256sum {} + | sort -k2")
                                    .arg(Quoted(ARoot), ALeftOut));
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        byContent[line.left(64).toLatin1()] << line.mid(64 + 2 + 2);  // the sum, two blanks and "./"
    return SharedGroups(std::move(byContent));
}

// A layer outside the scan (ELSEWHERE/lower, with sub/f.bin), its overlay on
// ROOT/merged and a bind mount of its folder "sub" on ROOT/bound, and a copy
// of f.bin on ROOT/x/c.bin: the layer's file met twice inside the scan.
struct TLayerBoundIntoTheScan
{
    QString Root = MakeTree();
    QString Elsewhere = MakeTree("elsewhere");
    std::optional<TTestOverlay> Overlay;
    std::optional<TBindMount> Bound;

    TLayerBoundIntoTheScan()
    {
        WriteFile(Elsewhere + "/lower/sub/f.bin", "a picture in the layer\n");
        WriteFile(Root + "/x/c.bin", "a picture in the layer\n");
    }
    // Mounts both; empty, or why they cannot be mounted here.
    std::string Mount()
    {
        Overlay.emplace(QStringList{Elsewhere + "/lower"}, Elsewhere + "/upper", Elsewhere + "/work", Root + "/merged");
        if (!Overlay->Active())
            return "overlayfs cannot be mounted here: " + Overlay->Refusal();
        QDir().mkpath(Root + "/bound");
        Bound.emplace(Elsewhere + "/lower/sub", Root + "/bound");
        return Bound->Active() ? std::string() : std::string("bind mounts are refused here");
    }
};

// A bind mount of a folder inside a layer, placed in the scan, shows the
// layer's files under their own device and inode, but ".." from it leads to
// where it is mounted, never through the layer: the mount table's account of
// what it shows tells. It is left out, listed or met in the walk, and none of
// its files is grouped with its own overlay view.
TEST_F(EndToEndWalk, ABindMountOfAFolderInsideALayerIsLeftOut)
{
    TLayerBoundIntoTheScan layer;
    const QString& root = layer.Root;
    WriteFile(layer.Elsewhere + "/lower/sub/g.bin", "another picture in the layer\n");
    if (const std::string refused = layer.Mount(); !refused.empty())
        GTEST_SKIP() << refused;

    const TGroups expected = AnswerWithout(root, "bound");
    ASSERT_EQ(expected, (TGroups{{"merged/sub/f.bin", "x/c.bin"}}));
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "the bind mount listed" : "the bind mount met in the walk");
        const QStringList roots = listed ? QStringList{root + "/bound", root + "/merged", root + "/x"} : QStringList{root};
        const QString line = "[Warning]: Folder skipped (overlay layer): " + root + "/bound/";
        const qsizetype before = LogLinesWith(line).size();
        for (const int scan : {1, 2}) {
            SCOPED_TRACE(scan == 1 ? "first scan" : "second scan, from the cache");
            RunScan(cmSHA256, roots);
            EXPECT_EQ(Groups(root), expected);
            EXPECT_EQ(LogLinesWith(line).size(), before + scan);
            // A listed folder left out is named in the end-of-scan message,
            // one met in the walk counted.
            const TScanLeftOut leftOut = ScanEngine().LeftOut();
            ASSERT_EQ(leftOut.Folders.size(), listed ? 1u : 0u);
            if (listed) {
                EXPECT_EQ(leftOut.Folders[0].Path, root + "/bound/");
                EXPECT_EQ(leftOut.Folders[0].Reason, "overlay layer");
            } else {
                EXPECT_TRUE(CountedOnce("Folder skipped (overlay layer)", 1));
            }
        }
    }
}

// A scan of listed files (what a scan file's load runs) takes the walk's
// rule: a listed file in a layer of an overlay that shows listed files too is
// left out with its folder; without the overlay's files in the list it is a
// file like any other.
TEST_F(EndToEndWalk, AListedFileInALayerIsLeftOutWhenItsOverlayViewIsListedToo)
{
    TLayerBoundIntoTheScan layer;
    const QString& root = layer.Root;
    if (const std::string refused = layer.Mount(); !refused.empty())
        GTEST_SKIP() << refused;
    const struct
    {
        const char* Name;
        QStringList Listed;
        TGroups Expected;
        bool LeftOut;
    } cases[] = {
        {"the overlay's view listed too", {"bound/f.bin", "merged/sub/f.bin", "x/c.bin"},
         {{"merged/sub/f.bin", "x/c.bin"}}, true},
        {"without the overlay's view", {"bound/f.bin", "x/c.bin"}, {{"bound/f.bin", "x/c.bin"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList paths;
        for (const QString& name : c.Listed)
            paths << root + "/" + name;
        ASSERT_EQ(AnswerWithout(root, c.LeftOut ? "bound" : "merged").size(), 1u);
        for (const int scan : {1, 2}) {
            SCOPED_TRACE(scan == 1 ? "first scan" : "second scan, from the cache");
            TScanConfig config;
            config.IncludeMasks = QStringLiteral("*");
            ScanEngine().SetScanMode(cmSHA256);
            ScanEngine().InitializeScan(config);
            ScanEngine().SetFilesToScan(TPathList::FromPaths(paths));
            ScanEngine().StartScan(AppSettings(), false);
            WaitWithEvents([] { return !ScanEngine().IsScanThreadRunning(); });
            EXPECT_EQ(Groups(root), c.Expected);
            EXPECT_EQ(CountedOnce("Folder skipped (overlay layer)", 1), c.LeftOut);
        }
    }
}

// A folder below a layer, listed beside the overlay's merged folder or
// reached through a link in the walk, is the layer's content as well: left
// out with a word, whichever is met first.
TEST_F(EndToEndWalk, AFolderBelowALayerIsLeftOutWhetherListedOrReachedThroughALink)
{
    const QString root = MakeTree();
    WriteFile(root + "/lower/sub/a.bin", "a pair in the layer\n");
    WriteFile(root + "/lower/sub/b.bin", "a pair in the layer\n");
    WriteFile(root + "/lower/top.bin", "alone\n");
    WriteFile(root + "/plain/top.bin", "alone\n");
    ASSERT_TRUE(MakeSymlink(root + "/lower/sub", root + "/plain/link"));
    const TTestOverlay overlay({root + "/lower"}, root + "/upper", root + "/work", root + "/merged");
    if (!overlay.Active())
        GTEST_SKIP() << "overlayfs cannot be mounted here: " << overlay.Refusal();
    const TGroups merged = {{"merged/sub/a.bin", "merged/sub/b.bin"}};
    ASSERT_EQ(LayeredAnswer(root + "/merged", "", ""), (TGroups{{"sub/a.bin", "sub/b.bin"}}));

    for (const QStringList& roots : {QStringList{root + "/merged", root + "/lower/sub"},
                                     QStringList{root + "/lower/sub", root + "/merged"}}) {
        SCOPED_TRACE(roots.join(", ").toStdString());
        for (const char* run : {"first scan", "second scan, from the cache"}) {
            SCOPED_TRACE(run);
            RunScan(cmSHA256, roots);
            EXPECT_EQ(Groups(root), merged);
            const TScanLeftOut leftOut = ScanEngine().LeftOut();
            ASSERT_EQ(leftOut.Folders.size(), 1u);
            EXPECT_EQ(leftOut.Folders[0].Path, root + "/lower/sub/");
            EXPECT_EQ(leftOut.Folders[0].Reason, "overlay layer");
        }
    }

    // Links followed: the walk meets the layer's subfolder through the link.
    AppSettings().SetSkipSymbolicLinks(false);
    for (const int scan : {1, 2}) {
        SCOPED_TRACE(scan == 1 ? "first scan" : "second scan, from the cache");
        RunScan(cmSHA256, {root + "/plain", root + "/merged"});
        EXPECT_EQ(Groups(root), (TGroups{{"merged/sub/a.bin", "merged/sub/b.bin"}, {"merged/top.bin", "plain/top.bin"}}));
        EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (overlay layer): " + root + "/plain/link/").size(), scan);
    }
}

// ---- Empty folders ----------------------------------------------------------

// The empty folders below ARoot as find sees them, without the mount points
// (relative to ARoot, sorted): what the empty-folder mode may offer.
QStringList EmptyFoldersAnswer(const QString& ARoot)
{
    QStringList mountPoints = Shell("findmnt -rn -o TARGET").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& point : mountPoints)
        point.replace("\\x20", " ");
    QStringList found;
    for (const QString& path : Shell(QStringLiteral("find %1 -mindepth 1 -type d -empty").arg(Quoted(ARoot)))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!mountPoints.contains(path))
            found << path.mid(ARoot.size() + 1);
    found.sort();
    return found;
}

// A listed folder given through a link is the folder it names: listed when
// it is empty, whatever "Skip symbolic links" says, and removed as that
// folder (the link stays).
TEST_F(EndToEndWalk, EmptyFoldersAListedFolderGivenThroughALinkIsTheFolderItNames)
{
    const QString root = MakeTree();
    QDir().mkpath(root + "/real/inner");
    QDir().mkpath(root + "/alone");
    ASSERT_TRUE(MakeSymlink(root + "/real", root + "/link"));
    ASSERT_TRUE(MakeSymlink(root + "/alone", root + "/alone-link"));
    for (const bool skipLinks : {true, false}) {
        SCOPED_TRACE(skipLinks ? "links skipped" : "links followed");
        AppSettings().SetSkipSymbolicLinks(skipLinks);
        for (const char* run : {"first scan", "second scan"}) {
            SCOPED_TRACE(run);
            RunScan(cmEmptyFolders, {root + "/link", root + "/alone-link"});
            EXPECT_EQ(Groups(root), (TGroups{{"alone", "link/inner"}}));
            EXPECT_TRUE(ScanEngine().LeftOut().IsEmpty());
        }
    }
    const TProgressInfo done = ScanEngine().DeleteSelected(true, {});
    EXPECT_EQ(done.Failed, 0);
    EXPECT_FALSE(QFileInfo::exists(root + "/alone"));
    EXPECT_FALSE(QFileInfo::exists(root + "/real/inner"));
    EXPECT_TRUE(QFileInfo(root + "/alone-link").isSymLink());
    EXPECT_TRUE(QFileInfo(root + "/real").isDir());
}

// A folder and its bind mount are one folder: offered once, under the name
// that is no mount point. An empty mount point cannot be removed: it is left
// out with a word, listed or met in the walk, never offered.
TEST_F(EndToEndWalk, EmptyFoldersAMountPointIsLeftOutWithAWordAndAFolderIsOfferedOnce)
{
    const QString root = MakeTree();
    for (const char* folder : {"a", "b", "tmp", "plain"})
        QDir().mkpath(root + "/" + folder);
    WriteFile(root + "/full/f.txt", "content\n");
    const TBindMount bound(root + "/a", root + "/b");
    if (!bound.Active())
        GTEST_SKIP() << "bind mounts are refused here";
    const korvane::test::TTestMount memory("tmpfs", root + "/tmp", "tmpfs", 0, "size=64k");
    if (!memory.Active())
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << memory.Refusal();

    ASSERT_EQ(EmptyFoldersAnswer(root), (QStringList{"a", "plain"}));
    for (const int scan : {1, 2}) {
        SCOPED_TRACE(scan == 1 ? "first scan" : "second scan");
        RunScan(cmEmptyFolders, {root});
        EXPECT_EQ(Groups(root), TGroups{EmptyFoldersAnswer(root)});
        EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (mount point): " + root + "/b/").size(), scan);
        EXPECT_EQ(LogLinesWith("[Warning]: Folder skipped (mount point): " + root + "/tmp/").size(), scan);
        EXPECT_TRUE(CountedOnce("Folder skipped (mount point)", 2));
    }
    // Listed itself.
    RunScan(cmEmptyFolders, {root + "/tmp", root + "/plain"});
    EXPECT_EQ(Groups(root), (TGroups{{"plain"}}));
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    ASSERT_EQ(leftOut.Folders.size(), 1u);
    EXPECT_EQ(leftOut.Folders[0].Path, root + "/tmp/");
    EXPECT_EQ(leftOut.Folders[0].Reason, "mount point");

    // What is offered can be removed.
    RunScan(cmEmptyFolders, {root});
    const TProgressInfo done = ScanEngine().DeleteSelected(true, {});
    EXPECT_EQ(done.Failed, 0);
    EXPECT_EQ(done.TotalItems, 2);
    EXPECT_EQ(EmptyFoldersAnswer(root), QStringList());
    EXPECT_TRUE(QFileInfo(root + "/tmp").isDir());
}

} // namespace
