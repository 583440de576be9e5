// Mount points and overlay layers told by identity, on real mounts (tests run
// as root; where mounting is refused they skip).

#include "Common.MountInfo.Linux.h"
#include "Common.OverlayLayers.Linux.h"
#include "TestEnvironment.h"
#include "TestMounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// An overlay of ALower under AUpper (with its work folder beside it) on AMerged.
TTestOverlay Overlay(const QString& ALower, const QString& AUpper, const QString& AMerged)
{
    return TTestOverlay({ALower}, AUpper, AUpper + ".work", AMerged);
}

TFolderId IdOf(const QString& APath)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &st), 0) << APath.toStdString();
    return {st.st_dev, st.st_ino};
}

const TOverlayMount* OverlayOn(const std::vector<TOverlayMount>& AOverlays, const QString& AMountPoint)
{
    for (const TOverlayMount& overlay : AOverlays)
        if (overlay.MountPoint == AMountPoint)
            return &overlay;
    return nullptr;
}

QByteArray MountTableText()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    return table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
}

QString Canonical(const QString& APath)
{
    return QFileInfo(APath).canonicalFilePath();
}

} // namespace

// The table is read again once a mount changes it, and each layer is known
// by the identity of its folder, also when the options name it by a link.
TEST(OverlayLayers, TheTableIsReadAgainAfterAMountAndKnowsEachLayerByItsFolder)
{
    const QString root = Canonical(MakeTempFolder("overlay"));
    QDir().mkpath(root + "/lower");
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/lower").constData(), QFile::encodeName(root + "/link").constData()), 0);
    // Other processes (tests running beside this one) may mount meanwhile:
    // whenever the kernel's table held still between two questions, the
    // second answer is the table of the first.
    bool stillAtLeastOnce = false;
    for (int attempt = 0; attempt < 50 && !stillAtLeastOnce; ++attempt) {
        const QByteArray tableBefore = MountTableText();
        const auto first = OverlayLayers::Current();
        const auto second = OverlayLayers::Current();
        if (MountTableText() != tableBefore)
            continue;
        stillAtLeastOnce = true;
        EXPECT_EQ(second, first) << "nothing changed: the same table";
    }
    if (!stillAtLeastOnce)
        GTEST_SKIP() << "the mount table never held still";
    const auto before = OverlayLayers::Current();
    EXPECT_EQ(OverlayOn(*before, root + "/merged"), nullptr);
    {
        const auto overlay = Overlay(root + "/link", root + "/upper", root + "/merged");
        if (!overlay.Active())
            GTEST_SKIP() << "overlayfs cannot be mounted here: " << overlay.Refusal();
        const auto during = OverlayLayers::Current();
        const TOverlayMount* mounted = OverlayOn(*during, root + "/merged");
        ASSERT_NE(mounted, nullptr);
        EXPECT_EQ(mounted->Device, IdOf(root + "/merged").first);
        EXPECT_EQ(mounted->Layers, (std::vector<TFolderId>{IdOf(root + "/lower"), IdOf(root + "/upper")}));
    }
    EXPECT_EQ(OverlayOn(*OverlayLayers::Current(), root + "/merged"), nullptr);
}

// A folder's chain leads up by ".." to the root, whatever name it is given by.
TEST(OverlayLayers, AFoldersChainLeadsUpToTheRoot)
{
    const QString root = Canonical(MakeTempFolder("chain"));
    QDir().mkpath(root + "/a/b");
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/a/b").constData(), QFile::encodeName(root + "/to-b").constData()), 0);
    std::vector<TFolderId> expected;
    for (QString path = root + "/a/b"; !path.isEmpty(); path = path.left(path.lastIndexOf('/')))
        expected.push_back(IdOf(path));
    expected.push_back(IdOf("/"));
    EXPECT_EQ(OverlayLayers::FolderChain(root + "/a/b"), expected);
    EXPECT_EQ(OverlayLayers::FolderChain(root + "/to-b"), expected);
    EXPECT_TRUE(OverlayLayers::FolderChain(root + "/missing").empty());
}

// One content shown twice by layering, and what is not: files of one layer,
// files of one overlay, files outside any.
TEST(OverlayLayers, OneContentIsFoundThroughLayersOnly)
{
    const QString root = Canonical(MakeTempFolder("layers"));
    WriteFile(root + "/lower/f", "f");
    WriteFile(root + "/lower/g", "g");
    WriteFile(root + "/lower/sub/h", "h");
    WriteFile(root + "/upper/u", "u");
    WriteFile(root + "/plain/p", "p");
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/lower/f").constData(), QFile::encodeName(root + "/plain/to-f").constData()), 0);
    const auto first = Overlay(root + "/lower", root + "/upper", root + "/merged");
    if (!first.Active())
        GTEST_SKIP() << "overlayfs cannot be mounted here: " << first.Refusal();
    // An overlay whose lower layer is a folder the first one shows.
    const auto second = Overlay(root + "/merged/sub", root + "/upper2", root + "/merged2");
    if (!second.Active())
        GTEST_SKIP() << "an overlay on an overlay cannot be mounted here: " << second.Refusal();
    // A folder inside the lower layer, shown elsewhere by a bind mount: ".."
    // from there leads to where it is mounted, never through the layer.
    const TTestMount bound(root + "/lower/sub", root + "/bound", nullptr, MS_BIND);
    if (!bound.Active())
        GTEST_SKIP() << "bind mounts are refused here: " << bound.Refusal();
    const struct
    {
        const char* A;
        const char* B;
        bool One;
    } cases[] = {
        {"lower/f", "merged/f", true},      {"merged/f", "lower/f", true},       {"upper/u", "merged/u", true},
        {"plain/to-f", "merged/f", true},   {"lower/sub/h", "merged2/h", true},  {"merged/sub/h", "merged2/h", true},
        {"bound/h", "merged/sub/h", true},  {"merged/sub/h", "bound/h", true},   {"bound/h", "merged2/h", true},
        {"lower/f", "lower/g", false},      {"merged/f", "merged/g", false},     {"merged/f", "plain/p", false},
        {"lower/f", "plain/p", false},      {"plain/to-f", "lower/g", false},    {"bound/h", "merged/f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OverlayLayers::MayShowOneContent(root + "/" + c.A, root + "/" + c.B), c.One) << c.A << " / " << c.B;
}

// A mount point is told by the path itself: a bind mount on the same file
// system too, never the folder it shows, nor a link to it.
TEST(OverlayLayers, AMountPointIsToldByItsPath)
{
    const QString root = Canonical(MakeTempFolder("mounts"));
    QDir().mkpath(root + "/source");
    const TTestMount bound(root + "/source", root + "/bound", nullptr, MS_BIND);
    const TTestMount memory("tmpfs", root + "/memory", "tmpfs", 0, "size=64k");
    if (!bound.Active() || !memory.Active())
        GTEST_SKIP() << "mounts are refused here";
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/memory").constData(), QFile::encodeName(root + "/to-memory").constData()), 0);
    EXPECT_EQ(MountInfo::IsMountRoot("/"), true);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/bound"), true);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/bound/"), true);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/memory"), true);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/source"), false);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/to-memory"), false);
    EXPECT_EQ(MountInfo::IsMountRoot(root), false);
    EXPECT_EQ(MountInfo::IsMountRoot(root + "/missing"), std::nullopt);
}

// A bind mount of a folder is placed where that folder lies in its file
// system, whatever its ".." leads to; so are the files below it.
TEST(OverlayLayers, ABindMountIsPlacedWhereTheFolderItShowsLies)
{
    const QString root = Canonical(MakeTempFolder("places"));
    WriteFile(root + "/source/sub/deep/f", "f");
    QDir().mkpath(root + "/other");
    const TTestMount bound(root + "/source/sub", root + "/bound", nullptr, MS_BIND);
    if (!bound.Active())
        GTEST_SKIP() << "bind mounts are refused here: " << bound.Refusal();
    const auto place = [](const QString& APath) {
        const std::optional<TFsPlace> found = OverlayLayers::PlaceOf(APath);
        EXPECT_TRUE(found.has_value()) << APath.toStdString();
        return found.value_or(TFsPlace{});
    };
    const TFsPlace source = place(root + "/source");
    EXPECT_EQ(source.Device, IdOf(root + "/source").first);
    for (const char* path : {"bound", "bound/deep", "bound/deep/f"}) {
        const TFsPlace shown = place(root + "/" + path);
        const TFsPlace same = place(root + "/source/sub" + QString(path).mid(5));
        EXPECT_EQ(shown.Device, same.Device) << path;
        EXPECT_EQ(shown.Path, same.Path) << path;
        EXPECT_TRUE(shown.IsAtOrBelow(source)) << path;
    }
    EXPECT_FALSE(place(root + "/other").IsAtOrBelow(source));
    EXPECT_FALSE(place(root + "/source").IsAtOrBelow(place(root + "/bound")));
    // "/a/bc" is not below "/a/b".
    EXPECT_FALSE((TFsPlace{1, "/a/bc"}.IsAtOrBelow(TFsPlace{1, "/a/b"})));
    EXPECT_FALSE((TFsPlace{1, "/a/b"}.IsAtOrBelow(TFsPlace{2, "/a/b"})));
    EXPECT_FALSE(OverlayLayers::PlaceOf(root + "/missing").has_value());
}
