#include "uPlatformUtils.Linux.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.Linux.h"
#include "Common.ContentHandle.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.MountInfo.Linux.h"
#include "Common.PathReach.Linux.h"
#include "Common.PlatformUtils.Linux.h"
#include "Common.Trash.Linux.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlatformUtilsLinux {

namespace {

using FileOps::TFd;

// ---- Tables ------------------------------------------------------------------

// Never touched by default, and excluded from a whole-disk scan.
const char* const kProtectedPaths[] = {
    "/proc/*", "/sys/*", "/dev/*", "/run/*", "/boot/*", "/usr/*", "/etc/*", "/var/*", "/bin/*",
    "/sbin/*", "/lib/*", "/lib32/*", "/lib64/*", "/libx32/*", "/snap/*", "/lost+found/*",
};

// The system's own folders, after the user's configuration, cache, data and
// state folders (the counterpart of a user's Library).
const char* const kFixedSystemFolders[] = {
    "/proc/", "/sys/", "/dev/", "/run/", "/boot/", "/usr/", "/etc/", "/var/", "/bin/", "/sbin/",
    "/lib/", "/lib32/", "/lib64/", "/libx32/", "/snap/", "/lost+found/",
};

// Where programs are installed, after the user's own such folders.
const char* const kFixedApplicationFolders[] = {
    "/opt/", "/snap/", "/var/lib/flatpak/", "/var/lib/snapd/", "/usr/bin/", "/usr/sbin/", "/usr/libexec/",
    "/usr/games/", "/usr/local/bin/", "/usr/local/sbin/", "/usr/share/applications/",
    "/usr/local/share/applications/", "/bin/", "/sbin/",
};

// Files that desktops, shells and other systems leave in folders; compared
// ignoring ASCII case.
// With their lengths: a scan asks about every file it lists.
constexpr std::string_view kSystemFileNames[] = {
    ".DS_Store", ".localized", ".AppleDouble", ".AppleDesktop", ".DocumentRevisions-V100",
    ".Spotlight-V100", ".fseventsd", ".metadata_never_index", ".directory", ".hidden", "desktop.ini",
    "Thumbs.db", ".bashrc", ".bash_profile", ".bash_logout", ".profile", ".zshrc", ".zprofile",
    ".xsession-errors", ".Xauthority", ".ICEauthority",
};

const char* const kFixedTempFolders[] = {"/tmp/", "/var/tmp/"};

// The protected pattern of /run, which leaves /run/media out.
const QString kRunPattern = QStringLiteral("/run/*");

// ---- Helpers -----------------------------------------------------------------

QString WithSlash(const QString& Folder)
{
    if (Folder.isEmpty())
        return QString();
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

// Folder paths reach the tests with their trailing "/"; the entry itself is
// meant, not what a link there points to.
QString EntryPath(const QString& Path)
{
    QString p = Path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

void AddUnique(QStringList& List, const QString& Folder)
{
    const QString folder = WithSlash(Folder);
    if (!folder.isEmpty() && !List.contains(folder))
        List << folder;
}

template <std::size_t N>
void AddAll(QStringList& List, const char* const (&Table)[N])
{
    for (const char* folder : Table)
        AddUnique(List, QString::fromLatin1(folder));
}

bool BeginsWithAny(const QString& Path, const QStringList& Folders)
{
    for (const QString& folder : Folders)
        if (Path.startsWith(folder))
            return true;
    return false;
}

QString SpecialFolder(QStandardPaths::StandardLocation Location)
{
    return WithSlash(QStandardPaths::writableLocation(Location));
}

} // namespace

// ---- Paths and folders -------------------------------------------------------

QString ExpandEnvVars(const QString& Text)
{
    // Only a "$" starts a name; the ignore list is expanded for every folder.
    if (!Text.contains(QLatin1Char('$')))
        return Text;
    QStringList names;
    for (const QString& piece : Text.split(QLatin1Char('$'), Qt::SkipEmptyParts)) {
        qsizetype length = 0;
        while (length < piece.size()) {
            const QChar c = piece[length];
            const bool nameChar = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                  || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                                  || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
            if (!nameChar)
                break;
            ++length;
        }
        if (length > 0)
            names << piece.left(length);
    }
    QString result = Text;
    for (const QString& name : names) {
        const QString value = qEnvironmentVariable(name.toLatin1().constData());
        if (!value.isEmpty())
            result.replace(QLatin1Char('$') + name, value);
    }
    return result;
}

QStringList MountPoints()
{
    QStringList mountPoints;
    for (const TMountEntry& mount : MountInfo::ReadMountTable())
        mountPoints << mount.MountPoint;
    return mountPoints;
}

QString VolumeRootIn(const QStringList& MountPoints, const QString& Path)
{
    return MountInfo::VolumeRootIn(MountPoints, Path);
}

QString GetVolumeRoot(const QString& Path)
{
    return VolumeRootIn(MountPoints(), Path);
}

QStringList GetProtectedPaths()
{
    QStringList paths;
    for (const char* path : kProtectedPaths)
        paths << QString::fromLatin1(path);
    return paths;
}

bool IsLeftOutOfProtectedPattern(const QString& Folder, const QString& Entry)
{
    return Entry == kRunPattern && CommonPlatformUtilsLinux::IsRemovableMediaPath(Folder);
}

QString GetDocumentsFolder() { return SpecialFolder(QStandardPaths::DocumentsLocation); }
QString GetMoviesFolder() { return SpecialFolder(QStandardPaths::MoviesLocation); }
QString GetMusicFolder() { return SpecialFolder(QStandardPaths::MusicLocation); }
QString GetPicturesFolder() { return SpecialFolder(QStandardPaths::PicturesLocation); }

QString GetOSLanguage()
{
    const QLocale::Language language = QLocale::system().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return QString();
    return QLocale::languageToCode(language);
}

// ---- Links and flags ---------------------------------------------------------

bool IsHardLink(const QString& Path)
{
    struct stat st {};
    // A folder always has several links (its entries "." and ".."); only
    // other entries can be hard links the user made.
    return FileOps::LStat(EntryPath(Path), st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1;
}

namespace {

// Puts a link to the file open as ASourceFd at ALink: a hard link, or a
// symbolic link holding ASource. Made there when nothing stands there, put
// in place of a file that does, left as it is when ALink leads to the source
// already. 0 or errno (ELOOP: ALink is the source itself).
int LinkTo(const QString& ASource, int ASourceFd, const QString& ALink, bool AHard)
{
    struct stat source {};
    if (::fstat(ASourceFd, &source) != 0)
        return errno;
    const TFolderEntry link(ALink);
    TEntryFacts facts;
    const int status = link.Examine(facts);
    if (status == ENOENT)
        return AHard ? FolderEntry::MakeHardLink(ASourceFd, ASource, link) : FolderEntry::MakeSymlink(ASource, link);
    if (status != 0)
        return status;
    if (S_ISDIR(facts.EntryMode))
        return EISDIR;
    const bool already = AHard ? facts.EntryDevice == source.st_dev && facts.EntryInode == source.st_ino
                               : facts.IsSymLink() && facts.Resolves && facts.Device == source.st_dev
                                     && facts.Inode == source.st_ino;
    return already ? 0 : ReplaceWithLinkTo(link, facts, ASourceFd, ASource, AHard);
}

} // namespace

bool CreateHardLink(const QString& Source, const QString& Link)
{
    const TFd source(OpenRegularFile(Source));
    if (source.Get() < 0) {
        AppLog().WriteLog(QStringLiteral("Failed to create hard link. Source file not found: ") + Source,
                          TLogLevel::Errors);
        return false;
    }
    return LinkTo(Source, source.Get(), Link, true) == 0;
}

void ResetReadOnly(const QString& Path)
{
    const QByteArray path = FileOps::NativePath(Path);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return;  // the flags ioctl would reach a device's driver
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino)
        TProtectionFlags cleared(fd);  // refused without the right to: nothing changes
    ::close(fd);
}

TProtectionFlags::TProtectionFlags(int AFd) : FFd(AFd)
{
    int flags = 0;
    if (::ioctl(AFd, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    const int cleared = flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    if (cleared == flags || ::ioctl(AFd, FS_IOC_SETFLAGS, &cleared) != 0)
        return;
    FFlags = flags;
    FProtection = flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
    FCleared = true;
}

void TProtectionFlags::Restore()
{
    if (FCleared && ::ioctl(FFd, FS_IOC_SETFLAGS, &FFlags) == 0)
        FCleared = false;
}

int AddProtection(int AFd, int AProtection)
{
    int flags = 0;
    if (::ioctl(AFd, FS_IOC_GETFLAGS, &flags) != 0)
        return errno;
    const int protectedFlags = flags | (AProtection & (FS_IMMUTABLE_FL | FS_APPEND_FL));
    if (protectedFlags == flags)
        return 0;
    return ::ioctl(AFd, FS_IOC_SETFLAGS, &protectedFlags) == 0 ? 0 : errno;
}

int AddProtection(const TFolderEntry& AEntry, dev_t ADevice, ino_t AInode, int AProtection)
{
    if (AProtection == 0)
        return 0;
    // Opened without following a link or waiting at a pipe: the flags ioctl
    // reaches only the regular file that was named.
    const TFd fd(AEntry.Open(O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (fd.Get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_dev != ADevice || st.st_ino != AInode)
        return ESTALE;
    return AddProtection(fd.Get(), AProtection);
}

int ReplaceWithLinkTo(const TFolderEntry& ALink, const TEntryFacts& AExamined, int ASourceFd, const QString& ASource,
                      bool AHard, int* AProtection)
{
    if (AProtection)
        *AProtection = 0;
    struct stat source {};
    if (::fstat(ASourceFd, &source) != 0)
        return errno;
    // A link in place of the very file it would lead to destroys that file.
    if (AExamined.EntryDevice == source.st_dev && AExamined.EntryInode == source.st_ino)
        return ELOOP;
    int own = -1;
    if (AExamined.IsFile()) {
        own = ALink.Open(O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        struct stat opened {};
        if (own >= 0 && (::fstat(own, &opened) != 0 || opened.st_dev != AExamined.EntryDevice
                         || opened.st_ino != AExamined.EntryInode)) {
            ::close(own);
            return ESTALE;
        }
    }
    const TFd ownCloser(own);
    std::optional<TProtectionFlags> flags;
    if (own >= 0)
        flags.emplace(own);
    // The new link must lead to the source itself, not round to itself
    // through the path it holds.
    const auto leads = [&](const TFolderEntry& ANewLink) {
        struct stat reached {};
        return ANewLink.Stat(reached, true) == 0 && reached.st_dev == source.st_dev && reached.st_ino == source.st_ino;
    };
    const int err = FolderEntry::Replace(
        ALink, QStringLiteral(".slt"), FolderEntry::SameAs(AExamined),
        [&](const TFolderEntry& ATemp) {
            return AHard ? FolderEntry::MakeHardLink(ASourceFd, ASource, ATemp) : FolderEntry::MakeSymlink(ASource, ATemp);
        },
        leads);
    if (err == 0 && flags && AProtection)
        *AProtection = flags->Protection();
    // On failure the file stays; on success its inode may live on under
    // another name: either way the flags go back.
    if (flags)
        flags->Restore();
    return err;
}

int ReadInodeFlags(int Handle, int& Flags)
{
    return ::ioctl(Handle, FS_IOC_GETFLAGS, &Flags) == 0 ? 0 : errno;
}

int OpenRegularFile(const QString& Path)
{
    // Looked at before it is opened: a device's driver is never reached.
    return TContentHandle(FileOps::NativePath(Path), TContentIdentity{.FollowLinks = true}).Release();
}

bool CreateSymlink(const QString& Source, const QString& Link)
{
    // The source is held open (whatever it is) to compare by device and inode.
    const TFd source(PathReach::Open(FileOps::NativePath(Source), O_PATH | O_CLOEXEC));
    if (source.Get() < 0) {
        AppLog().WriteLog(QStringLiteral("Failed to create symlink. Source file not found: ") + Source,
                          TLogLevel::Errors);
        return false;
    }
    const int err = LinkTo(Source, source.Get(), Link, false);
    if (err == ELOOP)
        AppLog().WriteLog(QStringLiteral("Failed to create symlink ") + Source + QStringLiteral(" -> ") + Link
                              + QStringLiteral(": the link would replace the file it points to"),
                          TLogLevel::Errors);
    return err == 0;
}

bool IsSymbolicLink(const QString& Path)
{
    struct stat st {};
    return FileOps::LStat(EntryPath(Path), st) == 0 && S_ISLNK(st.st_mode);
}

QString GetSymLinkTarget(const QString& Path)
{
    const QByteArray path = FileOps::NativePath(EntryPath(Path));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return QString();
    // Whether the target exists is asked through the link itself, so a
    // relative target counts from the link's folder.
    struct stat target {};
    if (::stat(path.constData(), &target) != 0)
        return QString();
    QByteArray buffer(st.st_size > 0 ? st.st_size + 1 : PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (length < 0 || length >= buffer.size())
        return QString();
    return QFile::decodeName(buffer.left(length));
}

// ---- Skip tests --------------------------------------------------------------

// Both tests look at the last element alone, read in place: a scan asks
// about every file it lists.
bool IsHidden(const QString& Path)
{
    QStringView path(Path);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringView name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
}

// What the system names' lengths and first letters (lower case) allow, so
// that most names are ruled out without a comparison.
struct TSysNameShape
{
    std::bitset<64> Lengths;
    std::bitset<128> FirstLetters;
};

TSysNameShape SysNameShape()
{
    TSysNameShape shape;
    for (const std::string_view sysName : kSystemFileNames) {
        shape.Lengths.set(sysName.size());
        shape.FirstLetters.set(QChar::toLower(char32_t(static_cast<unsigned char>(sysName.front()))));
    }
    return shape;
}

bool IsSysFile(const QString& Path)
{
    static const TSysNameShape shape = SysNameShape();
    const QStringView name = QStringView(Path).mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name.size() >= static_cast<qsizetype>(shape.Lengths.size())
        || !shape.Lengths.test(static_cast<std::size_t>(name.size())))
        return false;
    // A letter beyond ASCII may fold to an ASCII one: that is left to the
    // comparison.
    const char16_t first = name.front().unicode();
    if (first < shape.FirstLetters.size() && !shape.FirstLetters.test(QChar::toLower(char32_t(first))))
        return false;
    // Names of another length never match, whatever their case.
    for (const std::string_view sysName : kSystemFileNames)
        if (name.size() == static_cast<qsizetype>(sysName.size())
            && name.compare(QLatin1String(sysName.data(), static_cast<qsizetype>(sysName.size())), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QStringList& SystemFolders()
{
    static const QStringList folders = [] {
        QStringList list;
        AddUnique(list, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        AddUnique(list, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        AddUnique(list, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        AddUnique(list, AppRuntimeLinux::XdgStateHome());
        AddAll(list, kFixedSystemFolders);
        return list;
    }();
    return folders;
}

const QStringList& ApplicationFolders()
{
    static const QStringList folders = [] {
        QStringList list;
        const QString home = QDir::homePath();
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        AddUnique(list, home + QStringLiteral("/Applications"));
        AddUnique(list, home + QStringLiteral("/.local/bin"));
        AddUnique(list, data + QStringLiteral("/applications"));
        AddUnique(list, data + QStringLiteral("/flatpak"));
        AddAll(list, kFixedApplicationFolders);
        return list;
    }();
    return folders;
}

const QStringList& TempFolders()
{
    static const QStringList folders = [] {
        QStringList list;
        AddUnique(list, QDir::tempPath());
        AddAll(list, kFixedTempFolders);
        return list;
    }();
    return folders;
}

bool IsSysFolder(const QString& Path)
{
    return !Path.isEmpty()
           && ((BeginsWithAny(Path, SystemFolders()) && !CommonPlatformUtilsLinux::IsRemovableMediaPath(Path))
               || Path.contains(QLatin1String("/lost+found/")));
}

bool IsAppFolder(const QString& Path)
{
    // A copied macOS application bundle is a program too.
    return !Path.isEmpty() && (Path.contains(QLatin1String(".app/")) || BeginsWithAny(Path, ApplicationFolders()));
}

bool IsTempFolder(const QString& Path)
{
    return !Path.isEmpty() && BeginsWithAny(Path, TempFolders());
}

bool IsTrashFolder(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    if (Path.startsWith(Trash::HomeTrashFolder() + QLatin1Char('/')) || Path.contains(QLatin1String("/.Trash/")))
        return true;
    // "<mount>/.Trash-<uid>/", whoever's it is.
    for (qsizetype at = Path.indexOf(QLatin1String("/.Trash-")); at >= 0;
         at = Path.indexOf(QLatin1String("/.Trash-"), at + 1)) {
        qsizetype end = at + 8;
        while (end < Path.size() && Path[end].isDigit() && Path[end].unicode() < 128)
            ++end;
        if (end > at + 8 && end < Path.size() && Path[end] == QLatin1Char('/'))
            return true;
    }
    return false;
}

} // namespace PlatformUtilsLinux
