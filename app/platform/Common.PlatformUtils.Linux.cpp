/*
 * Finds out what kind of file system or object a path is on, and asks the desktop to show files
 * and folders. The file system checks read a type number and look it up in the tables below; FUSE
 * and tmpfs need a second question, the mount's type name for the one and the path for the other.
 * RevealFolder and ShowLocationOf try the file manager first and fall back to the system opener,
 * while OpenFile goes straight to the opener. Each of the three either calls Verdict itself or
 * moves it on, never both, and needs it to be callable.
 */
#include "Common.PlatformUtils.Linux.h"

#include "Common.DesktopLauncher.Linux.h"
#include "Common.FileOps.Linux.h"
#include "Common.MountInfo.Linux.h"
#include "Common.PathReach.Linux.h"
#include "Common.PlatformUtils.h"

#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace CommonPlatformUtilsLinux {

namespace {

// statfs f_type values of network file systems (linux/magic.h and the
// file systems' own sources).
constexpr unsigned long kNetworkMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/SMB3
    0x5346414F,  // AFS (kAFS)
    0x6B414653,  // AFS (OpenAFS)
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x13661366,  // OrangeFS
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
};

// FUSE file systems share this number, so it cannot tell a local one from a remote one; the
// mount's type name does.
constexpr unsigned long kFuseMagic = 0x65735546;

// FUSE file systems whose files live on another machine, by the sub-type
// their mount carries ("fuse.sshfs").
const char* const kNetworkFuseTypes[] = {
    "sshfs", "rclone", "s3fs", "gcsfuse", "goofys", "gvfsd-fuse", "glusterfs", "curlftpfs",
    "davfs", "davfs2", "smbnetfs", "onedriver", "google-drive-ocamlfuse", "juicefs", "seaweedfs",
};

constexpr unsigned long kPseudoMagics[] = {
    0x9FA0,      // proc
    0x62656572,  // sysfs
    0x1CD1,      // devpts
    0x27E0EB,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x74726163,  // tracefs
    0x6165676C,  // pstore
    0xCAFE4A11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458F6,  // hugetlbfs
    0x42494E4D,  // binfmt_misc
    0xF97CFF8C,  // selinuxfs
    0xDE5E81E4,  // efivarfs
    0x6E736673,  // nsfs
};

// Kept out of the table above: tmpfs can also hold ordinary folders, such as /tmp on many systems,
// so IsPseudoFileSystem goes by the path as well.
constexpr unsigned long kTmpfsMagic = 0x01021994;

template <std::size_t N>
bool Contains(const unsigned long (&Table)[N], unsigned long Value)
{
    return std::find(std::begin(Table), std::end(Table), Value) != std::end(Table);
}

bool IsNetworkFuse(dev_t Device)
{
    const auto mount = MountInfo::MountOfDevice(Device);
    if (!mount)
        return false;
    // "fuse.sshfs" becomes "sshfs" and matches the list; a plain "fuse" stays as it is and matches
    // nothing there.
    QString type = mount->FsType;
    for (const QLatin1String prefix : {QLatin1String("fuse."), QLatin1String("fuseblk.")})
        if (type.startsWith(prefix))
            type = type.mid(prefix.size());
    return std::any_of(std::begin(kNetworkFuseTypes), std::end(kNetworkFuseTypes),
                       [&](const char* name) { return type == QLatin1String(name); });
}

// The added slash keeps siblings out: "/run/user" is under "/run", "/running" is not.
bool IsUnder(const QString& Path, const QString& Folder)
{
    return Path == Folder || Path.startsWith(Folder + QLatin1Char('/'));
}

QUrl FolderUrl(const QString& Folder)
{
    return QUrl::fromLocalFile(Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/'));
}

} // namespace

bool IsNetworkPath(const QString& Path)
{
    QString folder = Path;
    struct stat st {};
    // Just an existing non-folder is replaced by its parent. A path whose stat fails stays as
    // given, and the open below decides.
    if (PathReach::Stat(FileOps::NativePath(Path), st, true) == 0 && !S_ISDIR(st.st_mode))
        folder = FileOps::ParentOf(Path);
    struct statfs fs {};
    struct stat folderStat {};
    // Through a descriptor, so a folder deeper than PATH_MAX is asked too.
    const int handle = PathReach::Open(FileOps::NativePath(folder), O_PATH | O_CLOEXEC);
    const bool known = handle >= 0 && ::fstatfs(handle, &fs) == 0 && ::fstat(handle, &folderStat) == 0;
    // Saved first, since close may overwrite errno before the message is built.
    const int error = errno;
    if (handle >= 0)
        ::close(handle);
    if (!known)
        throw EInOutError(QStringLiteral("I/O error for %1: %2")
                              .arg(Path, QString::fromLocal8Bit(std::strerror(error)))
                              .toStdString());
    // f_type can be a signed type; the mask keeps a value such as 0xFF534D42 equal to its table
    // entry after sign extension.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    if (Contains(kNetworkMagics, type))
        return true;
    return type == kFuseMagic && IsNetworkFuse(folderStat.st_dev);
}

bool IsPseudoFileSystem(const QString& Path)
{
    struct statfs fs {};
    if (::statfs(FileOps::NativePath(Path).constData(), &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    if (Contains(kPseudoMagics, type))
        return true;
    // On tmpfs, "/run/user/1000" and "/dev/shm" count as pseudo, "/run/media/disk" and "/tmp" do
    // not. The text of Path is compared, without resolving links.
    return type == kTmpfsMagic
           && ((IsUnder(Path, QStringLiteral("/run")) && !IsRemovableMediaPath(Path))
               || IsUnder(Path, QStringLiteral("/dev")));
}

bool IsRemovableMediaPath(const QString& Path)
{
    return IsUnder(Path, QStringLiteral("/run/media"));
}

void OpenFile(const QString& Path, TOpenerVerdict Verdict)
{
    if (Path.isEmpty())
        Verdict(false);
    else
        TDesktopLauncher::Current().OpenUrl(QUrl::fromLocalFile(Path), std::move(Verdict));
}

void RevealFolder(const QString& Folder, TOpenerVerdict Verdict)
{
    if (Folder.isEmpty()) {
        Verdict(false);
        return;
    }
    TDesktopLauncher& launcher = TDesktopLauncher::Current();
    const QUrl url = FolderUrl(Folder);
    if (launcher.ShowFolders({url}))
        Verdict(true);
    else
        launcher.OpenUrl(url, std::move(Verdict));
}

TLocationKind LocationKind(const QString& Path)
{
    struct stat st {};
    if (Path.isEmpty() || ::stat(FileOps::NativePath(Path).constData(), &st) != 0)
        return TLocationKind::lkNone;
    return S_ISDIR(st.st_mode) ? TLocationKind::lkFolder : TLocationKind::lkFile;
}

// Kind is taken from the caller and not looked up again. A file gets up to three attempts:
// ShowItems, then ShowFolders on its folder, then the opener.
void ShowLocationOf(const QString& Path, TLocationKind Kind, TOpenerVerdict Verdict)
{
    switch (Kind) {
    case TLocationKind::lkFolder:
        RevealFolder(Path, std::move(Verdict));
        return;
    case TLocationKind::lkFile:
        if (TDesktopLauncher::Current().ShowItems({QUrl::fromLocalFile(Path)}))
            Verdict(true);
        else
            RevealFolder(FileOps::ParentOf(Path), std::move(Verdict));
        return;
    case TLocationKind::lkNone:
        break;
    }
    Verdict(false);
}

} // namespace CommonPlatformUtilsLinux
