#include "FileMetadata.h"
#include "InodeFlags.h"
#include "LocalFileActionsFixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cerrno>
#include <memory>

#include <linux/fs.h>

using namespace korvane::test;
using namespace local_test;

namespace {

// What the file is besides its bytes travels with it through every act that
// keeps it and through every undo: its immutable and append-only flags, its
// extended attributes and ACL, its holes.
class KeepMetadataTest : public TLocalActionsFixture
{
};

QByteArray Sha256Of(const QString& APath)
{
    return QCryptographicHash::hash(ReadFile(APath), QCryptographicHash::Sha256).toHex();
}

} // namespace

TEST_F(KeepMetadataTest, EveryActThatKeepsTheFileAndEveryUndoKeepItsProtectingFlag)
{
    const QString path = FDup->FullName();
    if (!ChangeInodeFlags(path, FS_IMMUTABLE_FL) || !ChangeInodeFlags(path, 0, FS_IMMUTABLE_FL))
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    // The seam makes the rename between the two folders fail as between two
    // volumes, for the move across devices.
    const QString target = FElsewhere + "/dup.txt";
    bool acrossDevices = false;
    TFaults faults;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        return acrossDevices && ((AFrom == path && ATo == target) || (AFrom == target && ATo == path)) ? EXDEV : 0;
    };
    std::vector<TActionCase> cases = EveryAction();
    cases.push_back({"move across devices", [&](auto& s, auto& f, auto& d) {
                         acrossDevices = true;
                         return s.MoveFile(f, &d, false);
                     },
                     [&](auto& s, auto& f) {
                         const bool done = s.PutBack(f);
                         acrossDevices = false;
                         return done;
                     }});
    const TLocalFolder dest(FElsewhere);
    for (const int protection : {FS_IMMUTABLE_FL, FS_APPEND_FL})
        for (const TActionCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (protection == FS_IMMUTABLE_FL ? ", immutable" : ", append-only"));
            WriteFile(path, "same content");
            ASSERT_TRUE(ChangeInodeFlags(path, protection | FS_NODUMP_FL));
            const TFlagsCleanup cleanPlace(path);
            FDup->Refresh();

            ASSERT_TRUE(c.Act(FScanner, *FDup, dest));
            FDup->SetIsResolved(true);
            const QString away = FDup->DestLocation();
            const std::unique_ptr<TFlagsCleanup> cleanAway = away.isEmpty() ? nullptr : std::make_unique<TFlagsCleanup>(away);
            // Kept in the Trash, moved or renamed, the file keeps its flag.
            if (!away.isEmpty()) {
                EXPECT_EQ(InodeFlags(away) & protection, protection) << away.toStdString();
            }

            ASSERT_TRUE(c.Undo(FScanner, *FDup));
            FDup->SetIsResolved(false);
            EXPECT_EQ(ReadFile(path), "same content");
            EXPECT_EQ(InodeFlags(path) & protection, protection) << "the flag is back on the file put back";
            ASSERT_TRUE(ChangeInodeFlags(path, 0, FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL));
        }
}

// A move to another file system (a tmpfs mounted here) and its undo: the
// extended attributes and the ACL are read back at each end with getxattr,
// the holes of a sparse file are still holes.
TEST_F(KeepMetadataTest, AMoveAcrossDevicesAndItsUndoCarryAttributesAclAndHoles)
{
    const QString mountPoint = MakeTree("tmpfs");
    const TTestMount tmpfs("tmpfs", mountPoint, "tmpfs", 0);
    if (!tmpfs.Active())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tmpfs.Refusal();
    constexpr std::int64_t Size = std::int64_t{16} << 20;
    const QString path = FRoot + "/a/disk.img";
    ASSERT_TRUE(WriteSparseFile(path, Size, {{0, QByteArray(4096, 'b')}, {Size - 4096, QByteArray(4096, 'e')}}));
    ASSERT_TRUE(SetXattr(path, "user.xdg.comment", "a disk image"));
    const bool acl = SetXattr(path, "system.posix_acl_access", AclGrantingReadTo(4321));
    TLocalFile* item = Add(path);
    const auto attributes = Xattrs(path);
    const QByteArray content = Sha256Of(path);
    const std::int64_t blocks = BlocksOf(path);
    ASSERT_LT(blocks * 512, Size / 100);

    const TLocalFolder dest(mountPoint);
    ASSERT_TRUE(FScanner.MoveFile(*item, &dest, false));
    const QString moved = mountPoint + "/disk.img";
    EXPECT_FALSE(Lexists(path));
    EXPECT_EQ(Xattrs(moved), attributes);
    if (acl) {
        EXPECT_EQ(GetXattr(moved, "system.posix_acl_access"), AclGrantingReadTo(4321));
    }
    EXPECT_EQ(Sha256Of(moved), content);
    EXPECT_LE(BlocksOf(moved), blocks + 64) << "written out in full";

    ASSERT_TRUE(FScanner.PutBack(*item));
    EXPECT_FALSE(Lexists(moved));
    EXPECT_EQ(Xattrs(path), attributes);
    EXPECT_EQ(Sha256Of(path), content);
    EXPECT_LE(BlocksOf(path), blocks + 64);
}
