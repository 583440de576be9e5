/*
 * Tests copying a file to a path that must be free: its bytes and holes, extended attributes, ACLs
 * and permissions, and what remains after a failure. Most tests go through
 * FileOps::CopyFileNoReplace, while the last drives FileCopy::CopyContent on two open descriptors
 * to change the source in the middle of a copy. Copies onto another file system need a scratch
 * mount. Where mounts or ACLs are refused, the tests concerned skip, in part or in whole.
 */
#include "Common.FileCopy.Linux.h"
#include "Common.FileOps.Linux.h"
#include "FileMetadata.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "TestMounts.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

QByteArray Sha256Of(const QString& APath)
{
    QFile file(APath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A file that cannot be opened or read gives an empty array instead of a hash.
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

// A second file system for the test's lifetime, or none where mounts are refused.
struct TScratchMount
{
    explicit TScratchMount(const char* AType) : Folder(MakeTempFolder(AType)), Mount(AType, Folder, AType, 0) {}
    // Must stay declared before Mount: members are initialised in this order, and Mount is built
    // from Folder.
    QString Folder;
    TTestMount Mount;
};

constexpr std::int64_t MiB = std::int64_t{1} << 20;

} // namespace

// A copy writes only the data a sparse file holds: 16 MiB of which a few
// blocks are data take a few blocks again, wherever the holes lie, on the same
// file system and onto another one.
TEST(FileCopy, ASparseFileKeepsItsHolesAndItsBytes)
{
    // Each case gives a file size and the pieces of data written into it; the rest is holes. In
    // the odd size the last piece starts at 16 MiB and is 3 bytes long, so it ends exactly at the
    // end of the file.
    const struct
    {
        const char* Name;
        std::int64_t Size;
        std::vector<std::pair<std::int64_t, QByteArray>> Pieces;
    } cases[] = {
        {"data at both ends", 16 * MiB, {{0, QByteArray(4096, 'a')}, {16 * MiB - 4096, QByteArray(4096, 'z')}}},
        {"a hole first and last", 16 * MiB, {{8 * MiB, QByteArray(8192, 'm')}}},
        {"holes only", 16 * MiB, {}},
        {"an odd size", 16 * MiB + 3, {{7, QByteArray(10, 'x')}, {16 * MiB, QByteArray(3, 'e')}}},
    };
    const TScratchMount tmpfs("tmpfs");
    QStringList targets{MakeTempFolder("same")};
    if (tmpfs.Mount.Active())
        targets << tmpfs.Folder;
    const QString folder = MakeTempFolder("sparse");
    int n = 0;
    for (const auto& c : cases)
        for (const QString& target : targets) {
            SCOPED_TRACE(std::string(c.Name) + " to " + target.toStdString());
            // A fresh number for each pair of case and target, since the copy refuses a name that
            // is taken: with both targets the first case uses s1 and s2, the second s3 and s4.
            const QString source = folder + QStringLiteral("/s%1").arg(++n);
            ASSERT_TRUE(WriteSparseFile(source, c.Size, c.Pieces));
            const QString copy = target + QStringLiteral("/c%1").arg(n);
            ASSERT_EQ(FileOps::CopyFileNoReplace(source, copy), 0);
            EXPECT_EQ(QFileInfo(copy).size(), c.Size);
            EXPECT_EQ(Sha256Of(copy), Sha256Of(source));
            // Each piece takes a block or two; 6 GiB written out in full took
            // the whole size.
            EXPECT_LE(BlocksOf(copy), BlocksOf(source) + 64) << "source blocks " << BlocksOf(source);
        }
    // Skipped only after the loop, so the copies on the same file system have been checked by
    // then.
    if (!tmpfs.Mount.Active())
        GTEST_SKIP() << "only the same file system was tried: " << tmpfs.Mount.Refusal();
}

TEST(FileCopy, ExtendedAttributesAndAnAclTravelWithTheCopy)
{
    const TScratchMount tmpfs("tmpfs");
    const QString folder = MakeTempFolder("xattr");
    const QString source = WriteFile(folder + "/photo.jpg", "the picture");
    ASSERT_TRUE(SetXattr(source, "user.xdg.origin.url", "https://example.org/photo.jpg"));
    // The length is given because the value starts with a zero byte, which would end a plain C
    // string at once.
    ASSERT_TRUE(SetXattr(source, "user.binary", QByteArray("\0\1\2\xff", 4)));
    if (!SetXattr(source, "system.posix_acl_access", AclGrantingReadTo(4321)))
        GTEST_SKIP() << "this file system keeps no POSIX ACLs";
    const auto before = Xattrs(source);
    ASSERT_EQ(before.size(), 3u);
    // Taken after the ACL is set, because setting an access ACL can change the group bits of the
    // mode. The value holds Qt's permission flags, not st_mode bits, so it may only be compared
    // with another QFileInfo's permissions.
    const mode_t mode = QFileInfo(source).permissions();

    QStringList targets{MakeTempFolder("same")};
    if (tmpfs.Mount.Active())
        targets << tmpfs.Folder;
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const QString copy = target + "/photo.jpg";
        ASSERT_EQ(FileOps::CopyFileNoReplace(source, copy), 0);
        EXPECT_EQ(Xattrs(copy), before);
        EXPECT_EQ(GetXattr(copy, "system.posix_acl_access"), AclGrantingReadTo(4321));
        EXPECT_EQ(QFileInfo(copy).permissions(), mode);
    }
}

// A folder's default ACL would give a new file an ACL the source never had.
TEST(FileCopy, ACopyOfAFileWithoutAnAclTakesNoneFromItsNewFolder)
{
    const QString folder = MakeTempFolder("inherit");
    // The source is made in a folder of its own, so the default ACL set below cannot reach it.
    const QString source = WriteFile(MakeTempFolder("plain") + "/plain.txt", "plain");
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    QByteArray defaultAcl = AclGrantingReadTo(4321);
    if (!SetXattr(folder, "system.posix_acl_default", defaultAcl))
        GTEST_SKIP() << "this file system keeps no POSIX ACLs";
    ASSERT_EQ(FileOps::CopyFileNoReplace(source, folder + "/plain.txt"), 0);
    // nullopt means that the attribute is absent, which is more than an empty value would say.
    EXPECT_EQ(GetXattr(folder + "/plain.txt", "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(QFileInfo(folder + "/plain.txt").permissions(), QFileInfo(source).permissions());
}

TEST(FileCopy, AnAttributeTheTargetRefusesIsLoggedAndTheCopyStays)
{
    StartTestLog();
    const TScratchMount ramfs("ramfs");  // keeps no extended attributes at all
    if (!ramfs.Mount.Active())
        GTEST_SKIP() << "ramfs cannot be mounted here: " << ramfs.Mount.Refusal();
    const QString source = WriteFile(MakeTempFolder("xattr") + "/notes.txt", "notes");
    ASSERT_TRUE(SetXattr(source, "user.comment", "kept on the way"));
    const QString copy = ramfs.Folder + "/notes.txt";

    ASSERT_EQ(FileOps::CopyFileNoReplace(source, copy), 0);
    // The content must arrive although the attribute was refused, and the copy still reports 0.
    // The log is expected to show the line break as a backslash and an n, hence the doubled
    // backslash below.
    EXPECT_EQ(ReadFile(copy), "notes");
    EXPECT_TRUE(TestLogText().contains("Extended attribute not copied: user.comment to " + copy + "\\n"
                                       + QString::fromLocal8Bit(std::strerror(EOPNOTSUPP))))
        << TestLogText().toStdString();
}

// A full disk (or a kill) after the content: the partial copy goes, the
// source stays.
TEST(FileCopy, ACopyThatFailsPartWayLeavesNoFileBehind)
{
    const QString folder = MakeTempFolder("fail");
    const QString source = WriteFile(folder + "/a", QByteArray(100'000, 'a'));
    TFileOpsFaults faults;
    // The hook's result is taken as the error of the copy, and it must reach the caller unchanged.
    faults.OnCopy = [](const QString&) { return ENOSPC; };
    const TFileOpsFaults::TScope scope(faults);
    EXPECT_EQ(FileOps::CopyFileNoReplace(source, folder + "/b"), ENOSPC);
    EXPECT_FALSE(QFileInfo::exists(folder + "/b"));
    EXPECT_EQ(ReadFile(source), QByteArray(100'000, 'a'));
}

TEST(FileCopy, ASourceCutShorterDuringTheCopyIsNoCopy)
{
    const QString folder = MakeTempFolder("short");
    const QString source = WriteFile(folder + "/a", QByteArray(1 << 20, 'a'));
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(folder + "/b").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // Cut shorter by another program once the copy took its size.
    int blocks = 0;
    // Called by the copy as it goes along; returning false lets it continue. Only the first call
    // cuts the file, from 1 MiB down to 1000 bytes, so the source ends long before the size the
    // copy started with and the result must be ESTALE instead of a short copy reported as 0.
    const FileCopy::TStopped truncateOnce = [&](qint64) {
        if (blocks++ == 0) {
            EXPECT_EQ(::truncate(QFile::encodeName(source).constData(), 1000), 0);
        }
        return false;
    };
    EXPECT_EQ(FileCopy::CopyContent(in, out, truncateOnce), ESTALE);
    ::close(in);
    ::close(out);
}
