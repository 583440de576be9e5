#include "uLocalDirectory.h"

#include "Common.FileOps.Linux.h"
#include "Common.ItemNames.h"
#include "Common.PathReach.Linux.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEntryKind KindOf(mode_t AMode)
{
    if (S_ISREG(AMode))
        return TEntryKind::ekFile;
    if (S_ISDIR(AMode))
        return TEntryKind::ekFolder;
    if (S_ISLNK(AMode))
        return TEntryKind::ekSymLink;
    return TEntryKind::ekOther;
}

std::int64_t Nanoseconds(const timespec& ATime)
{
    return static_cast<std::int64_t>(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

void TakeContent(const struct stat& AStat, TDirRecord& ARecord)
{
    ARecord.Size = AStat.st_size;
    ARecord.ModifiedNs = Nanoseconds(AStat.st_mtim);
    ARecord.ChangedNs = Nanoseconds(AStat.st_ctim);
    ARecord.Mode = AStat.st_mode;
    ARecord.Device = AStat.st_dev;
    ARecord.Inode = AStat.st_ino;
}

// One fstatat of the entry itself; a link takes a second one for its target.
int Examine(int ADirFd, const char* AName, TDirRecord& ARecord)
{
    struct stat entry {};
    if (::fstatat(ADirFd, AName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    ARecord.Kind = KindOf(entry.st_mode);
    ARecord.Target = ARecord.Kind;
    ARecord.LinkCount = entry.st_nlink;
    ARecord.EntryDevice = entry.st_dev;
    ARecord.EntryInode = entry.st_ino;
    TakeContent(entry, ARecord);
    if (ARecord.Kind == TEntryKind::ekSymLink) {
        struct stat target {};
        if (::fstatat(ADirFd, AName, &target, 0) == 0) {
            ARecord.Target = KindOf(target.st_mode);
            TakeContent(target, ARecord);
        } else {
            ARecord.Target = TEntryKind::ekMissing;  // dangling, a loop, or out of reach
        }
    }
    return 0;
}

// The path the kernel names for an open descriptor: one call, where
// realpath(3) reads every element of the path as a link. Empty when it is
// not a plain path of under a page. (A folder removed meanwhile is named
// with " (deleted)" after it; it holds no entry to be found in it.)
QString PathOfDescriptor(int AFd)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(AFd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return QString();
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

bool IsAscii(QByteArrayView AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as text, and whether that text leads back to the same bytes. File
// names are read as UTF-8 here; an ASCII name reads the same as Latin-1, the
// far cheaper decoding, which most names of a walk take.
QString DecodeName(const char* AName, bool& ARoundTrips)
{
    const QByteArrayView bytes(AName, static_cast<qsizetype>(std::strlen(AName)));
    if (IsAscii(bytes)) {
        ARoundTrips = true;
        return QString::fromLatin1(bytes);
    }
    const QString name = QFile::decodeName(AName);
    ARoundTrips = QFile::encodeName(name) == QByteArray(AName);
    return name;
}

bool Wanted(const TDirRecord& ARecord, TListWhat AWhat)
{
    switch (AWhat) {
    case TListWhat::lwFiles:
        return ARecord.IsFileEntry();
    case TListWhat::lwFolders:
        return ARecord.IsFolder();
    case TListWhat::lwAll:
        break;
    }
    return true;
}

// Whether the entry type from readdir already rules the entry out.
bool SkippedByType(unsigned char AType, TListWhat AWhat)
{
    if (AWhat == TListWhat::lwAll)
        return false;
    switch (AType) {
    case DT_DIR:
        return AWhat == TListWhat::lwFiles;
    case DT_REG:
        return AWhat == TListWhat::lwFolders;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        // A file listing looks at it, to say it left it out.
        return AWhat == TListWhat::lwFolders;
    default:
        return false;  // a link, or a file system that does not say
    }
}

struct TDirCloser
{
    void operator()(DIR* ADir) const { ::closedir(ADir); }
};

struct TFdCloser
{
    void operator()(const int* AFd) const { ::close(*AFd); }
};

int AskFault(std::function<int(const QString&)> TFileOpsFaults::*AHook, const QString& APath)
{
    const TFileOpsFaults* faults = TFileOpsFaults::Current();
    return faults && faults->*AHook ? (faults->*AHook)(APath) : 0;
}

// One listing of a folder open as Fd.
struct TListing
{
    int Fd = -1;
    int SearchFault = 0;  // the seam's: every examination fails with it
    int Unexamined = 0;   // the failure of the first entry that could not be examined
};

// Hands the entry AName of the listed folder to AHandlers when it is of the
// kind asked for.
void Offer(TListing& AListing, const char* AName, TListWhat AWhat, const LocalDirectory::TListHandlers& AHandlers)
{
    TDirRecord record;
    const int err = AListing.SearchFault != 0 ? AListing.SearchFault : Examine(AListing.Fd, AName, record);
    if (err != 0) {
        // One gone since the folder was read loses nothing; any other failure
        // (no search permission) leaves what the folder holds unknown.
        if (err != ENOENT && AListing.Unexamined == 0)
            AListing.Unexamined = err;
        return;
    }
    const bool special = AWhat == TListWhat::lwFiles && record.Target == TEntryKind::ekOther;
    if (!Wanted(record, AWhat) && !(special && AHandlers.OnSpecial))
        return;
    bool roundTrips = false;
    record.Name = DecodeName(AName, roundTrips);
    if (!roundTrips) {
        if (AHandlers.OnBadName)
            AHandlers.OnBadName(ShownName(QByteArrayView(AName, static_cast<qsizetype>(std::strlen(AName)))));
        return;
    }
    if (special) {
        if (AHandlers.OnSpecial)
            AHandlers.OnSpecial(record.Name);
        return;
    }
    if (AHandlers.OnEntry)
        AHandlers.OnEntry(std::move(record));
}

// The folder opened relative to the one above it (reached at any depth,
// through PathReach), its own name followed only while its identity is not
// known. 0 with the descriptor in AFd, an errno value, or ListReplaced.
int OpenFolder(const LocalDirectory::TFolderRef& AFolder, int& AFd)
{
    AFd = -1;
    if (const int fault = AskFault(&TFileOpsFaults::OnListFolder, AFolder.Path))
        return fault;
    const bool known = AFolder.Inode != 0;
    QByteArray native = QFile::encodeName(AFolder.Path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const qsizetype slash = native.lastIndexOf('/');
    int fd = -1;
    if (slash < 0 || native == "/") {
        fd = PathReach::Open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
    } else {
        const int above = PathReach::Open(slash == 0 ? QByteArray("/") : native.left(slash),
                                          O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (above < 0)
            return errno;
        fd = ::openat(above, native.constData() + slash + 1,
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (known ? O_NOFOLLOW : 0));
        const int err = errno;
        ::close(above);
        if (fd < 0)
            // A link (ELOOP) or a file (ENOTDIR) where a folder was seen.
            return known && (err == ELOOP || err == ENOTDIR) ? LocalDirectory::ListReplaced : err;
    }
    if (known) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != AFolder.Device || st.st_ino != AFolder.Inode) {
            ::close(fd);
            return LocalDirectory::ListReplaced;
        }
    }
    AFd = fd;
    return 0;
}

} // namespace

namespace LocalDirectory {

TPassedNames::TPassedNames(TPassedNames&& AOther) noexcept
    : Names(std::move(AOther.Names)), Folder(std::exchange(AOther.Folder, -1))
{
}

TPassedNames& TPassedNames::operator=(TPassedNames&& AOther) noexcept
{
    if (this != &AOther) {
        if (Folder >= 0)
            ::close(Folder);
        Names = std::move(AOther.Names);
        Folder = std::exchange(AOther.Folder, -1);
    }
    return *this;
}

TPassedNames::~TPassedNames()
{
    if (Folder >= 0)
        ::close(Folder);
}

QString FailureText(int AError)
{
    if (AError == ListReplaced)
        return QStringLiteral("replaced since it was listed");
    return QString::fromLocal8Bit(std::strerror(AError));
}

int List(const TFolderRef& AFolder, TListWhat AWhat, const TListHandlers& AHandlers, TPassedNames* APassed)
{
    TListing listing;
    if (const int err = OpenFolder(AFolder, listing.Fd))
        return err;
    if (const int fault = AskFault(&TFileOpsFaults::OnReadFolder, AFolder.Path)) {
        ::close(listing.Fd);
        return fault;
    }
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(listing.Fd));
    if (!dir) {
        const int err = errno;
        ::close(listing.Fd);
        return err;
    }
    listing.SearchFault = AskFault(&TFileOpsFaults::OnSearchFolder, AFolder.Path);
    // The other listing examines its entries in this very folder (without a
    // descriptor to spare, it opens the folder again).
    if (APassed)
        APassed->Folder = ::fcntl(listing.Fd, F_DUPFD_CLOEXEC, 0);
    const TListWhat other = AWhat == TListWhat::lwFiles ? TListWhat::lwFolders : TListWhat::lwFiles;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            return errno != 0 ? errno : listing.Unexamined;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (AHandlers.Stopped && AHandlers.Stopped())
            return ECANCELED;
        // A link or an entry of unknown type may be of either kind.
        if (APassed && !SkippedByType(entry->d_type, other)
            && (SkippedByType(entry->d_type, AWhat) || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN))
            APassed->Names.append(name, std::strlen(name) + 1);
        if (!SkippedByType(entry->d_type, AWhat))
            Offer(listing, name, AWhat, AHandlers);
    }
}

int ListPassed(const TFolderRef& AFolder, const TPassedNames& ANames, TListWhat AWhat, const TListHandlers& AHandlers)
{
    TListing listing;
    listing.Fd = ANames.Folder;
    std::unique_ptr<const int, TFdCloser> closer;
    if (listing.Fd < 0) {
        if (const int err = OpenFolder(AFolder, listing.Fd))
            return err;
        closer.reset(&listing.Fd);
    }
    listing.SearchFault = AskFault(&TFileOpsFaults::OnSearchFolder, AFolder.Path);
    for (std::size_t at = 0; at < ANames.Names.size();) {
        const char* name = ANames.Names.c_str() + at;
        at += std::strlen(name) + 1;
        if (AHandlers.Stopped && AHandlers.Stopped())
            return ECANCELED;
        Offer(listing, name, AWhat, AHandlers);
    }
    return listing.Unexamined;
}

int ReadRecord(const QString& APath, TDirRecord& ARecord)
{
    const QByteArray native = QFile::encodeName(APath);
    ARecord = TDirRecord();
    int err = 0;
    if (PathReach::At(native, [&](int AFolder, const char* ARest) {
            err = Examine(AFolder, ARest, ARecord);
            return err == 0 ? 0 : -1;
        }) != 0)
        return err != 0 ? err : errno;
    QString path = APath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    ARecord.Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return 0;
}

QString RealPath(const QString& APath)
{
    const QByteArray native = QFile::encodeName(APath);
    char* resolved = ::realpath(native.constData(), nullptr);
    if (resolved != nullptr) {
        const QString result = QFile::decodeName(resolved);
        std::free(resolved);
        return result;
    }
    if (errno != ENAMETOOLONG)
        return QString();
    // A path too long for realpath(3): the kernel names what it leads to,
    // when that name is shorter than a page.
    const int handle = PathReach::Open(native, O_PATH | O_CLOEXEC);
    if (handle < 0)
        return QString();
    const QString result = PathOfDescriptor(handle);
    ::close(handle);
    return result;
}

TListedFolder::~TListedFolder()
{
    Close();
    if (FParentFd >= 0)
        ::close(FParentFd);
}

int TListedFolder::OpenParent(const QByteArray& AParent)
{
    if (AParent == FParent && (FParentFd >= 0 || FParentError != 0))
        return FParentError;
    if (FParentFd >= 0)
        ::close(FParentFd);
    FParent = AParent;
    FParentFd = PathReach::Open(AParent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    FParentError = FParentFd < 0 ? errno : 0;
    return FParentError;
}

int TListedFolder::Open(const QString& APath)
{
    Close();
    QByteArray native = QFile::encodeName(APath);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const qsizetype slash = native.lastIndexOf('/');
    if (slash <= 0) {
        // "/" or a name of the root: reached from the root at once.
        FFd = PathReach::Open(native, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        if (const int err = OpenParent(native.left(slash)))
            return err;
        FFd = ::openat(FParentFd, native.constData() + slash + 1, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (FFd < 0)
        return errno;
    struct stat st {};
    if (::fstat(FFd, &st) != 0) {
        const int err = errno;
        Close();
        return err;
    }
    FDevice = st.st_dev;
    return 0;
}

void TListedFolder::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

QString TListedFolder::RealPath() const
{
    return FFd < 0 ? QString() : PathOfDescriptor(FFd);
}

int TListedFolder::ReadRecord(const QString& AName, TDirRecord& ARecord) const
{
    ARecord = TDirRecord();
    if (FFd < 0)
        return EBADF;
    if (const int err = Examine(FFd, QFile::encodeName(AName).constData(), ARecord))
        return err;
    ARecord.Name = AName;
    return 0;
}

} // namespace LocalDirectory
